// Where the window mode finds its data files, and where its date check
// keeps what it fetches. The three files come from one folder: the working
// folder when it holds all three (a program started from the folder the
// user keeps them in), else the program's own folder when it does (a
// program kept with its files), else the user's own folder, made from the
// installed defaults, as for a program started from a desktop menu.
#pragma once

#include <filesystem>

namespace kelvo::app {

// The name of the user's folders for the program, under the settings
// folder and the cache folder.
inline constexpr const char* data_folder_name = "kelvo-patch";

// The installed defaults: the program's folder joined with the path the
// build was given (KELVO_DATA_FROM_PROGRAM: "../share/kelvo-patch" unless
// the build says otherwise; "defaults" on Windows, beside the .exe). Throws
// std::runtime_error when the program's folder cannot be told.
std::filesystem::path installed_data_folder();

// "{user settings folder}/kelvo-patch" (see platform/user_folder.hpp).
std::filesystem::path user_data_folder();

// "{user cache folder}/kelvo-patch" (see platform/user_folder.hpp).
std::filesystem::path user_cache_data_folder();

struct WindowFolders {
    // Where the three files are read, and settings.json is written.
    std::filesystem::path data;
    // Where See creation date keeps the archives it fetches, with their
    // record: the working folder when the files come from it, else the
    // user's cache folder (the working folder when none can be told). It
    // need not exist yet.
    std::filesystem::path date_check;
};

// The folders the start looks in before the user's folder, in order.
struct WindowPlaces {
    std::filesystem::path working{"."};
    std::filesystem::path program;  // empty: not looked in
    std::filesystem::path installed_defaults;
};

// The window mode's folders, as this header's first lines say. The user's
// folder, when it is taken, is prepared by actions::prepare_user_data; the
// settings.json it gets from the defaults names the user's download folder
// as the save folder. Throws std::runtime_error with a one-line message.
WindowFolders window_folders(const WindowPlaces& places);
// The same for the process: its working folder, the program's folder and
// installed_data_folder().
WindowFolders window_folders();

}  // namespace kelvo::app
