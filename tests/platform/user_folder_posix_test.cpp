// The user's folders by the XDG rules, with HOME and the XDG variables
// pointed at folders of the test's own.
#include "platform/user_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>

#include "support/fixtures.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// Each test runs with HOME at a new temporary folder and both XDG variables unset, then asks for
// the cache or download folder and compares paths. The environment belongs to the whole process,
// so the fixture saves the real values before a test and restores them after it. The download
// cases write a user-dirs.dirs file first and differ only in its content.
class UserFolders : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : names) {
            // Copied before the unset, as getenv's pointer may not outlive it. A variable that was
            // not set gets no entry.
            if (const char* value = std::getenv(name)) saved[name] = value;
            ::unsetenv(name);
        }
        ::setenv("HOME", home.str().c_str(), 1);
    }
    void TearDown() override {
        // Clears all three first: a test may have set a variable that has no saved value, and the
        // loop below would leave it set.
        for (const char* name : names) ::unsetenv(name);
        for (const auto& [name, value] : saved) ::setenv(name.c_str(), value.c_str(), 1);
    }
    // Writes below HOME whatever XDG_CONFIG_HOME says, which the last test uses for its decoy.
    void user_dirs(const std::string& text) {
        fs::create_directories(home.path() / ".config");
        write_file(home.path() / ".config" / "user-dirs.dirs", text);
    }

    static constexpr const char* names[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    std::map<std::string, std::string> saved;
    // Made before SetUp needs its path and removed only after TearDown has put the real HOME back.
    TempDir home{"kelvo-home"};
};

TEST_F(UserFolders, TheCacheFolderIsXdgCacheHomeWhenAbsoluteElseUnderHome) {
    EXPECT_EQ(platform::user_cache_folder(), home.path() / ".cache");
    ::setenv("XDG_CACHE_HOME", "relative/cache", 1);  // no folder to go by
    EXPECT_EQ(platform::user_cache_folder(), home.path() / ".cache");
    ::setenv("XDG_CACHE_HOME", "/var/cache/me", 1);
    EXPECT_EQ(platform::user_cache_folder(), fs::path("/var/cache/me"));
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("HOME");
    // With neither variable there is nothing to build a path from, so the call must throw.
    EXPECT_THROW(platform::user_cache_folder(), std::runtime_error);
}

struct DownloadCase {
    const char* name;
    std::optional<std::string> user_dirs;  // nullopt: no such file
    const char* expected;                  // under HOME when relative
};

// In the quoted case the file holds a backslash before each inner quote, and the folder's name
// must come out with the quotes alone. Its line is also indented, which must not hide it.
const DownloadCase download_cases[] = {
    {"no_user_dirs", std::nullopt, "Downloads"},
    {"under_home", "XDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n", "Heruntergeladen"},
    {"absolute", "XDG_DOWNLOAD_DIR=\"/data/incoming\"\n", "/data/incoming"},
    {"home_itself", "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", ""},
    {"quoted_space_and_comments",
     "# xdg-user-dirs\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_DOWNLOAD_DIR=\"$HOME/My \\\"Files\\\"\"\n",
     "My \"Files\""},
    {"the_last_line_counts", "XDG_DOWNLOAD_DIR=\"$HOME/first\"\nXDG_DOWNLOAD_DIR=\"$HOME/second\"\n", "second"},
    // Forms the file does not allow are passed over.
    {"relative_value", "XDG_DOWNLOAD_DIR=\"downloads\"\n", "Downloads"},
    {"unquoted", "XDG_DOWNLOAD_DIR=$HOME/x\n", "Downloads"},
    {"other_name", "XDG_DOWNLOAD_DIRS=\"$HOME/x\"\n", "Downloads"},
};

// UserFolders is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class DownloadFolder : public UserFolders, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(DownloadFolder, FollowsUserDirsElseDownloadsUnderHome) {
    const DownloadCase& c = GetParam();
    if (c.user_dirs) user_dirs(*c.user_dirs);
    // An empty expected text means HOME itself. It needs its own branch because joining an empty
    // path adds a trailing separator, and "/h/" does not equal "/h".
    const fs::path expected = fs::path(c.expected).is_absolute() ? fs::path(c.expected)
                              : *c.expected == '\0'              ? home.path()
                                                                 : home.path() / c.expected;
    EXPECT_EQ(platform::user_download_folder(), expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, DownloadFolder, ::testing::ValuesIn(download_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(UserFolders, UserDirsIsReadFromXdgConfigHome) {
    TempDir config("kelvo-config");
    ::setenv("XDG_CONFIG_HOME", config.str().c_str(), 1);
    // A decoy in the default place: reading it would give "not-this".
    user_dirs("XDG_DOWNLOAD_DIR=\"$HOME/not-this\"\n");
    write_file(config.path() / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/this\"\n");
    EXPECT_EQ(platform::user_download_folder(), home.path() / "this");
    ::unsetenv("HOME");
    // The file can still be read, but its $HOME no longer stands for anything.
    EXPECT_THROW(platform::user_download_folder(), std::runtime_error);
}

}  // namespace
}  // namespace kelvo::testing
