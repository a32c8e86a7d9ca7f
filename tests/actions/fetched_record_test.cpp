// The date check's record of the archives it fetched: the same "\n" lines
// on every system, and a record with "\r\n" lines (written by a text-mode
// stream on Windows) read back as the same names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "actions/data_files.hpp"
#include "support/fixtures.hpp"

namespace kelvo::testing {
namespace {

TEST(FetchedRecord, IsWrittenInLinesEndedByNewlineAlone) {
    TempDir folder("kelvo-record");
    actions::record_fetched(folder.path(), "a.zip");
    actions::record_fetched(folder.path(), "b.zip");
    EXPECT_EQ(read_file(folder.path() / actions::fetched_record_name), "a.zip\nb.zip\n");
    actions::write_fetched_record(folder.path(), {"c.zip"});
    EXPECT_EQ(read_file(folder.path() / actions::fetched_record_name), "c.zip\n");
}

TEST(FetchedRecord, LinesEndedByCarriageReturnAndNewlineGiveTheSameNames) {
    TempDir folder("kelvo-record");
    write_file(folder.path() / actions::fetched_record_name, "a.zip\r\nb.zip\r\n\r\n");
    EXPECT_EQ(actions::read_fetched_record(folder.path()), (std::set<std::string>{"a.zip", "b.zip"}));
}

}  // namespace
}  // namespace kelvo::testing
