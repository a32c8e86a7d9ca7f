// Where a user's own settings of programs lie.
#pragma once

#include <filesystem>

namespace kelvo::platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config, as the
// XDG base directories have it (a relative value is ignored). Throws
// std::runtime_error when neither tells a folder.
std::filesystem::path user_config_folder();

}  // namespace kelvo::platform
