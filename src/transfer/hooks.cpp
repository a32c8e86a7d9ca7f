#include "transfer/hooks.hpp"

namespace kelvo::transfer {

Console stdout_console(platform::StdoutConsole& console) {
    return Console{[&console](std::string_view text) { console.write(text); },
                   [&console](std::string_view text) { console.rewrite_line(text); },
                   [&console] { console.end_open_line(); }, [&console] { return console.columns(); }};
}

void report_error(const Console& console, std::ostream& errors, std::string_view text) {
    if (console.end_line) console.end_line();
    platform::report_error(errors, text);
}

}  // namespace kelvo::transfer
