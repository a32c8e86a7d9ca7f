// Where the window mode finds its data files: the working folder when it
// holds any of them, as a program started from its own folder has it;
// otherwise the user's own folder, made from the installed defaults, as for
// a program started from a desktop menu.
#pragma once

#include <filesystem>

namespace kelvo::app {

// The name of the user's folder for the files under the settings folder.
inline constexpr const char* data_folder_name = "kelvo-patch";

// The installed defaults: the program's folder joined with the path the
// build was given (KELVO_DATA_FROM_PROGRAM, "../share/kelvo-patch" unless
// the build says otherwise). Throws std::runtime_error when the program's
// folder cannot be told.
std::filesystem::path installed_data_folder();

// "{user settings folder}/kelvo-patch" (see platform/user_folder.hpp).
std::filesystem::path user_data_folder();

// The working folder (".") when it holds any of the three files; else the
// user's folder, prepared by actions::prepare_user_data. Throws
// std::runtime_error with a one-line message.
std::filesystem::path window_data_folder();

}  // namespace kelvo::app
