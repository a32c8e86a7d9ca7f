/*
 * Words a missing file or a folder from the path's status alone, without opening it.
 */
#include "storage/file_problems.hpp"

namespace kelvo::storage {

std::optional<std::string> absent_file_problem(const std::filesystem::path& path) {
    // This overload reports failure without throwing; a lookup denied for lack of rights ends in
    // nullopt.
    std::error_code ignored;
    const auto type = std::filesystem::status(path, ignored).type();
    if (type == std::filesystem::file_type::not_found) return std::string(file_missing_text);
    if (type == std::filesystem::file_type::directory) return std::string(file_is_folder_text);
    return std::nullopt;
}

}  // namespace kelvo::storage
