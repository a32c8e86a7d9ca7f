/*
 * Chooses the folders for a run by trying places in a fixed order and stopping at the first that
 * holds the complete data set. The per-user folders are looked up only once the working folder has
 * failed that test. Failing to find the cache folder is tolerated, while failing to find the
 * settings folder ends the search with an error.
 */
#include "app/data_folder.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include "actions/data_files.hpp"
#include "platform/program_path.hpp"
#include "platform/user_folder.hpp"
#include "storage/display_path.hpp"

namespace kelvo::app {

namespace fs = std::filesystem;

fs::path installed_data_folder() {
    // Folds ".." by text alone, without touching the disk: "/usr/bin" with "../share/kelvo-patch"
    // gives "/usr/share/kelvo-patch".
    return (platform::program_folder() / KELVO_DATA_FROM_PROGRAM).lexically_normal();
}

fs::path user_data_folder() { return platform::user_config_folder() / data_folder_name; }

fs::path user_cache_data_folder() { return platform::user_cache_folder() / data_folder_name; }

namespace {

// The user's download folder as the settings file keeps it; empty when
// none can be told.
std::string default_save_folder() {
    try {
        return platform::user_download_folder().generic_string();
    } catch (const std::runtime_error&) {
        return {};
    }
}

fs::path date_check_folder(const fs::path& working) {
    try {
        return user_cache_data_folder();
    } catch (const std::runtime_error&) {
        return working;
    }
}

}  // namespace

WindowFolders window_folders(const WindowPlaces& places) {
    if (actions::has_all_window_data(places.working)) return {places.working, places.working};
    // Collects each folder that failed the test, in order, for prepare_user_data.
    std::vector<fs::path> looked_in{places.working};
    if (!places.program.empty()) {
        if (actions::has_all_window_data(places.program)) return {places.program, date_check_folder(places.working)};
        looked_in.push_back(places.program);
    }
    fs::path user;
    try {
        user = user_data_folder();
    } catch (const std::runtime_error& error) {
        // Only the folder lookup is reworded here; errors from prepare_user_data below pass on
        // unchanged.
        throw std::runtime_error(actions::window_data_files_text() + " are not in the working folder \"" +
                                 storage::display_folder(places.working) +
                                 "\", and there is no user's folder to keep them in: " + error.what());
    }
    return {actions::prepare_user_data(user, places.installed_defaults, looked_in, default_save_folder()),
            date_check_folder(places.working)};
}

WindowFolders window_folders() {
    const fs::path program = platform::program_folder();
    return window_folders(WindowPlaces{".", program, installed_data_folder()});
}

}  // namespace kelvo::app
