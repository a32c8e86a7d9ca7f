// What a main window runs, whatever toolkit builds it: the four action
// buttons' commands, and the hooks through which an action reaches the window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "actions/actions.hpp"
#include "transfer/engine.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::window {

// Reports an error that escaped a button's operation, in one line.
using ErrorReport = std::function<void(const std::string&)>;

// What an action button runs, on the action's thread, with the action's engine.
using ActionCommand = std::function<void(transfer::Engine&)>;

// What the four action buttons run.
struct WindowCommands {
    ActionCommand download_files;
    ActionCommand download_manifest;
    ActionCommand download_solidpkg;
    ActionCommand check_date;
    // Empty: the report goes to the error stream as it is.
    ErrorReport report_error;
    // Makes the engine of one action, at its press; empty: one with the
    // default options.
    std::function<std::unique_ptr<transfer::Engine>()> make_engine;
};

// Runs operation; an error escaping it is reported in one line through
// report (on the error stream when report is empty) instead of reaching
// the toolkit's event loop, which would end the program: the window stays.
void guarded(const std::function<void()>& operation, const ErrorReport& report);

// The engine of one press: commands.make_engine's, or one with the default
// options; null, with the error reported as guarded reports it, when it
// cannot be made.
std::unique_ptr<transfer::Engine> engine_for_press(const WindowCommands& commands);

// The window's side of an action, called from the action's thread: the
// selection of the press, the status line, the progress strip and what is
// fetched now.
struct WindowHooks {
    std::function<actions::Selection()> read_selection;
    transfer::StatusLine set_status;
    transfer::ProgressHook show_progress;
    transfer::ActivityHook show_activity;
};

}  // namespace kelvo::window
