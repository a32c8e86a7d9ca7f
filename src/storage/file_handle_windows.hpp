// The Windows halves' view of a FileHandle: a HANDLE, and the one way they
// open files, so that every reader and writer of the program lets the others
// read, write, rename and remove the file meanwhile (as POSIX systems do).
#pragma once

#include <windows.h>

#include <string>

#include "platform/text_windows.hpp"
#include "storage/file_handle.hpp"

namespace kelvo::storage {

inline HANDLE handle_of(FileHandle file) { return reinterpret_cast<HANDLE>(file.native); }
inline FileHandle from_handle(HANDLE handle) { return FileHandle{reinterpret_cast<std::intptr_t>(handle)}; }

inline constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// CreateFileW on the UTF-8 path with every sharing allowed;
// INVALID_HANDLE_VALUE on a failure (GetLastError tells why).
inline HANDLE open_shared(const std::string& utf8_path, DWORD access, DWORD disposition, DWORD flags = 0) {
    return ::CreateFileW(platform::windows::system_path(utf8_path).c_str(), access, share_all, nullptr, disposition,
                         flags == 0 ? FILE_ATTRIBUTE_NORMAL : flags, nullptr);
}

}  // namespace kelvo::storage
