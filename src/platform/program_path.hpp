// Where the program's own file lies.
#pragma once

#include <filesystem>

namespace kelvo::platform {

// The folder that holds the running executable, symbolic links resolved.
// Throws std::runtime_error when the system cannot tell.
std::filesystem::path program_folder();

}  // namespace kelvo::platform
