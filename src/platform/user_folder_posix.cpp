#include "platform/user_folder.hpp"

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvo::platform {

namespace {

// The variable's value when it is an absolute path; empty otherwise.
std::filesystem::path absolute_setting(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path{};
}

std::filesystem::path home_folder() {
    if (auto home = absolute_setting("HOME"); !home.empty()) return home;
    throw std::runtime_error("HOME names no folder");
}

// The folder of a base-directory variable, else the one under HOME.
std::filesystem::path base_folder(const char* variable, const char* under_home) {
    if (auto folder = absolute_setting(variable); !folder.empty()) return folder;
    if (auto home = absolute_setting("HOME"); !home.empty()) return home / under_home;
    throw std::runtime_error(std::string("neither ") + variable + " nor HOME names a folder");
}

// The folder one line of user-dirs.dirs gives `name`: NAME="$HOME/sub",
// NAME="$HOME" or NAME="/absolute"; nullopt for another line or form.
std::optional<std::filesystem::path> user_dir_line(std::string_view line, std::string_view name,
                                                   const std::filesystem::path& home) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.substr(0, name.size()) != name) return std::nullopt;
    line.remove_prefix(name.size());
    if (line.substr(0, 2) != "=\"") return std::nullopt;
    line.remove_prefix(2);
    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            value += line[++i];
        } else if (line[i] == '"') {
            closed = true;
            break;
        } else {
            value += line[i];
        }
    }
    if (!closed) return std::nullopt;
    constexpr std::string_view home_word = "$HOME";
    if (value == home_word) return home;
    if (value.rfind(std::string(home_word) + "/", 0) == 0) {
        const std::string rest = value.substr(home_word.size() + 1);
        return rest.empty() ? home : home / rest;
    }
    if (!value.empty() && value.front() == '/') return std::filesystem::path(value);
    return std::nullopt;
}

}  // namespace

std::filesystem::path user_config_folder() { return base_folder("XDG_CONFIG_HOME", ".config"); }

std::filesystem::path user_cache_folder() { return base_folder("XDG_CACHE_HOME", ".cache"); }

std::filesystem::path user_download_folder() {
    const std::filesystem::path home = home_folder();
    std::optional<std::filesystem::path> named;
    try {
        std::ifstream dirs(user_config_folder() / "user-dirs.dirs");
        // The last line that names it counts, as the shell that sources the file has it.
        for (std::string line; std::getline(dirs, line);) {
            if (auto folder = user_dir_line(line, "XDG_DOWNLOAD_DIR", home)) named = std::move(folder);
        }
    } catch (const std::runtime_error&) {
        // No settings folder: no file to read.
    }
    return named ? *named : home / "Downloads";
}

}  // namespace kelvo::platform
