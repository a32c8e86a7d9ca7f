// Where a user's own settings, caches and downloads lie.
#pragma once

#include <filesystem>

namespace kelvo::platform {

// $XDG_CONFIG_HOME when it is an absolute path, else $HOME/.config, as the
// XDG base directories have it (a relative value is ignored). Throws
// std::runtime_error when neither tells a folder.
std::filesystem::path user_config_folder();

// $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache, by the
// same rule. Throws std::runtime_error when neither tells a folder.
std::filesystem::path user_cache_folder();

// The user's folder for downloads: XDG_DOWNLOAD_DIR in the user's
// "user-dirs.dirs" (in user_config_folder()) when it is "$HOME/...",
// "$HOME" or an absolute path, as xdg-user-dirs writes it; else
// $HOME/Downloads. The folder need not exist. Throws std::runtime_error
// when HOME names no folder.
std::filesystem::path user_download_folder();

}  // namespace kelvo::platform
