// The partial file on a POSIX system: mkstemps, write, fsync and a rename.
#include "platform/partial_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <system_error>
#include <vector>

namespace kelvo::platform {

namespace {

constexpr std::size_t write_buffer_size = 1 << 20;
constexpr std::uint64_t write_back_step = 8 << 20;

// Reads errno at the moment of the call, so it must run before any cleanup that could change it.
std::system_error last_error(const char* what) { return {errno, std::generic_category(), what}; }

mode_t file_mode() {
    // What an ordinary new file would get; mkstemps itself gives 0600.
    static const mode_t mode = [] {
        // The mask can only be read by setting another, so it is put back at once; the static
        // keeps this to one time per process.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // A mask of 022 gives 0644.
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// Writes all of data, across short writes and signals.
bool write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of nothing sets no errno and would repeat forever; EIO gives the caller a
        // reason.
        if (done == 0) {
            errno = EIO;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

// The bytes now with the system: all written but what still waits in the buffer.
std::uint64_t handed_over(const PartialFile& partial) { return partial.written - partial.buffered; }

void start_write_back(PartialFile& partial) {
    const std::uint64_t on_disk = handed_over(partial);
    // With full 1 MiB buffers and flushed at 0, the eighth hand-over reaches the step.
    if (on_disk - partial.flushed < write_back_step) return;
#ifdef __linux__
    // Asynchronous: the disk catches up while the body keeps arriving.
    ::sync_file_range(partial.fd, static_cast<off_t>(partial.flushed), static_cast<off_t>(on_disk - partial.flushed),
                      SYNC_FILE_RANGE_WRITE);
#endif
    // Moves on even where no write-back was started: it only paces these hints, and the fsync in
    // commit_partial_file is what makes the data durable.
    partial.flushed = on_disk;
}

bool flush_buffer(PartialFile& partial) {
    if (partial.buffered == 0) return true;
    if (!write_all(partial.fd, partial.buffer.get(), partial.buffered)) return false;
    // Must come before start_write_back, which subtracts buffered from written to learn what the
    // system holds.
    partial.buffered = 0;
    start_write_back(partial);
    return true;
}

}  // namespace

PartialFile create_partial_file(const std::string& folder, const std::string& final_name) {
    // Lies in the target folder, so that the final rename stays within one file system: "a.zip" in
    // "/d" starts as "/d/.a.zip.kelvo-partial-XXXXXX.tmp".
    std::string path_template =
        folder + "/." + final_name + partial_file_marker + "XXXXXX" + partial_file_suffix;
    // mkstemps replaces the X's in place, so it needs a writable copy that ends in a null.
    std::vector<char> name(path_template.begin(), path_template.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(partial_file_suffix)));
    if (fd < 0) throw last_error("cannot create a file in the target folder");
    ::fchmod(fd, file_mode());
    PartialFile partial;
    partial.fd = fd;
    partial.path = name.data();
    return partial;
}

bool write_partial_file(PartialFile& partial, const char* data, std::size_t size) {
    // Allocated at the first write and kept across a rewind; nothrow, because failures here are
    // reported by false and errno.
    if (!partial.buffer) partial.buffer.reset(new (std::nothrow) char[write_buffer_size]);
    if (!partial.buffer) {
        errno = ENOMEM;
        return false;
    }
    while (size > 0) {
        // Only with an empty buffer, or these bytes would overtake the ones still waiting. With 1
        // byte buffered, a 3 MiB piece first fills the buffer with 1 MiB less 1 byte, and the rest
        // then goes out directly.
        if (partial.buffered == 0 && size >= write_buffer_size) {
            // A piece as large as the buffer goes out as it is.
            if (!write_all(partial.fd, data, size)) return false;
            partial.written += size;
            start_write_back(partial);
            return true;
        }
        const std::size_t room = write_buffer_size - partial.buffered;
        const std::size_t taken = size < room ? size : room;
        std::memcpy(partial.buffer.get() + partial.buffered, data, taken);
        partial.buffered += taken;
        partial.written += taken;
        data += taken;
        size -= taken;
        // Emptied as soon as it is full, so the next round has room and the loop moves on.
        if (partial.buffered == write_buffer_size && !flush_buffer(partial)) return false;
    }
    return true;
}

bool flush_partial_file(PartialFile& partial) { return flush_buffer(partial); }

bool rewind_partial_file(PartialFile& partial) {
    partial.buffered = 0;  // what waited in the buffer belongs to the old content
    // Truncating leaves the file offset where it was; without the seek the next write would leave
    // a gap of zeros before it.
    if (::ftruncate(partial.fd, 0) != 0 || ::lseek(partial.fd, 0, SEEK_SET) != 0) return false;
    partial.written = 0;
    partial.flushed = 0;
    return true;
}

void commit_partial_file(PartialFile& partial, const std::string& final_path) {
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (!flush_buffer(partial) || ::fsync(partial.fd) != 0) {
        // Built before the discard, whose close and unlink may change errno.
        const auto error = last_error("cannot write the file");
        discard_partial_file(partial);
        throw error;
    }
    const int closed = ::close(partial.fd);
    // Cleared even when close failed, so that discard_partial_file does not close a number that
    // may already belong to another file.
    partial.fd = -1;
    if (closed != 0) {
        const auto error = last_error("cannot write the file");
        discard_partial_file(partial);
        throw error;
    }
    if (::rename(partial.path.c_str(), final_path.c_str()) != 0) {
        const auto error = last_error("cannot give the file its final name");
        discard_partial_file(partial);
        throw error;
    }
    // Make the new name itself durable; the file is complete either way.
    const auto slash = final_path.rfind('/');
    // Keeps the slash, so "/a.zip" gives "/" and not an empty name.
    const std::string folder = slash == std::string::npos ? "." : final_path.substr(0, slash + 1);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    // With no path and no descriptor left, a later discard does nothing.
    partial.path.clear();
    partial.buffer.reset();
}

void discard_partial_file(PartialFile& partial) noexcept {
    if (partial.fd >= 0) ::close(partial.fd);
    partial.fd = -1;
    if (!partial.path.empty()) ::unlink(partial.path.c_str());
    partial.path.clear();
    partial.buffer.reset();
    partial.buffered = 0;
}

}  // namespace kelvo::platform
