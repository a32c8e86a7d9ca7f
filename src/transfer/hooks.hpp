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
#include "transfer/failure_note.hpp"

namespace kelvo::transfer {

struct ConnectionShare;  // transfer/connection_share.hpp

struct Console {
    std::function<void(std::string_view)> write;
    // Rewrites the progress line in place; empty: the console shows no progress.
    std::function<void(std::string_view)> rewrite_line;
    // Ends a progress line still open; empty where there is none.
    std::function<void()> end_line;
    // The console's width in columns for the progress line, 0 where it is
    // not known; empty: not known.
    std::function<int()> columns{};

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

// What a transfer is about to fetch, for a display of its own: the file's
// name and, for a volume of an archive, its number k of the archive's N
// volumes (both 0 for a file on its own, and for the archive's ".zip",
// whose end record tells N only once it is read).
struct FetchActivity {
    std::string file;
    std::uint64_t index = 0;
    std::uint64_t count = 0;
};

// "Downloading {file} ({k} of {N})", or "Downloading {file}" without a count.
std::string activity_text(const FetchActivity& activity);

// Called from the thread that runs the transfer as each file's fetch
// begins (once, whatever attempts it takes; never for a file that is
// there); empty where nothing shows it.
using ActivityHook = std::function<void(const FetchActivity&)>;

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
    ActivityHook activity{};
    // Told why a fetch did not complete; empty where no one keeps it.
    FailureHook failure{};
    // The archive's share of a range's connections (a range over several
    // connections); null: its requests run at once and it draws its own line.
    const ConnectionShare* share = nullptr;

    void set_status(const std::string& text) const {
        if (status) status(text);
    }
    void note_failure(FailureKind kind, std::string where, std::string cause) const {
        if (failure) failure({kind, std::move(where), std::move(cause)});
    }
    // Tells the activity hook, when there is one, that the file at `path`
    // (its name is what is told) is fetched now.
    void tell_fetching(const std::string& path, std::uint64_t index = 0, std::uint64_t count = 0) const;
};

}  // namespace kelvo::transfer
