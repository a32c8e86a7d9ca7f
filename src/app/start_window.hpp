// How the start reaches the window mode: the window's code lives in a module
// of its own, loaded only here, so that a batch run never maps the toolkit
// and runs where it is not installed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "transfer/hooks.hpp"

// The module's entry point: the window mode (see app/window_mode.hpp),
// under a name the start can look up.
extern "C" int kelvo_window_mode(const std::vector<std::string>& words, const kelvo::transfer::Console& console);

namespace kelvo::app {

// When set and not empty, names the window module's file in place of the
// usual one (for tests, and for a module kept elsewhere).
inline constexpr const char* window_module_variable = "KELVO_PATCH_WINDOW_MODULE";

// The window module's file: the variable's value when set, else the module
// next to the executable when it is there (the build tree), else the one in
// the installed library folder ({libdir}/kelvo-patch), found by its path
// relative to the executable's folder, so that a tree installed under any
// prefix, or a package unpacked anywhere, finds its own module.
// Throws std::runtime_error when the program's own folder cannot be told.
std::filesystem::path window_module_path();

// Loads the window module and runs its window mode with the same contract.
// A module that cannot be loaded (absent, or a library it needs, the
// toolkit's among them, missing) is a std::runtime_error with a one-line
// message naming the module, the reason and the package that holds the
// module (kelvo-patch-window, apart from the batch downloader's).
int start_window(const std::vector<std::string>& words, const transfer::Console& console);

}  // namespace kelvo::app
