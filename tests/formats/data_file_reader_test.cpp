// The bounded reader of the data files on a real disk: what it refuses
// before reading, and that a file of the limit's size is read whole.
#include "formats/data_file_reader.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "formats/data_file_refusals.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::formats;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

using kelvo::testing::problem_of;
using kelvo::testing::RefusalCase;

// Each path is the case's name inside one temporary folder, and the "missing" maker creates
// nothing there. The third file is a single byte over its limit, 1025 against 1024, so a reader
// that allowed even one extra byte would fail here.
TEST(DataFileReader, RefusesWhatIsNoSmallRegularFile) {
    const RefusalCase cases[] = {
        {"missing", [](const fs::path&) {}, 1 << 20, "the file is missing"},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, 1 << 20,
         "cannot be read: it is a folder, not a file"},
        {"one_byte_too_large", [](const fs::path& p) { write_file(p, std::string(1025, 'x')); }, 1024,
         "cannot be read: it is larger than 1024 bytes"},
    };
    kelvo::testing::expect_refusals(cases);
}

TEST(DataFileReader, ReadsAFileOfTheLimitsSizeWhole) {
    TempDir folder("kelvo-data");
    const std::string content = kelvo::testing::random_bytes(1 << 20, 7);
    write_file(folder.path() / "f", content);
    // The limit is inclusive: 1 << 20 is 1,048,576 bytes, and a file of exactly that size must
    // come back whole.
    EXPECT_EQ(read_data_file(folder.path() / "f", 1 << 20), content);
    EXPECT_EQ(read_data_file(folder.path() / "f"), content);
    write_file(folder.path() / "empty", "");
    // An empty file reads as an empty string and is no problem to report, so callers can't take ""
    // as a sign of failure.
    EXPECT_EQ(read_data_file(folder.path() / "empty"), "");
}

TEST(DataFileReader, TheDefaultLimitIsSixteenMebibytes) {
    TempDir folder("kelvo-data");
    const fs::path path = folder.path() / "large";
    write_file(path, "");
    // resize_file only changes a file that exists, hence the empty write before it.
    fs::resize_file(path, longest_data_file + 1);  // sparse: no 16 MiB written
    EXPECT_EQ(problem_of(path, longest_data_file), "cannot be read: it is larger than 16 MiB");
}

}  // namespace
