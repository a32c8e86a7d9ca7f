/*
 * Probes write access and opens, seeks and measures files through POSIX calls; the probes leave
 * nothing open, while the stream is the caller's to close.
 */
#include "storage/file_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::storage {

std::error_code check_writable(const std::filesystem::path& path) {
    // Without O_CREAT or O_TRUNC, a missing file is an error and an existing one keeps its
    // content.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    ::close(fd);
    return {};
}

bool folder_may_be_written(const std::filesystem::path& folder) {
    // With the effective ids, which decide what the process may remove there.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return true;
    // Only a refusal counts as no: a missing folder (ENOENT) still gives true.
    return errno != EACCES && errno != EROFS && errno != EPERM;
}

std::FILE* open_for_reading(const std::filesystem::path& path) { return std::fopen(path.c_str(), "rb"); }

bool seek_file(std::FILE* file, std::uint64_t offset) { return ::fseeko(file, static_cast<off_t>(offset), SEEK_SET) == 0; }

std::int64_t seek_file_end(std::FILE* file) {
    if (::fseeko(file, 0, SEEK_END) != 0) return -1;
    return static_cast<std::int64_t>(::ftello(file));
}

}  // namespace kelvo::storage
