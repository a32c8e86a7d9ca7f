/*
 * Runs a press's operations so that an exception ends in a one-line report, and builds the press's
 * engine under that same guard.
 */
#include "window/window_commands.hpp"

#include <exception>
#include <iostream>

#include "platform/console.hpp"

namespace kelvo::window {

void guarded(const std::function<void()>& operation, const ErrorReport& report) {
    const auto say = [&report](const char* text) {
        if (report) report(text);
        else platform::report_error(std::cerr, text);
    };
    try {
        operation();
    } catch (const std::exception& error) {
        say(error.what());
    } catch (...) {
        say("an unknown error ended the operation");
    }
}

std::unique_ptr<transfer::Engine> engine_for_press(const WindowCommands& commands) {
    std::unique_ptr<transfer::Engine> engine;
    // A throw skips the assignment, so engine stays null and the caller must check it before
    // running a command.
    guarded([&] { engine = commands.make_engine ? commands.make_engine() : std::make_unique<transfer::Engine>(); },
            commands.report_error);
    return engine;
}

}  // namespace kelvo::window
