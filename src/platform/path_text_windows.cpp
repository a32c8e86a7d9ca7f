// Windows names files in UTF-16; the program's texts are UTF-8.
#include "platform/path_text.hpp"
#include "platform/text_windows.hpp"

namespace kelvo::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(windows::wide_of(text)); }

std::string utf8_of(const std::filesystem::path& path) { return windows::utf8_of_wide(path.native()); }

}  // namespace kelvo::platform
