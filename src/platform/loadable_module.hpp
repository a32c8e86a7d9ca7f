// Code opened at run time: a shared library loaded by its path, for the
// parts of the program that only some runs need.
#pragma once

#include <filesystem>
#include <string>

namespace kelvo::platform {

// Loads the shared library at path, with the libraries it needs, binds all
// its symbols at once and returns the address of its symbol entry. Symbols
// the library leaves undefined resolve to those the program exports. The
// library stays loaded for the rest of the process. Throws
// std::runtime_error, one line "<path>: <the system's reason>", when the
// file or a library it needs is missing or unusable, when a symbol cannot
// be bound, or when it has no such entry.
void* load_module_entry(const std::filesystem::path& path, const char* entry);

// The text of that error from the system's reason, which may already begin
// with the path (shared by the system adapters).
std::string module_load_error_text(const std::filesystem::path& path, std::string reason);

}  // namespace kelvo::platform
