/*
 * Converts text between UTF-8 and UTF-16, builds paths for the system's file functions on top of
 * that, and maps Windows error codes to errno values. Both conversions call the system twice,
 * first for the size and then to fill a string of that size. The error mapping keeps no state of
 * its own and reads the calling thread's last error on request.
 */
#include <windows.h>

#include <cerrno>

#include "platform/text_windows.hpp"

namespace kelvo::platform::windows {

std::wstring wide_of(std::string_view utf8) {
    // The system call treats a length of 0 as an error, so empty text is answered here.
    if (utf8.empty()) return {};
    // Given an explicit length, the system neither needs nor counts a terminating null, so size is
    // exactly the text's: the two bytes of "é" give 1.
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), size);
    return wide;
}

std::string utf8_of_wide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), size, nullptr,
                          nullptr);
    return utf8;
}

namespace {

// Paths this long reach MAX_PATH once a file name is added below them.
constexpr std::size_t long_path_from = 200;

bool already_long_form(std::wstring_view path) { return path.rfind(L"\\\\?\\", 0) == 0; }

}  // namespace

std::wstring system_path(std::string_view utf8) {
    std::wstring path = wide_of(utf8);
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    // Slashes are already turned by now, since the system no longer does that for the long form. A
    // path of 199 units is returned as it stands, relative or not.
    if (path.size() < long_path_from || already_long_form(path)) return path;
    // The "\\?\" form is taken as it is: it must be absolute and normalised.
    const DWORD size = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    // This size includes the terminating null, while the second call returns the length without
    // it: a full path of 250 units gives 251, then 250.
    std::wstring full(size, L'\0');
    const DWORD written = ::GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
    // The result can outgrow the buffer if the current folder changes between the two calls; the
    // path is then used as given.
    if (written == 0 || written >= size) return path;
    full.resize(written);
    // A network path trades its two backslashes for the UNC prefix: "\\server\share\f" becomes
    // "\\?\UNC\server\share\f", and "C:\d\f" becomes "\\?\C:\d\f".
    if (full.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

int errno_of(unsigned long windows_error) {
    switch (windows_error) {
        case ERROR_SUCCESS: return 0;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME:
        case ERROR_MOD_NOT_FOUND: return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_CURRENT_DIRECTORY:
        case ERROR_NETWORK_ACCESS_DENIED: return EACCES;
        case ERROR_WRITE_PROTECT: return EROFS;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL: return ENOSPC;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return ENOMEM;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_INVALID_PARAMETER: return EINVAL;
        case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
        case ERROR_DIRECTORY: return ENOTDIR;
        case ERROR_DIR_NOT_EMPTY: return ENOTEMPTY;
        case ERROR_TOO_MANY_OPEN_FILES: return EMFILE;
        case ERROR_NOT_SAME_DEVICE: return EXDEV;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA: return EPIPE;
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_FUNCTION: return ENOSYS;
        case ERROR_BAD_EXE_FORMAT: return ENOEXEC;
        // Not 0, so an unlisted error still reads as a failure.
        default: return EIO;
    }
}

// Call it straight after the failed function, before another system call replaces the error.
int last_errno() { return errno_of(::GetLastError()); }

}  // namespace kelvo::platform::windows
