/*
 * Loads the window's data files from one folder, and fills a user's own folder with installed
 * defaults when files are absent there. The absent names are listed once, and that list decides
 * whether to copy, what to copy and whether the save folder is preset. Files already in the user's
 * folder are not replaced by defaults. Loading is a separate step, so a damaged file comes to
 * light there and not during the preparation.
 */
#include "actions/data_files.hpp"

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <string>
#include <system_error>
#include <vector>

#include "formats/data_file_reader.hpp"
#include "storage/display_path.hpp"

namespace kelvo::actions {

namespace fs = std::filesystem;

namespace {

// Looks at the link itself, so a dangling link counts as there. So does a path whose state cannot
// be determined, which keeps a default from being copied over it.
bool is_there(const fs::path& path) {
    std::error_code ignored;
    return fs::symlink_status(path, ignored).type() != fs::file_type::not_found;
}

std::vector<const char*> missing_in(const fs::path& folder) {
    std::vector<const char*> missing;
    for (const char* name : window_data_file_names)
        if (!is_there(folder / name)) missing.push_back(name);
    return missing;
}

std::string quoted_folder(const fs::path& folder) { return "\"" + storage::display_folder(folder) + "\""; }

}  // namespace

// The catalogue is read first, so when it cannot be loaded its error is the one reported and the
// other files are not read.
WindowData load_window_data(const fs::path& working_folder) {
    WindowData data;
    data.catalogue = load_catalogue(working_folder);
    data.preset = read_settings(working_folder);
    data.developer_mode = read_devmode(working_folder);
    return data;
}

std::string window_data_files_text() {
    return std::string("the window's data files (") + catalogue_file_name + ", " + settings_file_name + ", " +
           devmode_file_name + ")";
}

bool has_all_window_data(const fs::path& folder) { return missing_in(folder).empty(); }

namespace {

// "the working folder "W"", then "the program's folder "P"" for the others.
std::string places_text(const std::vector<fs::path>& looked_in) {
    std::string text;
    for (std::size_t i = 0; i < looked_in.size(); ++i) {
        // The caller puts "neither in" ahead of this text, so each folder after the first joins on
        // with "nor".
        text += (i == 0 ? "the working folder " : " nor in the program's folder ") + quoted_folder(looked_in[i]);
    }
    return text;
}

// The copied settings.json with the save folder the user's start gets.
void preset_save_folder(const fs::path& user_folder, const std::string& folder) {
    SavedSelection copied;
    try {
        copied = read_settings(user_folder);
    } catch (const std::runtime_error&) {
        return;  // the start reads it next, and reports it
    }
    // Writes back the values just read and changes only the folder.
    save_selection(copied.channel, copied.patch_variant, copied.file_type, folder, user_folder);
}

}  // namespace

fs::path prepare_user_data(const fs::path& user_folder, const fs::path& installed_defaults,
                           const std::vector<fs::path>& looked_in, const std::string& default_save_folder) {
    // Taken before any copying, because the later test for a copied settings.json needs the state
    // from before.
    const std::vector<const char*> missing = missing_in(user_folder);
    if (missing.empty()) return user_folder;
    bool defaults_there = true;
    // Defaults for all the missing files must exist before the first is copied, so an incomplete
    // set of defaults copies nothing.
    for (const char* name : missing) defaults_there = defaults_there && is_there(installed_defaults / name);
    if (!defaults_there) {
        // With at least one data file present the folder is returned as it stands; the error is
        // for a folder that holds none.
        if (missing.size() < std::size(window_data_file_names)) return user_folder;
        throw std::runtime_error(window_data_files_text() + " are neither in " + places_text(looked_in) +
                                 " nor in " + quoted_folder(user_folder) +
                                 ", and no installed defaults to copy there are in " +
                                 quoted_folder(installed_defaults));
    }
    std::error_code error;
    // A folder that already exists is no error here.
    fs::create_directories(user_folder, error);
    if (error)
        throw std::runtime_error("cannot make the folder " + quoted_folder(user_folder) +
                                 " for the window's data files: " + error.message());
    for (const char* name : missing) {
        try {
            replace_data_file(user_folder / name, formats::read_data_file(installed_defaults / name));
        } catch (const std::exception& problem) {
            // The first failure ends the copying. Files copied before it stay, and the next call
            // counts them as present and goes on with the rest.
            throw std::runtime_error(std::string("cannot copy the default \"") + name + "\" from " +
                                     quoted_folder(installed_defaults) + " to " + quoted_folder(user_folder) + ": " +
                                     problem.what());
        }
    }
    // The string_view makes the search compare text; two plain char pointers would be compared by
    // address.
    const bool settings_copied = std::find(missing.begin(), missing.end(), std::string_view(settings_file_name)) != missing.end();
    // A settings.json the user already had keeps its own save folder; only a fresh copy is preset.
    if (settings_copied && !default_save_folder.empty()) preset_save_folder(user_folder, default_save_folder);
    return user_folder;
}

}  // namespace kelvo::actions
