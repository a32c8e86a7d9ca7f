/*
 * Stamps a file through a short-lived handle, closed before the result is examined, and converts
 * its write time from Windows' epoch to the one of 1970.
 */
#include <windows.h>

#include "support/file_stamp.hpp"

namespace kelvo::testing {

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) {
    // Sharing read, write and delete lets a file be stamped while other handles have it open.
    const HANDLE file = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = ::GetFileInformationByHandle(file, &info) != 0;
    ::CloseHandle(file);
    if (!known || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
    // FILETIME counts 100 ns from 1601.
    const std::uint64_t ticks =
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    const std::uint64_t since_1970 = ticks - 116444736000000000ULL;
    // 10,000,000 ticks make a second: 15,000,000 ticks since 1970 give 1 second and 5,000,000 *
    // 100 = 500,000,000 nanoseconds.
    return FileStamp{(static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow,
                     static_cast<std::int64_t>(since_1970 / 10000000), (since_1970 % 10000000) * 100,
                     (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

std::tm utc_time(std::time_t time) {
    std::tm utc{};
    gmtime_s(&utc, &time);
    return utc;
}

}  // namespace kelvo::testing
