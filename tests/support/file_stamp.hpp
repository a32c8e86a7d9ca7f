// What the patch server tells of a served file: its size, its modification
// time and its identity on disk, from which its validators are made.
#pragma once

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>

namespace kelvo::testing {

struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modified_seconds = 0;  // since 1970, UTC
    std::uint64_t modified_nanoseconds = 0;  // within the second
    std::uint64_t identity = 0;              // the inode, or Windows' file index
};

// The stamp of the regular file at path; nullopt when there is none.
std::optional<FileStamp> file_stamp(const std::filesystem::path& path);

// The calendar time in UTC of a time since 1970.
std::tm utc_time(std::time_t time);

}  // namespace kelvo::testing
