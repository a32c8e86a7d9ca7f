// ".kelvo-fetched": the record of the archives the date check fetched.
#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "actions/data_files.hpp"
#include "storage/display_path.hpp"
#include "storage/file_problems.hpp"

namespace kelvo::actions {

std::set<std::string> read_fetched_record(const std::filesystem::path& folder) {
    std::set<std::string> names;
    std::ifstream record(folder / fetched_record_name, std::ios::binary);
    for (std::string line; std::getline(record, line);) {
        // A record written by a text-mode stream elsewhere ends its lines in "\r\n".
        if (line.ends_with('\r')) line.pop_back();
        if (!line.empty()) names.insert(line);
    }
    return names;
}

void write_fetched_record(const std::filesystem::path& folder, const std::set<std::string>& names) {
    const auto path = folder / fetched_record_name;
    if (names.empty()) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
        return;
    }
    // Binary: the same "\n" lines on every system, so a folder shared
    // between systems reads back the same names.
    std::ofstream record(path, std::ios::trunc | std::ios::binary);
    for (const auto& name : names) record << name << '\n';
}

void record_fetched(const std::filesystem::path& folder, const std::string& file_name) {
    errno = 0;
    std::ofstream record(folder / fetched_record_name, std::ios::app | std::ios::binary);
    if (record) record << file_name << '\n' << std::flush;
    if (!record) {
        const int error = errno;
        throw std::runtime_error("cannot record the fetched file " + file_name + " in " +
                                 storage::display_folder(folder) + "/" + fetched_record_name + ": " +
                                 storage::system_error_text(error, "write failed"));
    }
}

}  // namespace kelvo::actions
