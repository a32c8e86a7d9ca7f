#include "platform/console.hpp"

#include <cstdio>
#include <iostream>

namespace kelvo::platform {

void StdoutConsole::write(std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    // Messages after a transfer begin with a line break, which ends the progress line.
    if (!text.empty()) line_open_ = false;
}

void StdoutConsole::rewrite_line(std::string_view text) {
    std::fputc('\r', stdout);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
    line_open_ = true;
}

void StdoutConsole::end_open_line() {
    if (line_open_) write("\n");
}

void report_error(std::ostream& errors, std::string_view text) {
    std::cout.flush();
    std::fflush(stdout);
    errors << "kelvo-patch: error: " << text << std::endl;
}

}  // namespace kelvo::platform
