/*
 * Stamps a file from a single stat call and converts times to UTC with gmtime_r, which fills the
 * caller's buffer.
 */
#include <sys/stat.h>

#include "support/file_stamp.hpp"

namespace kelvo::testing {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    struct stat info {};
    // stat follows symbolic links, so a link to a regular file gets its target's stamp.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_size), static_cast<std::int64_t>(info.st_mtim.tv_sec),
                     static_cast<std::uint64_t>(info.st_mtim.tv_nsec), static_cast<std::uint64_t>(info.st_ino)};
}

std::tm utc_time(std::time_t time) {
    std::tm utc{};
    gmtime_r(&time, &utc);
    return utc;
}

}  // namespace kelvo::testing
