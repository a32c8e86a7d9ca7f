// The start-up cleanup where a POSIX file mode keeps the program from a folder.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/start.hpp"
#include "app/startup_cleanup_fixture.hpp"
#include "support/fixtures.hpp"

namespace kelvo::app {
namespace {

namespace fs = std::filesystem;

using StartupCleanupModes = CleanupFolderTest;

TEST_F(StartupCleanupModes, AFolderThatMayNotBeWrittenIsNotLookedAt) {
    if (testing::runs_as_root()) GTEST_SKIP() << "root may write any folder";
    // Were it listed, the leftover's removal would fail and end the start.
    touch(".a.zip.kelvo-partial-Ab12Cd.tmp");
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_NO_THROW(startup_cleanup(folder_));
    fs::permissions(folder_, fs::perms::owner_all);
    EXPECT_EQ(names(), (std::set<std::string>{".a.zip.kelvo-partial-Ab12Cd.tmp"}));
}

}  // namespace
}  // namespace kelvo::app
