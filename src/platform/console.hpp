// The console: messages on standard output, the progress line rewritten in
// place after a carriage return, and one-line error reports on the error
// stream that never land on the progress line's row.
#pragma once

#include <iosfwd>
#include <string_view>

namespace kelvo::platform {

// The exit status of a run whose standard output could no longer be
// written: what a shell shows for a program ended by SIGPIPE.
inline constexpr int console_closed_status = 141;

// Standard output as one front end's console. It knows whether its last
// output is a progress line still waiting for its line break.
class StdoutConsole {
public:
    // Writes text and flushes, so messages and the progress line stay in order.
    // A failed write asks for the end of the run (request_run_end with
    // console_closed_status).
    void write(std::string_view text);
    // Rewrites the unterminated line: "\r" and the text, without a line break.
    void rewrite_line(std::string_view text);
    // Ends a progress line that is still open, so what follows has a row of its own.
    void end_open_line();

private:
    bool line_open_ = false;
};

// Writes "kelvo-patch: error: {text}" as a line on errors, after flushing
// standard output. A caller that may have a progress line open ends it first.
void report_error(std::ostream& errors, std::string_view text);

}  // namespace kelvo::platform
