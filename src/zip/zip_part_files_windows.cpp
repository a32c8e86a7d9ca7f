// The parts of a split archive on Windows: each part opened with every
// sharing allowed, so a part that still waits for its commit can be read
// and renamed meanwhile, and read at an offset with ReadFile.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "platform/path_text.hpp"
#include "platform/text_windows.hpp"
#include "storage/file_problems.hpp"
#include "zip/zip_member_reader.hpp"
#include "zip/zip_read_ahead.hpp"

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

// Reads `out.size()` bytes at `offset`; empty when it did, else why not.
// The sizes were taken before: a file that ends early shrank meanwhile.
std::string read_fully_at(HANDLE file, std::uint64_t offset, std::span<char> out) {
    for (std::size_t got = 0; got < out.size();) {
        const std::uint64_t at = offset + got;
        OVERLAPPED place{};
        place.Offset = static_cast<DWORD>(at);
        place.OffsetHigh = static_cast<DWORD>(at >> 32);
        const std::size_t left = out.size() - got;
        const DWORD asked = left > (1u << 30) ? (1u << 30) : static_cast<DWORD>(left);
        DWORD n = 0;
        if (::ReadFile(file, out.data() + got, asked, &n, &place) == 0) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_HANDLE_EOF) return storage::system_error_text(errno_of(error), "a read failed");
        }
        if (n == 0) return "the file ended early while it was read";
        got += n;
    }
    return {};
}

bool is_missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// The part's file under its name, else the one that holds it until it is
// named, else under its name again: it may take the name in between, and
// the name is taken at once (a rename), so one of the two is always there.
// Returns false with the last error when none could be had.
template <typename Call>
bool on_part_file(const ZipPartFile& file, const Call& call) {
    if (call(file.path)) return true;
    if (!is_missing(::GetLastError()) || file.until_named.empty()) return false;
    if (call(file.until_named)) return true;
    if (!is_missing(::GetLastError())) return false;
    return call(file.path);
}

// The size of the part's file (under either name), or why it has none.
std::string size_of_part(const ZipPartFile& file, std::uint64_t& size) {
    WIN32_FILE_ATTRIBUTE_DATA status{};
    const bool found = on_part_file(file, [&status](const std::filesystem::path& path) {
        return ::GetFileAttributesExW(system_path(path).c_str(), GetFileExInfoStandard, &status) != 0;
    });
    if (!found) {
        const DWORD error = ::GetLastError();
        return is_missing(error) ? std::string(storage::file_missing_text)
                                 : storage::system_error_text(errno_of(error), "cannot be read");
    }
    if ((status.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) return "not a regular file";
    size = (static_cast<std::uint64_t>(status.nFileSizeHigh) << 32) | status.nFileSizeLow;
    return {};
}

}  // namespace

ZipParts zip_part_files(const std::vector<std::filesystem::path>& paths, ZipPosition directory_start) {
    ZipParts parts;
    parts.data_end = directory_start;
    for (const auto& path : paths) {
        std::uint64_t size = 0;
        parts.unreadable.push_back(size_of_part(ZipPartFile{path}, size));
        parts.sizes.push_back(size);
    }
    std::vector<std::wstring> names;
    for (const auto& path : paths) names.push_back(system_path(path));
    parts.read = [names](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
        const Handle file{::CreateFileW(names[part].c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)};
        if (file.handle == INVALID_HANDLE_VALUE)
            throw ZipError(storage::system_error_text(errno_of(::GetLastError()), "the file cannot be opened"));
        if (const std::string problem = read_fully_at(file.handle, offset, out); !problem.empty())
            throw ZipError(problem);
    };
    return parts;
}

namespace {

class OneReader {
public:
    explicit OneReader(std::vector<ZipPartFile> files) : files_(std::move(files)) {}
    ~OneReader() { close_part(); }
    OneReader(const OneReader&) = delete;
    OneReader& operator=(const OneReader&) = delete;

    void read(std::uint64_t part, std::uint64_t offset, std::span<char> out, std::uint64_t part_size) {
        ahead_.read(part, offset, out, part_size,
                    [this](std::uint64_t at_part, std::uint64_t at, std::string& block) { fill(at_part, at, block); });
    }

private:
    void fill(std::uint64_t part, std::uint64_t offset, std::string& block) {
        if (part != open_part_) {
            close_part();
            const bool opened = on_part_file(files_[part], [this](const std::filesystem::path& path) {
                handle_ = ::CreateFileW(system_path(path).c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
                return handle_ != INVALID_HANDLE_VALUE;
            });
            if (!opened)
                fail_reading(part, storage::system_error_text(errno_of(::GetLastError()), "the file cannot be opened"));
            open_part_ = part;
        }
        if (const std::string problem = read_fully_at(handle_, offset, block); !problem.empty())
            fail_reading(part, problem);
    }

    [[noreturn]] void fail_reading(std::uint64_t part, const std::string& reason) const {
        throw ZipReadError(platform::utf8_of(files_[part].path.filename()), reason);
    }

    void close_part() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        open_part_ = no_part;
    }

    const std::vector<ZipPartFile> files_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
    std::uint64_t open_part_ = no_part;
    ReadAhead ahead_;
};

}  // namespace

ZipParts zip_part_files_one_reader(const std::vector<ZipPartFile>& files, ZipPosition directory_start) {
    ZipParts parts;
    parts.data_end = directory_start;
    for (const auto& file : files) {
        std::uint64_t size = 0;
        parts.unreadable.push_back(size_of_part(file, size));
        parts.sizes.push_back(size);
    }
    return zip_part_files_another_reader(files, parts);
}

ZipParts zip_part_files_another_reader(const std::vector<ZipPartFile>& files, const ZipParts& sized) {
    ZipParts parts;
    parts.sizes = sized.sizes;
    parts.unreadable = sized.unreadable;
    parts.data_end = sized.data_end;
    auto reader = std::make_shared<OneReader>(files);
    parts.read = [reader, sizes = parts.sizes](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
        reader->read(part, offset, out, sizes[part]);
    };
    return parts;
}

}  // namespace kelvo::zip
