// Where a user's own settings of programs lie.
#pragma once

#include <filesystem>

namespace kelvo::platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config (the
// rule of the XDG base directory specification: a relative value is
// ignored). Throws std::runtime_error when neither tells a folder.
std::filesystem::path user_config_folder();

}  // namespace kelvo::platform
