// The fixtures that the patch server's tests build on (the server itself
// is seen through the curl tool in patch_server_posix_test.cpp).
#include <gtest/gtest.h>

#include "support/fixtures.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(PatchServerFixtures, MakesARealSplitArchive) {
    TempDir folder;
    const auto files = make_split_zip(folder.path(), "a", {{"a.version", 10}, {"a.data", 200000}}, "64k");
    ASSERT_EQ(files, (std::vector<std::string>{"a.zip", "a.z01", "a.z02", "a.z03"}));
    // Every volume but the last has exactly the split size; the last piece,
    // the ".zip" file, ends with the central directory naming the members.
    for (std::size_t i = 1; i < files.size(); ++i) EXPECT_EQ(fs::file_size(folder.path() / files[i]), 65536u);
    const std::string last = read_file(folder.path() / "a.zip");
    EXPECT_NE(last.find("a.version"), std::string::npos);
    EXPECT_NE(last.find("PK\x05\x06"), std::string::npos);
}

TEST(PatchServerFixtures, TakesOutEveryProgressLine) {
    EXPECT_EQ(without_progress("start\n\r  0% [x] 0 / 9\r100% [y] 9 / 9\nDownloaded: u\n\n\rp\nend\n"),
              "start\n\nDownloaded: u\n\n\nend\n");
    EXPECT_EQ(without_progress("a\rtrailing progress"), "a");
}

}  // namespace
}  // namespace kelvo::testing
