// The two small JSON files of the working folder: settings.json, which keeps
// the last selection (written by the window's actions, read at window
// start), and devmode.json, which only the user edits and which decides
// whether the test-environment channels are offered.
#pragma once

#include <filesystem>
#include <string>

namespace kelvo::actions {

inline constexpr const char* settings_file_name = "settings.json";
inline constexpr const char* devmode_file_name = "devmode.json";

struct SavedSelection {
    std::string channel, patch_variant, file_type, folder;
};

// Writes settings.json (temp file + rename) for the channels PTS, Live, movies; does nothing for others.
// "lang" only when file_type is one of the five. Throws std::runtime_error on a write failure (old file intact).
void save_selection(const std::string& channel, const std::string& patch_variant, const std::string& file_type,
                    const std::string& folder, const std::filesystem::path& working_folder = ".");

// Throws std::runtime_error with a readable one-line message (naming the
// file, the folder and what is wrong) for a file that is missing, unreadable
// or not valid JSON, and for a member that is missing, of the wrong shape or
// without a known value.
SavedSelection read_settings(const std::filesystem::path& working_folder = ".");

// On exactly when the "name" of the last "devmode" entry is the text "true".
// Throws std::runtime_error as read_settings does.
bool read_devmode(const std::filesystem::path& working_folder = ".");

}  // namespace kelvo::actions
