#include "platform/console.hpp"

#include <cstdio>
#include <iostream>

namespace kelvo::platform {

namespace {
// Whether the last thing on standard output is a progress line still
// waiting for its line break.
bool line_open = false;
}  // namespace

void write_console(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // Messages after a transfer begin with a line break, which ends the progress line.
    if (!text.empty()) line_open = false;
}

void rewrite_console_line(std::string_view text) {
    std::fputc('\r', stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    line_open = true;
}

void report_error(std::ostream& errors, std::string_view text) {
    std::cout.flush();
    if (line_open) write_console("\n");
    std::fflush(stdout);
    errors << "kelvo-patch: error: " << text << std::endl;
}

}  // namespace kelvo::platform
