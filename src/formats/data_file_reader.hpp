// Reading one of the program's small data files whole, bounded: a file that
// is not a regular file (a folder, a device, a pipe) or is larger than the
// limit is refused before it is read, so no data file can hold the start.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kelvo::formats {

// Far more than any data file of the program needs.
inline constexpr std::uintmax_t longest_data_file = 16 * 1024 * 1024;

// Why a data file cannot be read, in the words of file_problems.hpp, e.g.
// "the file is missing", "cannot be read: it is not a regular file",
// "cannot be read: it is larger than 16 MiB", "cannot be opened: ...".
struct DataFileProblem : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The whole content of the file at path (links followed), at most `limit`
// bytes. Throws DataFileProblem.
std::string read_data_file(const std::filesystem::path& path, std::uintmax_t limit = longest_data_file);

}  // namespace kelvo::formats
