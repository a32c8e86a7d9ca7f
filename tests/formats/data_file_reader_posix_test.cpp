// The data files' reader refuses what only POSIX systems put in a folder:
// a link to an endless device, a named pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "formats/data_file_reader.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::formats;
using kelvo::testing::TempDir;

std::string problem_of(const fs::path& path, std::uintmax_t limit) {
    try {
        read_data_file(path, limit);
    } catch (const DataFileProblem& problem) {
        return problem.what();
    }
    return "";
}

struct RefusalCase {
    const char* name;
    std::function<void(const fs::path&)> make;  // lays out the path
    std::uintmax_t limit;
    std::string problem;
};

TEST(DataFileReader, RefusesDevicesAndPipesUnread) {
    TempDir folder("kelvo-data");
    const RefusalCase cases[] = {
        {"link_to_an_endless_device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 1 << 20,
         "cannot be read: it is not a regular file"},
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 1 << 20,
         "cannot be read: it is not a regular file"},
    };
    for (const auto& c : cases) {
        const fs::path path = folder.path() / c.name;
        c.make(path);
        EXPECT_EQ(problem_of(path, c.limit), c.problem) << c.name;
    }
}

}  // namespace
