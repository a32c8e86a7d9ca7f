// The window mode: the start sequence that runs when the program has no
// arguments.
#pragma once

#include <string>
#include <vector>

#include "transfer/hooks.hpp"

namespace kelvo::window {

// Loads the version catalogue, then reads the settings file and the
// developer-mode file, all from the one folder app::window_folders() names,
// in that order (and clears the date check's leftovers out of the user's
// cache folder when the check keeps its archives there); opens the
// main window preset from them and runs its event loop until the window is
// closed, then returns 0. The buttons' actions run on a worker thread (see
// main_window.hpp); a close during one stops it and waits for its end. words is the command line (program path first),
// handed to the toolkit. Errors before the window opens, no display named
// among them, pass to the caller as std::runtime_error with a one-line
// message. A display that cannot be reached ends the process at once with
// one such line on stderr and status 1: the toolkit gives no way back.
// Messages and progress go to console.
int window_mode(const std::vector<std::string>& words, const transfer::Console& console);

}  // namespace kelvo::window
