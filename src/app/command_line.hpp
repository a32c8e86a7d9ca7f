// The batch downloader: reads the command-line words as settings and fetches
// the patch archive of one version ID or of each version ID of a range.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "transfer/hooks.hpp"

namespace kelvo::app {

// A command line that cannot be carried out; the message names the word.
struct CommandLineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The usage text for a program path (its base name is shown).
std::string usage_text(const std::string& program_path);

// Runs the mode over the words (program path first) and returns the exit
// status 0; throws CommandLineError (or platform::UserInterrupt, in a range
// run) for the ends that carry a non-zero status.
int command_line_mode(const std::vector<std::string>& words, const transfer::FetchContext& context);

}  // namespace kelvo::app
