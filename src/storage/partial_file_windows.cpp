// The partial file on Windows: CreateFileW with every sharing allowed (a
// reader may open a partial file that waits for its commit, and the rename
// works while the file is open), WriteFile, a lock on one byte far past the
// end (a lock on the data would be mandatory and block those readers) and
// the resume record in an NTFS stream of the file.
#include "storage/partial_file.hpp"

#include <cerrno>
#include <system_error>

#include "storage/file_handle_windows.hpp"
#include "storage/partial_file_io.hpp"

namespace kelvo::storage {

namespace {

using platform::windows::last_errno;

std::system_error last_error(const char* what) { return {last_errno(), std::generic_category(), what}; }

// Where a file system has no streams (FAT, a network share without them,
// wine's view of a Unix folder), nothing is stored: the partial files there
// start again from byte 0. There a ":" name would be a file of its own
// beside the partial file, which no rename takes along.
constexpr const char* record_stream = ":kelvo-patch.resume";

bool has_streams(HANDLE file) {
    DWORD flags = 0;
    return ::GetVolumeInformationByHandleW(file, nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != 0 &&
           (flags & FILE_NAMED_STREAMS) != 0;
}

// The byte whose lock says "a process writes this file". Far past any
// file's end, so no reader ever touches it.
constexpr DWORD lock_offset_high = 0x40000000;

std::string stream_path(const std::string& path) { return path + record_stream; }

ResumeRecord read_record(const std::string& path, const std::string& final_name) {
    const HANDLE stream = open_shared(stream_path(path), GENERIC_READ, OPEN_EXISTING);
    if (stream == INVALID_HANDLE_VALUE) return {};
    char value[4096];
    DWORD size = 0;
    const bool read = ::ReadFile(stream, value, sizeof value, &size, nullptr) != 0;
    ::CloseHandle(stream);
    if (!read || size == 0) return {};
    return partial_io::record_of_text(std::string(value, size), final_name);
}

void remove_record(const std::string& path) { ::DeleteFileW(platform::windows::system_path(stream_path(path)).c_str()); }

bool same_file(HANDLE a, HANDLE b) {
    BY_HANDLE_FILE_INFORMATION first{}, second{};
    return ::GetFileInformationByHandle(a, &first) != 0 && ::GetFileInformationByHandle(b, &second) != 0 &&
           first.dwVolumeSerialNumber == second.dwVolumeSerialNumber &&
           first.nFileIndexHigh == second.nFileIndexHigh && first.nFileIndexLow == second.nFileIndexLow;
}

// Locks the file at path, opened as file, unless another process holds it.
// false when the name no longer leads to the locked file (it was renamed
// or removed between the open and the lock): open it again then.
bool lock_file_at(HANDLE file, const std::string& path) {
    OVERLAPPED at{};
    at.OffsetHigh = lock_offset_high;
    if (::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) == 0) {
        if (::GetLastError() == ERROR_LOCK_VIOLATION || ::GetLastError() == ERROR_IO_PENDING)
            throw std::system_error(EBUSY, std::generic_category(), partial_file_busy_text);
        throw last_error("cannot lock the partial file");
    }
    const HANDLE named = open_shared(path, 0, OPEN_EXISTING);
    if (named == INVALID_HANDLE_VALUE) return false;
    const bool same = same_file(file, named);
    ::CloseHandle(named);
    return same;
}

bool move_to(HANDLE file, std::int64_t offset) {
    LARGE_INTEGER to{};
    to.QuadPart = offset;
    return ::SetFilePointerEx(file, to, nullptr, FILE_BEGIN) != 0;
}

bool empty_file(HANDLE file) { return move_to(file, 0) && ::SetEndOfFile(file) != 0; }

// A name no other file of the folder has yet, as mkstemps makes it.
std::string unique_letters() {
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static unsigned long long counter = 0;
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    unsigned long long seed = static_cast<unsigned long long>(now.QuadPart) ^
                              (static_cast<unsigned long long>(::GetCurrentProcessId()) << 32) ^
                              (++counter * 0x9E3779B97F4A7C15ull);
    std::string text(6, 'a');
    for (char& c : text) {
        seed ^= seed >> 33;
        seed *= 0xff51afd7ed558ccdull;
        c = letters[seed % (sizeof letters - 1)];
    }
    return text;
}

}  // namespace

bool partial_io::write_all(FileHandle file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = size > (1u << 30) ? (1u << 30) : static_cast<DWORD>(size);
        DWORD done = 0;
        if (::WriteFile(handle_of(file), data, piece, &done, nullptr) == 0) {
            errno = last_errno();
            return false;
        }
        if (done == 0) {
            errno = EIO;
            return false;
        }
        data += done;
        size -= done;
    }
    return true;
}

