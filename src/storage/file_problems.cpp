#include "storage/file_problems.hpp"

#include <system_error>

namespace kelvo::storage {

std::string system_error_text(int error_number, std::string_view otherwise) {
    return error_number != 0 ? std::generic_category().message(error_number) : std::string(otherwise);
}

std::optional<std::string> absent_file_problem(const std::filesystem::path& path) {
    std::error_code ignored;
    const auto type = std::filesystem::status(path, ignored).type();
    if (type == std::filesystem::file_type::not_found) return std::string(file_missing_text);
    if (type == std::filesystem::file_type::directory) return std::string(file_is_folder_text);
    return std::nullopt;
}

}  // namespace kelvo::storage
