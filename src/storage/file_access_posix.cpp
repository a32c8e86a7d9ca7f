#include "storage/file_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::storage {

std::error_code check_writable(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    ::close(fd);
    return {};
}

bool folder_may_be_written(const std::filesystem::path& folder) {
    // With the effective ids, which decide what the process may remove there.
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return true;
    return errno != EACCES && errno != EROFS && errno != EPERM;
}

}  // namespace kelvo::storage
