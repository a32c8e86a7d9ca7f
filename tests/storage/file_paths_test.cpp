#include "storage/file_paths.hpp"

#include <gtest/gtest.h>

namespace kelvo::testing {
namespace {

struct SplitCase {
    const char* path;
    const char* folder;
    const char* name;
};

// The folder a commit syncs and the name a partial file is made for.
constexpr SplitCase split_cases[] = {
    {"a.zip", ".", "a.zip"},
    {"save/a.zip", "save", "a.zip"},
    {"/a.zip", "/", "a.zip"},
    {"/data/save/a.z01", "/data/save", "a.z01"},
    {"save/", "save", ""},
};

TEST(FilePaths, SplitsAtTheLastSlash) {
    for (const SplitCase& c : split_cases) {
        const storage::PathParts parts = storage::split_path(c.path);
        EXPECT_EQ(parts.folder, c.folder) << c.path;
        EXPECT_EQ(parts.name, c.name) << c.path;
    }
}

}  // namespace
}  // namespace kelvo::testing
