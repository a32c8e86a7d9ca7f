/*
 * Tests write access by really opening the file, then closing it unwritten.
 */
#include "platform/file_access.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kelvo::platform {

std::error_code check_writable(const std::filesystem::path& path) {
    // Without O_CREAT a missing file gives ENOENT; without O_TRUNC the content stays.
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return {errno, std::generic_category()};
    ::close(fd);
    return {};
}

}  // namespace kelvo::platform
