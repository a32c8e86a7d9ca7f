// The partial file's name pattern, which the start-up cleanup trusts to
// remove only the program's own leftovers.
#include "storage/partial_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"

namespace kelvo::testing {
namespace {

TEST(PartialFileName, KnowsOnlyTheProgramsOwnForm) {
    const struct {
        std::string name;
        bool partial;
    } cases[] = {
        {".a.zip.kelvo-partial-Ab12Cd.tmp", true},
        {".settings.json.kelvo-partial-x9Y8z7.tmp", true},
        {"a.zip.kelvo-partial-Ab12Cd.tmp", false},   // no leading dot
        {".a.zip.kelvo-partial-Ab12Cd", false},      // no suffix
        {".a.zip.kelvo-partial-Ab12Cd.TMP", false},  // other case
        {".a.zip.tmp", false},                       // no marker
        {"e.tmp", false},
        {".tmp", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(storage::is_partial_file_name(c.name), c.partial) << '"' << c.name << '"';
}

TEST(PartialFileName, FitsTheFilesTheProgramCreates) {
    const TempDir folder("kelvo-partial");
    storage::PartialFile partial = storage::create_partial_file(folder.str(), "a.zip");
    const std::vector<std::string> names = folder_entries(folder.path());
    storage::discard_partial_file(partial);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(storage::is_partial_file_name(names[0])) << names[0];
    EXPECT_TRUE(folder_entries(folder.path()).empty());
}

}  // namespace
}  // namespace kelvo::testing
