// What the system allows on an existing file.
#pragma once

#include <filesystem>
#include <system_error>

namespace kelvo::storage {

// Whether the existing file at path may be written, asked without changing
// it and without creating it: empty when it may, else the system's reason
// (in the generic category, so its message is the errno text), e.g. for a
// read-only or missing file.
std::error_code check_writable(const std::filesystem::path& path);

// False when the system says the existing folder may not be written to (no
// right to, or a read-only file system); true otherwise, a missing folder too.
bool folder_may_be_written(const std::filesystem::path& folder);

}  // namespace kelvo::storage
