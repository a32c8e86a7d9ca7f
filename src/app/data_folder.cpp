#include "app/data_folder.hpp"

#include <stdexcept>
#include <string>

#include "actions/data_files.hpp"
#include "platform/program_path.hpp"
#include "platform/user_folder.hpp"
#include "storage/display_path.hpp"

namespace kelvo::app {

std::filesystem::path installed_data_folder() {
    return (platform::program_folder() / KELVO_DATA_FROM_PROGRAM).lexically_normal();
}

std::filesystem::path user_data_folder() { return platform::user_config_folder() / data_folder_name; }

std::filesystem::path window_data_folder() {
    const std::filesystem::path working(".");
    if (actions::has_window_data(working)) return working;
    std::filesystem::path user;
    try {
        user = user_data_folder();
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(actions::window_data_files_text() + " are not in the working folder \"" +
                                 storage::display_folder(working) +
                                 "\", and there is no user's folder to keep them in: " + error.what());
    }
    return actions::prepare_user_data(user, installed_data_folder(), working);
}

}  // namespace kelvo::app
