// How the readers of the program's files put a file that cannot be read
// into words, so every one-line report says it the same way.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_error_text.hpp"

namespace kelvo::storage {

inline constexpr std::string_view file_missing_text = "the file is missing";
inline constexpr std::string_view file_is_folder_text = "cannot be read: it is a folder, not a file";

// The readers above say it through storage, as every other file problem.
using platform::system_error_text;

// The problem with a path where a file is to be read: missing, or a folder
// in its place; nullopt when something else is there (opening it tells more).
std::optional<std::string> absent_file_problem(const std::filesystem::path& path);

}  // namespace kelvo::storage
