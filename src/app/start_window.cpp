/*
 * Locates the window module, loads it at run time and hands control to its entry point, whose
 * result is returned as the status. Failures to locate or load it gain installation advice; errors
 * from the running window mode pass through unchanged.
 */
#include "app/start_window.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/loadable_module.hpp"
#include "platform/program_path.hpp"

namespace kelvo::app {

std::filesystem::path window_module_path() {
    if (const char* named = std::getenv(window_module_variable); named != nullptr && *named != '\0') return named;
    const std::filesystem::path folder = platform::program_folder();
    // The build tree keeps the module beside the executable.
    const std::filesystem::path beside = folder / KELVO_WINDOW_MODULE_NAME;
    // A check that fails counts as absent, so the installed path is used.
    std::error_code ignored;
    if (std::filesystem::exists(beside, ignored)) return beside;
    return (folder / KELVO_MODULE_FROM_PROGRAM / KELVO_WINDOW_MODULE_NAME).lexically_normal();
}

int start_window(const std::vector<std::string>& words, const transfer::Console& console) {
    void* entry = nullptr;
    try {
        entry = platform::load_module_entry(window_module_path(), "kelvo_window_mode");
    } catch (const std::runtime_error& error) {
        throw std::runtime_error(std::string("cannot load the window module ") + error.what() +
                                 "; install the kelvo-patch-window package for the window, or start with arguments for "
                                 "the batch downloader (kelvo-patch --help shows how)");
    }
    // The cast is unchecked: the module's function must keep exactly the signature declared in the
    // header.
    return reinterpret_cast<decltype(&kelvo_window_mode)>(entry)(words, console);
}

}  // namespace kelvo::app
