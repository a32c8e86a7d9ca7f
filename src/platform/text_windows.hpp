// Internal to the _windows halves: UTF-8 against the system's UTF-16, and
// the system's error codes in the errno terms the shared code reports.
// Nothing outside a *_windows.cpp includes it.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::platform::windows {

// UTF-8 to UTF-16 and back; bytes that are no UTF-8 become U+FFFD.
std::wstring wide_of(std::string_view utf8);
std::string utf8_of_wide(std::wstring_view wide);

// The path for the system's file functions: "/" turned into "\", and, once
// it is long enough to meet the old 260-character limit, the absolute
// "\\?\" form that has none.
std::wstring system_path(std::string_view utf8);

// The errno value that says what the Windows error code says (EIO for
// what has no closer one).
int errno_of(unsigned long windows_error);
// errno_of(GetLastError()).
int last_errno();

}  // namespace kelvo::platform::windows
