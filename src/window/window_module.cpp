// The window module's entry point, which the start looks up once it has
// loaded the module.
#include "app/start_window.hpp"
#include "window/window_mode.hpp"

extern "C" int kelvo_window_mode(const std::vector<std::string>& words, const kelvo::transfer::Console& console) {
    return kelvo::window::window_mode(words, console);
}
