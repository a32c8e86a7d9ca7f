/*
 * Runs the command-line program against a test's host and strips from its console output what
 * differs between runs.
 */
#include "support/cli.hpp"

namespace kelvo::testing {

std::string mask_failure_texts(const std::string& console) {
    static const std::string head = "\nDownload failed: ";
    std::string result;
    std::size_t from = 0;
    for (;;) {
        const std::size_t at = console.find(head, from);
        if (at == std::string::npos) break;
        const std::size_t text = at + head.size();
        const std::size_t end = console.find('\n', text);
        result += console.substr(from, text - from) + "{error}";
        if (end == std::string::npos) return result;
        // The newline is left unread because the next head begins with one; two failure lines in a
        // row are thus both masked.
        from = end;
    }
    return result + console.substr(from);
}

// Drops each stretch from a carriage return through the next newline: "a\rb\nc" becomes "ac". A
// row without a newline is dropped to the end.
std::string without_progress_rows(const std::string& console) {
    std::string result;
    std::size_t from = 0;
    for (;;) {
        const std::size_t row = console.find('\r', from);
        if (row == std::string::npos) return result + console.substr(from);
        result += console.substr(from, row - from);
        const std::size_t end = console.find('\n', row);
        if (end == std::string::npos) return result;
        from = end + 1;
    }
}

RunResult run_cli(const std::string& host, const std::vector<std::string>& words, RunOptions options) {
    options.environment.emplace_back("KELVO_PATCH_HOST", host);
    options.environment.emplace_back("KELVO_MANIFEST_HOST", host);
    // Declared out here so that it outlives the run.
    TempDir working("kelvo-work");
    if (options.working_folder.empty()) options.working_folder = working.path();
    return run_kelvo_patch(words, options);
}

}  // namespace kelvo::testing
