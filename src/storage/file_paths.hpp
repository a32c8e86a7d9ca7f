// The folder and the name in a file's path, as the program writes its paths
// ("/" between the segments; on Windows "\\" as well). Pure text: nothing is
// looked up on disk.
#pragma once

#include <string>

namespace kelvo::storage {

struct PathParts {
    std::string folder;  // before the last separator; "." when there is none, "/" for a file in the root
    std::string name;    // after it
};

PathParts split_path(const std::string& path);

inline std::string folder_of(const std::string& path) { return split_path(path).folder; }
inline std::string file_name_of(const std::string& path) { return split_path(path).name; }

}  // namespace kelvo::storage
