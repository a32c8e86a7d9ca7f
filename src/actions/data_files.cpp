#include "actions/data_files.hpp"

namespace kelvo::actions {

WindowData load_window_data(const std::filesystem::path& working_folder) {
    WindowData data;
    data.catalogue = load_catalogue(working_folder);
    data.preset = read_settings(working_folder);
    data.developer_mode = read_devmode(working_folder);
    return data;
}

}  // namespace kelvo::actions
