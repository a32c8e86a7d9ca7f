// The program's entry: transfer clock, start-up cleanup, mode choice.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "actions/data_files.hpp"

namespace kelvo::transfer {
struct EngineOptions;
}

namespace kelvo::app {

// Runs the program with its command line (program path first) and returns
// the exit status. Unexpected errors are reported here, in one line.
int start(const std::vector<std::string>& words);
// The same, with the batch downloader's engine made with these options
// (for a program of the tests, whose commits fail as a full disk's would).
int start(const std::vector<std::string>& words, const transfer::EngineOptions& batch_engine);

// Removes the program's own leftovers from folder: its partial-download
// files, and the archives recorded as fetched by the program. Every other
// entry stays, whatever its name. A folder the program may not write to is
// not looked at. Throws std::runtime_error when the folder cannot be listed
// or a leftover cannot be removed.
void startup_cleanup(const std::filesystem::path& folder);

// The suffixes a leftover may end with, in the order they are tested.
inline constexpr const char* leftover_suffixes[] = {".tmp", ".zip", ".z01", ".patchmanifest", ".solidpkg"};

// The file in a folder that names the archives the program fetched there.
using actions::fetched_record_name;

}  // namespace kelvo::app
