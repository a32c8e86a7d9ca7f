/*
 * Does the access probes, the opening for reading and the 64-bit seeks with Win32 handles and the
 * C runtime. Handles come from open_shared, and the probes close theirs at once. A reading handle
 * passes to a descriptor and then to the stream, so closing the stream releases all three.
 */
#include "storage/file_access.hpp"

#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "platform/path_text.hpp"
#include "storage/file_handle_windows.hpp"

namespace kelvo::storage {

std::error_code check_writable(const std::filesystem::path& path) {
    const HANDLE file = open_shared(platform::utf8_of(path), FILE_APPEND_DATA, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        // Saved first, since GetFileAttributesW may overwrite the last error.
        const DWORD error = ::GetLastError();
        // A folder refuses the file's rights as any file would; say what it is, as POSIX systems do.
        const DWORD attributes = ::GetFileAttributesW(platform::windows::system_path(platform::utf8_of(path)).c_str());
        if (error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
            (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            return {EISDIR, std::generic_category()};
        return {platform::windows::errno_of(error), std::generic_category()};
    }
    ::CloseHandle(file);
    return {};
}

bool folder_may_be_written(const std::filesystem::path& folder) {
    // Asks for the right to add a file, which the folder's access list
    // grants or not, without adding one.
    const HANDLE opened = open_shared(platform::utf8_of(folder), FILE_ADD_FILE, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
    if (opened != INVALID_HANDLE_VALUE) {
        ::CloseHandle(opened);
        return true;
    }
    const DWORD error = ::GetLastError();
    // Only these two count as a refusal; ERROR_FILE_NOT_FOUND, for one, gives true.
    return error != ERROR_ACCESS_DENIED && error != ERROR_WRITE_PROTECT;
}

std::FILE* open_for_reading(const std::filesystem::path& path) {
    const HANDLE file = open_shared(platform::utf8_of(path), GENERIC_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) {
        errno = platform::windows::last_errno();
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
    // Until the descriptor exists the handle is still ours to close; afterwards _close releases
    // both.
    if (fd < 0) {
        ::CloseHandle(file);
        return nullptr;
    }
    std::FILE* stream = _fdopen(fd, "rb");
    // A failed _fdopen leaves the descriptor with us, and the handle with it.
    if (stream == nullptr) _close(fd);
    return stream;
}

bool seek_file(std::FILE* file, std::uint64_t offset) {
    return _fseeki64(file, static_cast<long long>(offset), SEEK_SET) == 0;
}

std::int64_t seek_file_end(std::FILE* file) {
    // Success leaves the position at the end, so seek back before reading.
    if (_fseeki64(file, 0, SEEK_END) != 0) return -1;
    return _ftelli64(file);
}

}  // namespace kelvo::storage
