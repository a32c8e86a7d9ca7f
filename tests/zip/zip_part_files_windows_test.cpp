// The parts of a split archive on Windows are read while another handle
// writes them, and a part's reader does not keep it from being renamed or
// removed (the commit of a waiting volume), as on POSIX systems.
#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/path_text.hpp"
#include "storage/commit_steps.hpp"
#include "storage/partial_file.hpp"
#include "support/fixtures.hpp"
#include "zip/zip_member_reader.hpp"

namespace kelvo::zip {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::utf8_of;

TEST(ZipPartFilesWindows, AWaitingPartIsReadAndStillTakesItsName) {
    const testing::TempDir temp("kelvo-parts");
    const std::string folder = utf8_of(temp.path()) + "/Патч 補丁";
    fs::create_directories(path_from_utf8(folder));
    storage::ResumeRecord record;
    storage::PartialFile partial = storage::open_resumable_partial(folder, "a.z01", record);
    ASSERT_TRUE(storage::write_partial_file(partial, "0123456789", 10));
    ASSERT_TRUE(storage::flush_partial_file(partial));

    const ZipParts parts = zip_part_files({path_from_utf8(partial.path), path_from_utf8(folder + "/missing.zip")},
                                          ZipPosition{});
    ASSERT_EQ(parts.sizes.size(), 2u);
    EXPECT_EQ(parts.sizes[0], 10u);
    EXPECT_EQ(parts.unreadable[0], "");
    EXPECT_EQ(parts.unreadable[1], "the file is missing");
    std::array<char, 4> bytes{};
    parts.read(0, 3, bytes);
    EXPECT_EQ(std::string(bytes.data(), bytes.size()), "3456");
    std::array<char, 8> past_the_end{};
    EXPECT_THROW(parts.read(0, 6, past_the_end), ZipError);

    storage::commit_partial_file(partial, folder + "/a.z01");
    EXPECT_TRUE(fs::exists(path_from_utf8(folder + "/a.z01")));
}

TEST(ZipPartFilesWindows, AFolderIsNoPart) {
    const testing::TempDir temp("kelvo-parts");
    const ZipParts parts = zip_part_files({temp.path()}, ZipPosition{});
    EXPECT_EQ(parts.unreadable[0], "not a regular file");
}

}  // namespace
}  // namespace kelvo::zip
