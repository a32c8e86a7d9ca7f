// The parts of a split archive on Windows: each part opened with every
// sharing allowed, so a part that still waits for its commit can be read
// and renamed meanwhile, and read at an offset with ReadFile.
#include <windows.h>

#include "platform/path_text.hpp"
#include "platform/text_windows.hpp"
#include "storage/file_problems.hpp"
#include "zip/zip_member_reader.hpp"

namespace kelvo::zip {

namespace {

using platform::windows::errno_of;

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle on every way out of a read.
struct Handle {
    HANDLE handle;
    ~Handle() {
        if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
    }
};

std::wstring system_path(const std::filesystem::path& path) {
    return platform::windows::system_path(platform::utf8_of(path));
}

}  // namespace

ZipParts zip_part_files(const std::vector<std::filesystem::path>& paths, ZipPosition directory_start) {
    ZipParts parts;
    parts.data_end = directory_start;
    for (const auto& path : paths) {
        WIN32_FILE_ATTRIBUTE_DATA status{};
        std::string problem;
        if (::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &status) == 0) {
            const DWORD error = ::GetLastError();
            problem = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                          ? std::string(storage::file_missing_text)
                          : storage::system_error_text(errno_of(error), "cannot be read");
        } else if ((status.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
            problem = "not a regular file";
        }
        const std::uint64_t size = (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow;
        parts.sizes.push_back(problem.empty() ? size : 0);
        parts.unreadable.push_back(problem);
    }
    std::vector<std::wstring> names;
    for (const auto& path : paths) names.push_back(system_path(path));
    parts.read = [names](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
        const Handle file{::CreateFileW(names[part].c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.handle == INVALID_HANDLE_VALUE)
            throw ZipError(storage::system_error_text(errno_of(::GetLastError()), "the file cannot be opened"));
        for (std::size_t got = 0; got < out.size();) {
            const std::uint64_t at = offset + got;
            OVERLAPPED place{};
            place.Offset = static_cast<DWORD>(at);
            place.OffsetHigh = static_cast<DWORD>(at >> 32);
            const std::size_t left = out.size() - got;
            const DWORD asked = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
            DWORD n = 0;
            if (::ReadFile(file.handle, out.data() + got, asked, &n, &place) == 0) {
                const DWORD error = ::GetLastError();
                if (error != ERROR_HANDLE_EOF)
                    throw ZipError(storage::system_error_text(errno_of(error), "a read failed"));
            }
            // The size was taken at the start: a file that shrank meanwhile.
            if (n == 0) throw ZipError("the file ended early while it was read");
            got += n;
        }
    };
    return parts;
}

}  // namespace kelvo::zip
