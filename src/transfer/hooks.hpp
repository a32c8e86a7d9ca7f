// How the fetchers and actions talk to the outside: a console sink, a status
// line, the downloader and the hosts. The command-line mode, the window and
// the tests each fill these in their own way.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "addressing/addresses.hpp"
#include "platform/http_downloader.hpp"

namespace kelvo::transfer {

struct Console {
    std::function<void(std::string_view)> write;
    // Prints text as a line (a line break follows).
    void line(std::string_view text) const {
        write(text);
        write("\n");
    }
};

// Writes to standard output and flushes, so lines and the progress line
// stay in order.
Console stdout_console();

// Replaces the status line's whole text; empty where there is no window.
using StatusLine = std::function<void(const std::string&)>;

struct FetchContext {
    Console console;
    StatusLine status;
    platform::HttpDownloader& http;
    addressing::Hosts hosts;
    // The pause before a volume is tried again; Ctrl+C during it throws
    // platform::UserInterrupt.
    std::function<void(std::chrono::milliseconds)> wait;

    void set_status(const std::string& text) const {
        if (status) status(text);
    }
};

}  // namespace kelvo::transfer
