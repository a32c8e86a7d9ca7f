// How the fetchers and actions talk to the outside: a console sink, a status
// line, the run's engine and the hosts. The command-line mode, the window and
// the tests each fill these in their own way.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>

#include "addressing/addresses.hpp"
#include "platform/console.hpp"
#include "transfer/engine.hpp"

namespace kelvo::transfer {

struct ConnectionShare;  // transfer/connection_share.hpp

struct Console {
    std::function<void(std::string_view)> write;
    // Rewrites the progress line in place; empty: the console shows no progress.
    std::function<void(std::string_view)> rewrite_line;
    // Ends a progress line still open; empty where there is none.
    std::function<void()> end_line;

    // Prints text as a line (a line break follows).
    void line(std::string_view text) const {
        write(text);
        write("\n");
    }
};

// Standard output through one console object that the caller keeps alive
// as long as the returned hooks are used.
Console stdout_console(platform::StdoutConsole& console);

// "kelvo-patch: error: {text}" on errors, on a row of its own after a
// progress line that the console still has open.
void report_error(const Console& console, std::ostream& errors, std::string_view text);

// Replaces the status line's whole text; empty where there is no window.
using StatusLine = std::function<void(const std::string&)>;

// One transfer's progress as its console line shows it, for a display of
// its own.
struct ProgressFigures {
    std::int64_t percent = 0;
    std::int64_t current = 0;
    std::int64_t total = 0;  // 0 when the server announced no length
    std::string rate;        // megabytes a second as the line prints it: "0", "1.25"
};

// Called from the thread that runs the transfer, each time its progress line
// is drawn; empty where nothing but the console shows progress.
using ProgressHook = std::function<void(const ProgressFigures&)>;

// What the batch downloader's optional words ask of an archive fetch; the
// defaults are the plain walk.
struct ArchiveOptions {
    bool verify = false;  // check every member's data once the walk has ended
    int jobs = 1;         // volumes fetched over this many connections at once
    // Bytes a second for every connection of the downloader together; 0: no cap.
    std::uint64_t rate = 0;
};

struct FetchContext {
    Console console;
    StatusLine status;
    Engine& engine;
    addressing::Hosts hosts;
    // The pause before a volume is tried again; Ctrl+C or the engine's stop
    // during it throws platform::UserInterrupt (Engine::wait).
    std::function<void(std::chrono::milliseconds)> wait;
    ProgressHook progress{};
    ArchiveOptions archive{};
    // The archive's share of a range's connections (a range over several
    // connections); null: its requests run at once and it draws its own line.
    const ConnectionShare* share = nullptr;

    void set_status(const std::string& text) const {
        if (status) status(text);
    }
};

}  // namespace kelvo::transfer
