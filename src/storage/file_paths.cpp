/*
 * Cuts a path in two at its last separator.
 */
#include "storage/file_paths.hpp"

#include "platform/path_text.hpp"

namespace kelvo::storage {

PathParts split_path(const std::string& path) {
    const auto slash = path.find_last_of(platform::path_separators);
    if (slash == std::string::npos) return {".", path};
    // The root keeps its slash: "/a" gives "/" and "a", "x/a" gives "x" and "a".
    return {slash == 0 ? std::string("/") : path.substr(0, slash), path.substr(slash + 1)};
}

}  // namespace kelvo::storage
