// What the batch downloader is expected to print, and how the tests run it
// against a patch server.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {

// The usage text, with the line break its print adds.
inline const std::string expected_usage =
    "kelvo-patch [live/pts/movies/liveqatest/betatest/cstraining/liveeptest] [ft=] [pv=] [save=] [version=]\n"
    "\n"
    "KELVO Patch Downloader\n"
    "ft - main/client/en_us/de_de/fr_fr\n"
    "pv - XtoY/0toY\n"
    "save - Location to save (use / instead of \\)\n"
    "version - The version ID, you want to download; to download more than one, use startversion-endversion "
    "(like 330-340)\n"
    "\n"
    "Example: kelvo-patch live ft=main pv=xtoy save=d:/temp version=230-233\n";

inline const std::string finished_text = "\nDownload finished!\n\n";
inline const std::string not_found_text = "\nVersion not found!\n\n";
inline const std::string no_connection_text = "\nNo Connection. Please try again!\n";
inline const std::string stopped_text = "\nYou stopped the download!\n";
inline const std::string lost_text = "\nConnection lost. Trying again...\n";
inline const std::string all_finished_text = "\n\nAll downloads finished!\n";

inline std::string start_text(const std::string& message) { return message + "\nPress CTRL+C to stop.\n"; }
inline std::string downloaded_text(const std::string& host, const std::string& url_path) {
    return "\nDownloaded: http://" + host + url_path + "\n\n";
}

// True for a console output whose progress line has shown `current` bytes
// of `total`: a point to stop a run at that left that much on disk.
inline bool progress_shown(const std::string& console, std::uint64_t current, std::uint64_t total) {
    return console.find(" " + std::to_string(current) + " / " + std::to_string(total) + " ") != std::string::npos;
}

// Replaces the error text of every "\nDownload failed: {text}\n" line with
// "{error}", since the words of a failure are the downloader's own.
std::string mask_failure_texts(const std::string& console);

// A range's output over several connections without its progress rows: the
// range's one line is ended by a line break of its own before each
// version's block, so each row from its carriage return through that break
// goes. What is left is the blocks as the plain walk prints them.
std::string without_progress_rows(const std::string& console);

// Runs kelvo-patch with the patch host (and the manifest host) set to host,
// in a working folder of its own, for at most a minute.
RunResult run_cli(const std::string& host, const std::vector<std::string>& words, RunOptions options = {});

}  // namespace kelvo::testing
