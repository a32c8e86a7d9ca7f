// The data files' reader refuses what only POSIX systems put in a folder:
// a link to an endless device, a named pipe.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>

#include "formats/data_file_reader.hpp"
#include "formats/data_file_refusals.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::formats;

using kelvo::testing::problem_of;
using kelvo::testing::RefusalCase;

TEST(DataFileReader, RefusesDevicesAndPipesUnread) {
    const RefusalCase cases[] = {
        {"link_to_an_endless_device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, 1 << 20,
         "cannot be read: it is not a regular file"},
        {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, 1 << 20,
         "cannot be read: it is not a regular file"},
    };
    kelvo::testing::expect_refusals(cases);
}

}  // namespace
