// The data files of a folder, read and written here and nowhere else:
// patches.xml (the version catalogue, read at window start), settings.json
// (the last selection: written by the window's actions, read at window
// start), devmode.json (only the user edits it; it decides whether the
// test-environment channels are offered) and ".kelvo-fetched", the record of
// the archives the date check fetched into a folder.
#pragma once

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "addressing/catalogue.hpp"

namespace kelvo::actions {

inline constexpr const char* catalogue_file_name = "patches.xml";
inline constexpr const char* settings_file_name = "settings.json";
inline constexpr const char* devmode_file_name = "devmode.json";
// One file name a line. The start-up cleanup removes only what is recorded
// there, so the user's own archives of the same suffixes stay.
inline constexpr const char* fetched_record_name = ".kelvo-fetched";

// Reads "{folder}/patches.xml": every element named "patch", at any depth
// and the root too, is one record, in document order. Throws
// std::runtime_error whose message names the file, the folder searched and
// what was wrong (missing, unreadable, not well-formed at line N: ..., the
// `patch` element at line N lacks the attribute "date").
addressing::Catalogue load_catalogue(const std::filesystem::path& folder = ".");

struct SavedSelection {
    std::string channel, patch_variant, file_type, folder;
};

// Writes settings.json (temp file + rename) for the channels whose selection
// is saved (PTS, Live, movies); does nothing for others. "lang" only when
// file_type is a known file type. Throws std::runtime_error on a write
// failure (old file intact).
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

// What the window starts from, read in this order, so that a broken
// catalogue is reported before the settings files.
struct WindowData {
    addressing::Catalogue catalogue;
    SavedSelection preset;
    bool developer_mode = false;
};
WindowData load_window_data(const std::filesystem::path& working_folder = ".");

// The three files the window starts from, in the order they are read.
inline constexpr const char* window_data_file_names[] = {catalogue_file_name, settings_file_name, devmode_file_name};

// "the window's data files (patches.xml, settings.json, devmode.json)", as
// the start-up errors name them.
std::string window_data_files_text();

// Whether folder holds all three (a broken one counts).
bool has_all_window_data(const std::filesystem::path& folder);

// The user's own folder for the three files, for a start where no folder
// looked in before has all of them (a program started from a desktop menu,
// in the home folder): the files the user folder lacks are copied there
// from the installed defaults (made on the first start, folders included),
// and it is returned. A settings.json copied so gets default_save_folder as
// its save folder, when that is not empty. When the user folder has none
// and the defaults are not all there either, throws std::runtime_error with
// a one-line message naming the folders looked in before (the working
// folder first), the user folder and where the defaults were looked for; a
// copy that fails throws one naming the file and the reason. A user folder
// that keeps some of its files is returned as it is when the defaults are
// missing, so the file it lacks is reported as at any start.
std::filesystem::path prepare_user_data(const std::filesystem::path& user_folder,
                                        const std::filesystem::path& installed_defaults,
                                        const std::vector<std::filesystem::path>& looked_in = {"."},
                                        const std::string& default_save_folder = {});

// Writes content to path through a partial file and a rename, so the file
// holds either its old content or the new one; keeps a read-only file as it
// is. Throws std::runtime_error with the reason.
void replace_data_file(const std::filesystem::path& path, const std::string& content);

// The names in folder's record; empty when there is none or it cannot be read.
std::set<std::string> read_fetched_record(const std::filesystem::path& folder);
// Replaces the record with these names; removes it when there are none.
// Best effort: a record that cannot be rewritten keeps its old names.
void write_fetched_record(const std::filesystem::path& folder, const std::set<std::string>& names);
// Appends the name to the record in folder. Throws std::runtime_error when
// the record cannot be written.
void record_fetched(const std::filesystem::path& folder, const std::string& file_name);

}  // namespace kelvo::actions
