/*
 * Writes an error line once earlier standard output is flushed.
 */
#include "platform/error_report.hpp"

#include <cstdio>
#include <iostream>

namespace kelvo::platform {

void report_error(std::ostream& errors, std::string_view text) {
    // cout may pass its text into stdout's buffer, so it goes first.
    std::cout.flush();
    std::fflush(stdout);
    errors << "kelvo-patch: error: " << text << std::endl;
}

}  // namespace kelvo::platform
