#include "app/start_window.hpp"

#include <cstdlib>
#include <stdexcept>

#include "platform/loadable_module.hpp"
#include "platform/program_path.hpp"

namespace kelvo::app {

std::filesystem::path window_module_path() {
    if (const char* named = std::getenv(window_module_variable); named != nullptr && *named != '\0') return named;
    return platform::program_folder() / KELVO_WINDOW_MODULE_NAME;
}

int start_window(const std::vector<std::string>& words, const transfer::Console& console) {
    void* entry = nullptr;
    try {
        entry = platform::load_module_entry(window_module_path(), "kelvo_window_mode");
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("cannot load the window module ") + error.what() +
                                 "; start with arguments for the batch downloader (kelvo-patch --help shows how)");
    }
    return reinterpret_cast<decltype(&kelvo_window_mode)>(entry)(words, console);
}

}  // namespace kelvo::app
