// How a folder is named in error reports (in UTF-8, as every text of the program).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "platform/path_text.hpp"

namespace kelvo::storage {

// The folder as an absolute, normalised path without a trailing separator,
// so a report says where the program looked even for ".".
inline std::string display_folder(const std::filesystem::path& folder) {
    std::error_code ec;
    auto shown = std::filesystem::absolute(folder, ec).lexically_normal();
    if (ec) return platform::utf8_of(folder);
    if (!shown.has_filename() && shown.has_relative_path()) shown = shown.parent_path();
    return platform::utf8_of(shown);
}

}  // namespace kelvo::storage
