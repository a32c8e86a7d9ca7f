#include "platform/user_folder.hpp"

#include <cstdlib>
#include <stdexcept>

namespace kelvo::platform {

namespace {

// The variable's value when it is an absolute path; empty otherwise.
std::filesystem::path absolute_setting(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || *value == '\0') return {};
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path{};
}

}  // namespace

std::filesystem::path user_config_folder() {
    if (auto folder = absolute_setting("XDG_CONFIG_HOME"); !folder.empty()) return folder;
    if (auto home = absolute_setting("HOME"); !home.empty()) return home / ".config";
    throw std::runtime_error("neither XDG_CONFIG_HOME nor HOME names a folder");
}

}  // namespace kelvo::platform
