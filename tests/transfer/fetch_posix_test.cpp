// The single-file fetch where the disk fills up: a POSIX file-size limit
// stands for a full disk.
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.hpp"
#include "transfer/fetch_fixture.hpp"

namespace kelvo::testing {
namespace {

using transfer::FetchOutcome;

TEST_F(FetchSingleFile, ABodyThatCannotBeWrittenIsAFailureAndLeavesNothing) {
    transfer::FetchResult result;
    {
        const FileSizeLimit full_disk(1000 * 1000);
        result = fetch(address("/patch/p/file.bin"));
    }
    EXPECT_EQ(result.outcome, FetchOutcome::other_failure);
    EXPECT_NE(result.error_text.find("cannot write"), std::string::npos) << result.error_text;
    EXPECT_TRUE(folder_entries(save.path()).empty());  // no file, no partial file
}

}  // namespace
}  // namespace kelvo::testing
