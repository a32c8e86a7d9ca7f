// A path as the program's text holds it: UTF-8. Every place where a user's
// or a file's words become a path, or a path becomes words, goes through
// these, because the standard library reads a narrow string in the system's
// own code page on some systems (Windows), not as UTF-8.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kelvo::platform {

// The path the UTF-8 text names. On POSIX systems the bytes as they are.
std::filesystem::path path_from_utf8(std::string_view text);

// The path's text in UTF-8. On POSIX systems the bytes as they are.
std::string utf8_of(const std::filesystem::path& path);

// The characters that end a folder's name in a path's text: "/" everywhere,
// and "\\" too on Windows, where it is no letter a file name may hold.
extern const char* const path_separators;

// The name a program is called by, from the path it was started with: the
// path's last segment, without the ".exe" that Windows adds to a program's
// file ("kelvo-patch" for "C:\\Games\\kelvo-patch.exe").
std::string program_name_of(std::string_view program_path);

}  // namespace kelvo::platform
