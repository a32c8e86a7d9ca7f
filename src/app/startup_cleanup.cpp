#include <set>
#include <stdexcept>
#include <string>
#include <system_error>

#include "app/start.hpp"
#include "platform/path_text.hpp"
#include "storage/file_access.hpp"
#include "storage/partial_file.hpp"

namespace kelvo::app {

namespace {

namespace fs = std::filesystem;

bool ends_with(const std::string& name, const std::string& suffix) {
    return name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A ".zip" file that the date check fetched, beside which the first volume
// of its archive now lies: Download Files into the same folder took it as
// the start of the user's archive, which it now belongs to.
bool completed_by_user(const fs::path& folder, const std::string& name) {
    if (!ends_with(name, ".zip")) return false;
    std::error_code ignored;
    return fs::exists(folder / platform::path_from_utf8(name.substr(0, name.size() - 4) + ".z01"), ignored);
}

}  // namespace

void startup_cleanup(const fs::path& folder) {
    // The program leaves nothing where it may not write (an installed
    // program's folder, such as /usr/bin), so there is nothing to look for.
    if (!storage::folder_may_be_written(folder)) return;
    const std::set<std::string> recorded = actions::read_fetched_record(folder);
    // Recorded names whose files are still there and stay; a name whose file
    // is gone leaves the record, so a file the user saves later under that
    // name is the user's.
    std::set<std::string> still_recorded;

    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error) throw std::runtime_error("cannot list the program folder " + platform::utf8_of(folder) + ": " + error.message());
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        const std::string name = platform::utf8_of(entries->path().filename());
        const bool is_recorded = recorded.count(name) != 0;
        bool removed = false;
        for (const std::string suffix : leftover_suffixes) {
            if (!ends_with(name, suffix)) continue;
            // Only what the program left there itself; the user's own files stay.
            // A download's partial file stays for the next run to continue
            // (and another running process may hold it).
            const bool own = suffix == ".tmp" ? storage::is_partial_file_name(name) &&
                                                    !storage::is_resumable_partial_name(name)
                                              : is_recorded && !completed_by_user(folder, name);
            if (own) {
                std::error_code remove_error;
                fs::remove(entries->path(), remove_error);
                if (remove_error) {
                    throw std::runtime_error("cannot remove the leftover file " + platform::utf8_of(entries->path()) + ": " +
                                             remove_error.message());
                }
                removed = true;
            }
            break;
        }
        if (is_recorded && !removed && !completed_by_user(folder, name)) still_recorded.insert(name);
    }
    if (error) throw std::runtime_error("cannot list the program folder " + platform::utf8_of(folder) + ": " + error.message());
    if (still_recorded != recorded) actions::write_fetched_record(folder, still_recorded);
}

}  // namespace kelvo::app
