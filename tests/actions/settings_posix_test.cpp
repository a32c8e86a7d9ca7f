// The settings file's writes where only POSIX systems can arrange the case:
// a file-size limit as a full disk, file modes, symbolic links.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/data_files.hpp"
#include "actions/settings_fixture.hpp"
#include "support/fixtures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::actions;
using kelvo::testing::SettingsTest;
using kelvo::testing::example_line;

// A symbolic link to /dev/zero stands for a data file that is no small
// regular file.
TEST_F(SettingsTest, ADataFileThatIsNoSmallRegularFileIsAStartUpError) {
    fs::create_symlink("/dev/zero", folder / "settings.json");
    EXPECT_NE(failure_of([&] { read_settings(folder); }).find("\"settings.json\" in the folder"), std::string::npos);
    EXPECT_NE(failure_of([&] { read_settings(folder); }).find("it is not a regular file"), std::string::npos);
    write("devmode.json", "");
    fs::resize_file(folder / "devmode.json", 16 * 1024 * 1024 + 1);
    EXPECT_NE(failure_of([&] { read_devmode(folder); }).find("it is larger than 16 MiB"), std::string::npos);
}

// Writing stops part-way when the file-size limit is hit, as on a full disk.
TEST_F(SettingsTest, WriteFailurePartWayKeepsTheOldFileIntact) {
    save_selection("Live", "XtoY", "main", "d:/temp", folder);
    std::string message;
    {
        const kelvo::testing::FileSizeLimit limit(40);
        try {
            save_selection("PTS", "0toY", "client", std::string(200, 'n'), folder);
        } catch (const std::runtime_error& error) {
            message = error.what();
        }
    }
    EXPECT_NE(message.find("cannot write the file"), std::string::npos) << message;
    EXPECT_EQ(read("settings.json"), example_line);
    EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json"}));
    EXPECT_EQ(read_settings(folder).channel, "Live");
}

TEST_F(SettingsTest, SaveKeepsThePermissionsOfTheOldFile) {
    save_selection("Live", "XtoY", "main", "a", folder);
    fs::permissions(folder / "settings.json", fs::perms::owner_read | fs::perms::owner_write);
    save_selection("Live", "XtoY", "main", "b", folder);
    EXPECT_EQ(fs::status(folder / "settings.json").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SettingsTest, SaveWritesThroughASymbolicLink) {
    fs::create_directory(folder / "real");
    save_selection("Live", "XtoY", "main", "a", folder / "real");
    fs::create_symlink("real/settings.json", folder / "settings.json");
    save_selection("PTS", "0toY", "client", "b", folder);
    EXPECT_TRUE(fs::is_symlink(folder / "settings.json"));
    EXPECT_EQ(read_settings(folder / "real").channel, "PTS");
}

}  // namespace
