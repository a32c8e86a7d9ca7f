#include "app/window_mode.hpp"

#include <iostream>

#include "actions/settings.hpp"
#include "addressing/catalogue.hpp"

namespace kelvo::app {

int window_mode() {
    // The order matters: a broken catalogue is reported before the settings files.
    const addressing::Catalogue catalogue = addressing::load_catalogue(".");
    const actions::SavedSelection selection = actions::read_settings(".");
    const bool developer_mode = actions::read_devmode(".");
    (void)catalogue;
    (void)selection;
    (void)developer_mode;
    std::cerr << "kelvo-patch: the window mode is not built yet; start the program with arguments for the batch "
                 "downloader (kelvo-patch --help shows how)."
              << std::endl;
    return 2;
}

}  // namespace kelvo::app
