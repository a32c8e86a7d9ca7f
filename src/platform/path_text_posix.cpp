// The POSIX systems' paths are bytes already; the program's texts are too.
#include "platform/path_text.hpp"

namespace kelvo::platform {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

}  // namespace kelvo::platform
