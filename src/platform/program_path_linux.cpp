// The program's own path on Linux: the /proc/self/exe link.
#include "platform/program_path.hpp"

#include <stdexcept>
#include <system_error>

namespace kelvo::platform {

std::filesystem::path program_folder() {
    std::error_code error;
    const auto exe = std::filesystem::canonical("/proc/self/exe", error);
    if (error) throw std::runtime_error("cannot find the program's own path: " + error.message());
    return exe.parent_path();
}

}  // namespace kelvo::platform