PartialFile open_resumable_partial(const std::string& folder, const std::string& final_name, ResumeRecord& record) {
    const std::string path = folder + "/" + resumable_partial_name(final_name);
    HANDLE file = INVALID_HANDLE_VALUE;
    bool created = false;
    for (;;) {
        file = open_shared(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
        created = file != INVALID_HANDLE_VALUE;
        if (!created && ::GetLastError() == ERROR_FILE_EXISTS) {
            file = open_shared(path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
            if (file == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_FILE_NOT_FOUND) continue;
        }
        if (file == INVALID_HANDLE_VALUE) throw last_error("cannot create a file in the target folder");
        try {
            if (lock_file_at(file, path)) break;
        } catch (...) {
            ::CloseHandle(file);
            throw;
        }
        ::CloseHandle(file);
    }
    PartialFile partial;
    partial.file = from_handle(file);
    partial.path = path;
    record = {};
    if (created) return partial;
    const bool streams = has_streams(file);
    partial.has_record = streams;
    if (streams) record = read_record(path, final_name);
    LARGE_INTEGER size{};
    const bool have = ::GetFileSizeEx(file, &size) != 0 && size.QuadPart > 0;
    if (have && !record.validator.empty() && (record.total == 0 || size.QuadPart <= record.total)) {
        partial.written = static_cast<std::uint64_t>(size.QuadPart);
        partial.flushed = partial.written;
        if (move_to(file, size.QuadPart)) return partial;
    }
    // Nothing that can be continued: from byte 0, never appended to.
    record = {};
    if (streams) remove_record(path);
    partial.has_record = false;
    partial.written = 0;
    partial.flushed = 0;
    if (!empty_file(file)) {
        const auto error = last_error("cannot write the file");
        discard_partial_file(partial);
        throw error;
    }
    return partial;
}

bool store_resume_record(PartialFile& partial, const std::string& final_name, const ResumeRecord& record) {
    if (record.validator.empty() || record.validator.find('\n') != std::string::npos) {
        if (partial.has_record) remove_record(partial.path);
        partial.has_record = false;
        return record.validator.empty();
    }
    if (!has_streams(handle_of(partial.file))) return false;
    const std::string value = partial_io::record_text(final_name, record);
    partial.has_record = true;
    const HANDLE stream = open_shared(stream_path(partial.path), GENERIC_WRITE, CREATE_ALWAYS);
    if (stream == INVALID_HANDLE_VALUE) return false;
    DWORD done = 0;
    const bool written = ::WriteFile(stream, value.data(), static_cast<DWORD>(value.size()), &done, nullptr) != 0 &&
                         done == value.size();
    ::CloseHandle(stream);
    return written;
}

void keep_partial_file(PartialFile& partial) noexcept {
    if (partial.file.is_open()) {
        flush_partial_file(partial);
        ::CloseHandle(handle_of(partial.file));
    }
    partial.file = FileHandle{};
    partial.path.clear();
    partial.buffer.reset();
    partial.buffered = 0;
}

PartialFile create_partial_file(const std::string& folder, const std::string& final_name) {
    const std::string start = folder + "/." + final_name + partial_file_marker;
    for (int tries = 0;; ++tries) {
        std::string path = start + unique_letters() + partial_file_suffix;
        const HANDLE file = open_shared(path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
        if (file != INVALID_HANDLE_VALUE) {
            PartialFile partial;
            partial.file = from_handle(file);
            partial.path = std::move(path);
            return partial;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS || tries >= 100)
            throw last_error("cannot create a file in the target folder");
    }
}

bool rewind_partial_file(PartialFile& partial) {
    partial.buffered = 0;  // what waited in the buffer belongs to the old content
    if (!empty_file(handle_of(partial.file))) {
        errno = last_errno();
        return false;
    }
    partial.written = 0;
    partial.flushed = 0;
    return true;
}

// Windows has no call that starts a write-back without waiting for it; the
// commit's FlushFileBuffers writes the file out.
void start_write_back(const PartialFile&, std::uint64_t) {}

void discard_partial_file(PartialFile& partial) noexcept {
    // Every handle of the program shares deletion: the name goes now, the
    // file with the last handle.
    if (!partial.path.empty()) ::DeleteFileW(platform::windows::system_path(partial.path).c_str());
    if (partial.file.is_open()) ::CloseHandle(handle_of(partial.file));
    partial.file = FileHandle{};
    partial.path.clear();
    partial.buffer.reset();
    partial.buffered = 0;
}

}  // namespace kelvo::storage
