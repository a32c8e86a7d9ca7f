// The POSIX systems' paths are bytes already; the program's texts are too.
#include "platform/path_text.hpp"

namespace kelvo::platform {

const char* const path_separators = "/";

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string utf8_of(const std::filesystem::path& path) { return path.string(); }

std::string program_name_of(std::string_view program_path) {
    return std::filesystem::path(program_path).filename().string();
}

}  // namespace kelvo::platform
