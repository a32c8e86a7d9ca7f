#include "actions/fetched_record.hpp"

#include <cerrno>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/display_path.hpp"

namespace kelvo::actions {

void record_fetched(const std::filesystem::path& folder, const std::string& file_name) {
    errno = 0;
    std::ofstream record(folder / fetched_record_name, std::ios::app);
    if (record) record << file_name << '\n' << std::flush;
    if (!record) {
        const int error = errno;
        throw std::runtime_error("cannot record the fetched file " + file_name + " in " +
                                 platform::display_folder(folder) + "/" + fetched_record_name + ": " +
                                 (error ? std::generic_category().message(error) : std::string("write failed")));
    }
}

}  // namespace kelvo::actions
