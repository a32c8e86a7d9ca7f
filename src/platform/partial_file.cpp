// The partial file's name pattern; the same on every system. Creating and
// writing the file is in the system's own file.
#include "platform/partial_file.hpp"

namespace kelvo::platform {

bool is_partial_file_name(const std::string& name) {
    const std::string suffix = partial_file_suffix;
    return name.size() > suffix.size() && name.front() == '.' &&
           name.find(partial_file_marker) != std::string::npos &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace kelvo::platform
