// The partial file on a POSIX system: mkstemps, fsync and a rename.
#include "platform/partial_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>


namespace kelvo::platform {

namespace {

constexpr std::size_t write_buffer_size = 1 << 20;
constexpr std::uint64_t write_back_step = 8 << 20;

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

}  // namespace

PartialFile create_partial_file(const std::string& folder, const std::string& final_name) {
    std::string path_template =
        folder + "/." + final_name + partial_file_marker + "XXXXXX" + partial_file_suffix;
    std::vector<char> buffer(path_template.begin(), path_template.end());
    buffer.push_back('\0');
    const int fd = ::mkstemps(buffer.data(), static_cast<int>(std::char_traits<char>::length(partial_file_suffix)));
    if (fd < 0) throw last_error("cannot create a file in the target folder");
    PartialFile partial{nullptr, std::string(buffer.data())};
    ::fchmod(fd, file_mode());
    partial.file = ::fdopen(fd, "wb");
    if (partial.file == nullptr) {
        const auto error = last_error("cannot open a new file");
        ::close(fd);
        ::unlink(partial.path.c_str());
        throw error;
    }
    std::setvbuf(partial.file, nullptr, _IOFBF, write_buffer_size);
    return partial;
}

bool write_partial_file(PartialFile& partial, const char* data, std::size_t size) {
    if (std::fwrite(data, 1, size, partial.file) != size) return false;
    partial.written += size;
    if (partial.written - partial.flushed >= write_back_step) {
        if (std::fflush(partial.file) != 0) return false;
#ifdef __linux__
        // Asynchronous: the disk catches up while the body keeps arriving.
        ::sync_file_range(::fileno(partial.file), static_cast<off_t>(partial.flushed),
                          static_cast<off_t>(partial.written - partial.flushed), SYNC_FILE_RANGE_WRITE);
#endif
        partial.flushed = partial.written;
    }
    return true;
}

bool flush_partial_file(PartialFile& partial) { return std::fflush(partial.file) == 0; }

bool rewind_partial_file(PartialFile& partial) {
    if (std::fflush(partial.file) != 0 || ::ftruncate(::fileno(partial.file), 0) != 0) return false;
    std::rewind(partial.file);
    partial.written = 0;
    partial.flushed = 0;
    return true;
}

void commit_partial_file(PartialFile& partial, const std::string& final_path) {
    if (std::fflush(partial.file) != 0 || ::fsync(::fileno(partial.file)) != 0) {
        const auto error = last_error("cannot write the file");
        discard_partial_file(partial);
        throw error;
    }
    const int closed = std::fclose(partial.file);
    partial.file = nullptr;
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
    const std::string folder = slash == std::string::npos ? "." : final_path.substr(0, slash + 1);
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    partial.path.clear();
}

void discard_partial_file(PartialFile& partial) noexcept {
    if (partial.file != nullptr) std::fclose(partial.file);
    partial.file = nullptr;
    if (!partial.path.empty()) ::unlink(partial.path.c_str());
    partial.path.clear();
}

}  // namespace kelvo::platform
