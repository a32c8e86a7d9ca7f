// The console: messages on standard output, the progress line rewritten in
// place after a carriage return, and one-line error reports on the error
// stream that never land on the progress line's row.
#pragma once

#include <iosfwd>
#include <string_view>

namespace kelvo::platform {

// Writes text to standard output and flushes, so messages and the progress
// line stay in order.
void write_console(std::string_view text);

// Rewrites the unterminated line: "\r" and the text, without a line break.
void rewrite_console_line(std::string_view text);

// Writes "kelvo-patch: error: {text}" as a line on errors, after flushing
// the console and ending a progress line that is still open.
void report_error(std::ostream& errors, std::string_view text);

}  // namespace kelvo::platform
