// The window mode: the start sequence that runs when the program has no
// arguments.
#pragma once

namespace kelvo::app {

// Loads the version catalogue, then reads the settings file and the
// developer-mode file, all from the working folder, in that order. Errors
// pass to the caller as std::runtime_error with a one-line message. The
// window itself is not built yet: it then says so on stderr and returns 2.
int window_mode();

}  // namespace kelvo::app
