// The one form of an error report: a single line on the error stream.
#pragma once

#include <iosfwd>
#include <string_view>

namespace kelvo::platform {

// Writes "kelvo-patch: error: {text}" as a line, after flushing what the
// console printed so far, so the report stands after it.
void report_error(std::ostream& errors, std::string_view text);

}  // namespace kelvo::platform
