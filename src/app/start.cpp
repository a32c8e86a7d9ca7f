#include "app/start.hpp"

#include <exception>
#include <iostream>

#include "app/command_line.hpp"
#include "app/start_window.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/program_path.hpp"
#include "transfer/engine.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::app {

namespace {

int run(const std::vector<std::string>& words, const transfer::Console& console,
        const transfer::EngineOptions& batch_engine) {
    // Answered before anything is read or cleaned up.
    if (asks_for_version(words)) {
        console.line(version_line());
        return 0;
    }
    platform::install_interrupt_handler();
    startup_cleanup(platform::program_folder());
    // Before the hosts are read, so a host variable that cannot be used does not hide it.
    if (asks_for_help(words)) {
        console.line(help_text(words.front()));
        platform::throw_if_run_ends();
        return 0;
    }
    if (words.size() > 1) return command_line_mode(words, console, batch_engine);
    console.write("KELVO Patch Downloader\n\n");
    // While the window is idle, Ctrl+C ends the program as in any console program.
    platform::set_interrupt_armed(false);
    return start_window(words, console);
}

}  // namespace

int start(const std::vector<std::string>& words) {
    const transfer::EngineOptions options;
    return start(words, options);
}

int start(const std::vector<std::string>& words, const transfer::EngineOptions& batch_engine) {
    platform::StdoutConsole stdout_console;
    const transfer::Console console = transfer::stdout_console(stdout_console);
    const auto report = [&console](const char* text) { transfer::report_error(console, std::cerr, text); };
    try {
        return run(words, console, batch_engine);
    } catch (const platform::RunEnd& end) {
        report(end.what());
        return end.status;
    } catch (const platform::UserInterrupt& interrupt) {
        // A signal that ends the run may show here as the interrupt it raised.
        if (const int status = platform::run_end_status(); status != 0) {
            report(platform::RunEnd(status).what());
            return status;
        }
        report(interrupt.what());
        return exit_status_of(transfer::ArchiveOutcome::stopped);
    } catch (const std::exception& error) {
        report(error.what());
        return 1;
    } catch (...) {
        report("an unknown error ended the program");
        return 1;
    }
}

}  // namespace kelvo::app
