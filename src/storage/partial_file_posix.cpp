// The partial file on a POSIX system: mkstemps, write, flock and an extended attribute.
#include "storage/partial_file.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/xattr.h>
#endif

#include <cerrno>
#include <system_error>
#include <vector>

#include "storage/file_handle_posix.hpp"
#include "storage/partial_file_io.hpp"

namespace kelvo::storage {

namespace {

std::system_error last_error(const char* what) { return {errno, std::generic_category(), what}; }

mode_t file_mode() {
    // What an ordinary new file would get; mkstemps itself gives 0600.
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

constexpr const char* record_attribute = "user.kelvo-patch.resume";

// The record stored with the file, when it is one for final_name.
ResumeRecord read_record(int fd, const std::string& final_name) {
#ifdef __linux__
    char value[4096];
    const ssize_t size = ::fgetxattr(fd, record_attribute, value, sizeof value);
    if (size <= 0) return {};
    return partial_io::record_of_text(std::string(value, static_cast<std::size_t>(size)), final_name);
#else
    (void)fd;
    (void)final_name;
    return {};
#endif
}

void remove_record(int fd) {
#ifdef __linux__
    ::fremovexattr(fd, record_attribute);
#else
    (void)fd;
#endif
}

// Locks the file at path, opened as fd, unless another process holds it.
// false when the name no longer leads to the locked file (it was renamed
// or removed between the open and the lock): open it again then.
bool lock_file_at(int fd, const std::string& path) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) throw std::system_error(EBUSY, std::generic_category(), partial_file_busy_text);
        throw last_error("cannot lock the partial file");
    }
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0) throw last_error("cannot lock the partial file");
    if (::stat(path.c_str(), &named) != 0) return false;
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

bool partial_io::write_all(FileHandle file, const char* data, std::size_t size) {
    const int fd = descriptor(file);
    while (size > 0) {
        const ssize_t done = ::write(fd, data, size);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        data += done;
        size -= static_cast<std::size_t>(done);
    }
    return true;
}

PartialFile open_resumable_partial(const std::string& folder, const std::string& final_name, ResumeRecord& record) {
    const std::string path = folder + "/" + resumable_partial_name(final_name);
    int fd = -1;
    bool created = false;
    for (;;) {
        // Most downloads find no partial file: a new one has nothing to read,
        // empty or remove.
        fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, file_mode());
        created = fd >= 0;
        if (!created && errno == EEXIST) {
            fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) continue;  // removed between the two opens
        }
        if (fd < 0) throw last_error("cannot create a file in the target folder");
        try {
            if (lock_file_at(fd, path)) break;
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
    }
    PartialFile partial;
    partial.file = from_descriptor(fd);
    partial.path = path;
    record = {};
    if (created) return partial;
    partial.has_record = true;
    record = read_record(fd, final_name);
    struct stat status {};
    const bool have = ::fstat(fd, &status) == 0 && status.st_size > 0 && S_ISREG(status.st_mode);
    if (have && !record.validator.empty() && (record.total == 0 || status.st_size <= record.total)) {
        partial.written = static_cast<std::uint64_t>(status.st_size);
        partial.flushed = partial.written;
        if (::lseek(fd, 0, SEEK_END) >= 0) return partial;
    }
    // Nothing that can be continued: from byte 0, never appended to.
    record = {};
    remove_record(fd);
    partial.has_record = false;
    partial.written = 0;
    partial.flushed = 0;
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
        const auto error = last_error("cannot write the file");
        discard_partial_file(partial);
        throw error;
    }
    return partial;
}

bool store_resume_record(PartialFile& partial, const std::string& final_name, const ResumeRecord& record) {
    if (record.validator.empty() || record.validator.find('\n') != std::string::npos) {
        if (partial.has_record) remove_record(descriptor(partial.file));
        partial.has_record = false;
        return record.validator.empty();
    }
#ifdef __linux__
    const std::string value = partial_io::record_text(final_name, record);
    partial.has_record = true;
    return ::fsetxattr(descriptor(partial.file), record_attribute, value.data(), value.size(), 0) == 0;
#else
    (void)final_name;
    return false;
#endif
}

void keep_partial_file(PartialFile& partial) noexcept {
    if (partial.file.is_open()) {
        flush_partial_file(partial);
        ::close(descriptor(partial.file));
    }
    partial.file = FileHandle{};
    partial.path.clear();
    partial.buffer.reset();
    partial.buffered = 0;
}

PartialFile create_partial_file(const std::string& folder, const std::string& final_name) {
    std::string path_template =
        folder + "/." + final_name + partial_file_marker + "XXXXXX" + partial_file_suffix;
    std::vector<char> name(path_template.begin(), path_template.end());
    name.push_back('\0');
    const int fd = ::mkstemps(name.data(), static_cast<int>(std::char_traits<char>::length(partial_file_suffix)));
    if (fd < 0) throw last_error("cannot create a file in the target folder");
    ::fchmod(fd, file_mode());
    PartialFile partial;
    partial.file = from_descriptor(fd);
    partial.path = name.data();
    return partial;
}

bool rewind_partial_file(PartialFile& partial) {
    partial.buffered = 0;  // what waited in the buffer belongs to the old content
    if (::ftruncate(descriptor(partial.file), 0) != 0 || ::lseek(descriptor(partial.file), 0, SEEK_SET) != 0) return false;
    partial.written = 0;
    partial.flushed = 0;
    return true;
}

void start_write_back(const PartialFile& partial, std::uint64_t from) {
#ifdef __linux__
    // To the file's end: nothing beyond what was handed over is on disk.
    ::sync_file_range(descriptor(partial.file), static_cast<off_t>(from), 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)partial;
    (void)from;
#endif
}

void discard_partial_file(PartialFile& partial) noexcept {
    if (!partial.path.empty()) ::unlink(partial.path.c_str());
    if (partial.file.is_open()) ::close(descriptor(partial.file));
    partial.file = FileHandle{};
    partial.path.clear();
    partial.buffer.reset();
    partial.buffered = 0;
}

}  // namespace kelvo::storage
