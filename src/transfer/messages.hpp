// The console and status texts that more than one place prints: the
// fetchers, the verify step, the parallel walk and the window's actions say
// them alike, so each stands here once. Texts that one place alone prints
// stay beside it.
#pragma once

#include <string>
#include <string_view>

namespace kelvo::transfer {

// Console, after a transfer the user ended with Ctrl+C or the Stop button.
inline constexpr const char* stopped_line = "\nYou stopped the download!";
// The end of every start message.
inline constexpr const char* press_ctrl_c = "\nPress CTRL+C to stop.";
// Console and status line: a selection that names no product (movies with
// main or client).
inline constexpr const char* select_a_language = "Please select a language!";
// Status line; the console lines around it differ in their line breaks.
inline constexpr const char* version_not_found = "Version not found!";
inline constexpr const char* download_finished = "Download finished!";
inline constexpr const char* no_connection_status = "No connection.\nPlease try again!";
// The console's word for a lost connection differs: the walk's ".zip" has
// always printed "No Connection", a single file "No connection".
inline constexpr const char* no_connection_archive_line = "\nNo Connection. Please try again!";
inline constexpr const char* no_connection_file_line = "\nNo connection. Please try again!";
// Status line: the refusals of the actions for an empty field.
inline constexpr const char* ask_for_version_to_download = "Please enter the version number,\nyou want to download!";
inline constexpr const char* ask_for_location = "Please enter the location,\nwhere you want to save the files!";

// Console, once a file of this address stands fetched: "\nDownloaded: {address}\n".
inline std::string downloaded_line(std::string_view address) {
    std::string text = "\nDownloaded: ";
    text += address;
    text += '\n';
    return text;
}

}  // namespace kelvo::transfer
