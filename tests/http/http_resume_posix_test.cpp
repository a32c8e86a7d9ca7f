// Resuming where the disk fills up: a POSIX file-size limit stands for a full disk.
#include <gtest/gtest.h>

#include "http/http_resume_fixture.hpp"
#include "support/fixtures.hpp"

namespace kelvo::testing {
namespace {

using transfer::FetchOutcome;

TEST_F(HttpResume, ABodyThatCannotBeWrittenRemovesTheKeptFile) {
    break_first_attempt();
    transfer::FetchResult result;
    {
        const FileSizeLimit full_disk(file_size * 3 / 4);
        result = fetch();
    }
    EXPECT_EQ(result.outcome, FetchOutcome::other_failure) << result.error_text;
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

}  // namespace
}  // namespace kelvo::testing
