/*
 * Binds a transfer's reports to where they are shown: a console object becomes a set of callbacks,
 * an error closes any open progress line before its text goes out, and a fetch that begins is told
 * to the activity hook.
 */
#include "transfer/hooks.hpp"

#include <filesystem>

namespace kelvo::transfer {

Console stdout_console(platform::StdoutConsole& console) {
    return Console{[&console](std::string_view text) { console.write(text); },
                   [&console](std::string_view text) { console.rewrite_line(text); },
                   [&console] { console.end_open_line(); }, [&console] { return console.columns(); }};
}

void report_error(const Console& console, std::ostream& errors, std::string_view text) {
    // Tested first because calling an empty std::function throws.
    if (console.end_line) console.end_line();
    platform::report_error(errors, text);
}

std::string activity_text(const FetchActivity& activity) {
    std::string text = "Downloading " + activity.file;
    if (activity.count != 0) text += " (" + std::to_string(activity.index) + " of " + std::to_string(activity.count) + ")";
    return text;
}

void FetchContext::tell_fetching(const std::string& path, std::uint64_t index, std::uint64_t count) const {
    // The directories are dropped: "data/v2/a.zip" is told as "a.zip".
    if (activity) activity(FetchActivity{std::filesystem::path(path).filename().string(), index, count});
}

}  // namespace kelvo::transfer
