// The window mode: the start sequence that runs when the program has no
// arguments. Each system's toolkit has a half of its own
// (window_mode_posix.cpp: Qt; window_mode_windows.cpp: Win32); what comes
// before any window and how the buttons reach the actions is shared.
#pragma once

#include <string>
#include <vector>

#include "actions/data_files.hpp"
#include "addressing/addresses.hpp"
#include "app/data_folder.hpp"
#include "transfer/hooks.hpp"
#include "window/window_commands.hpp"

namespace kelvo::window {

// Loads the version catalogue, then reads the settings file and the
// developer-mode file, all from the one folder app::window_folders() names,
// in that order (and clears the date check's leftovers out of the user's
// cache folder when the check keeps its archives there); opens the
// main window preset from them and runs its event loop until the window is
// closed, then returns 0 (or the status of a run end that closed it, see
// main_window_*.hpp). The buttons' actions run on a worker thread; a close
// during one stops it and waits for its end. words is the command line
// (program path first), handed to the toolkit. Errors before the window
// opens, no display named among them, pass to the caller as
// std::runtime_error with a one-line message. On X11 and Wayland a display
// that cannot be reached ends the process at once with one such line on
// stderr and status 1: the toolkit gives no way back. Messages and progress
// go to console.
int window_mode(const std::vector<std::string>& words, const transfer::Console& console);

// What the window mode knows before any window exists.
struct WindowStart {
    app::WindowFolders folders;
    actions::WindowData data;
    addressing::Hosts hosts;
};

// The start's steps before the toolkit: the data files read, the date
// check's folder cleaned, the hosts taken from the environment. Throws
// std::runtime_error with a one-line message, as window_mode says.
WindowStart prepare_window_start(const transfer::Console& console);

// The four buttons' commands as the program wires them: each press runs
// its action through actions::run_action with the press's engine, the
// window's hooks, the catalogue and the folders of `start`; errors are
// reported on the console's error stream. `start` and `console` must
// outlive the commands; the hooks are called on the action's thread.
WindowCommands window_commands(const WindowStart& start, const transfer::Console& console, WindowHooks hooks);

// The hooks of a window that is made after its commands: each reaches the
// window `window` points to when it is called (either toolkit's MainWindow).
template <typename Window>
WindowHooks hooks_of(Window* const& window) {
    return WindowHooks{[&window] { return window->read_selection(); },
                       [&window](const std::string& text) { window->set_status(text); },
                       [&window](const transfer::ProgressFigures& figures) { window->show_progress(figures); },
                       [&window](const transfer::FetchActivity& activity) { window->show_activity(activity); }};
}

}  // namespace kelvo::window
