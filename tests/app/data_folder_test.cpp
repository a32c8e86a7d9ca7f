// Where the window mode finds its data files, through the real binary laid
// out as an install: {tree}/bin/kelvo-patch with its window module, the
// defaults in {tree}/share/kelvo-patch, the user's folder under a settings
// folder of the test's own. The display is left unset where the test only
// needs the files read: the start reads all three, then ends for want of a
// display, with one line.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "actions/data_files.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

const std::string banner = "KELVO Patch Downloader\n\n";
const std::vector<std::string>& all_three = data_file_names;
const std::string users_settings =
    R"({"version": [{"name": "PTS"}], "build": [{"name": "0toY"}], "saveto": [{"name": "mine"}], )"
    R"("lang": [{"name": "de_de"}]})";

class InstalledDataFolder : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree_.path() / "bin");
        fs::copy_file(kelvo_patch_binary(), program());
        fs::copy_file(fs::path(kelvo_patch_binary()).parent_path() / KELVO_WINDOW_MODULE_FILE_NAME,
                      tree_.path() / "bin" / KELVO_WINDOW_MODULE_FILE_NAME);
        fs::create_directories(defaults());
        copy_data_files(defaults());
    }
    fs::path program() const { return tree_.path() / "bin" / "kelvo-patch"; }
    fs::path defaults() const { return tree_.path() / "share" / "kelvo-patch"; }
    fs::path user_folder() const { return settings_home_.path() / "kelvo-patch"; }

    // The window mode started from the working folder; no display unless `offscreen`.
    RunResult start(bool offscreen = false, std::vector<std::pair<std::string, std::string>> environment = {}) {
        RunOptions options;
        options.working_folder = working_.path();
        options.timeout = std::chrono::seconds(30);
        options.unset_environment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "KELVO_PATCH_WINDOW_MODULE",
                                     "XDG_CONFIG_HOME"};
        options.environment = {{"XDG_CONFIG_HOME", settings_home_.str()}};
        for (auto& entry : environment) options.environment.push_back(std::move(entry));
        if (offscreen) {
            options.environment.emplace_back("QT_QPA_PLATFORM", "offscreen");
            // Ctrl+C a second after the banner, while the window is idle.
            options.interrupt_when = [this](const std::string& out) {
                if (out.find(banner) == std::string::npos) return false;
                if (!banner_seen_) banner_seen_ = std::chrono::steady_clock::now();
                return std::chrono::steady_clock::now() - *banner_seen_ >= std::chrono::seconds(1);
            };
        }
        return run_process({program().string()}, options);
    }

    static void expect_read_then_no_display(const RunResult& result) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.out, banner);
        EXPECT_EQ(result.err.rfind("kelvo-patch: error: no display to open the window on: ", 0), 0u) << result.err;
    }

    TempDir tree_{"kelvo-tree"};
    TempDir working_{"kelvo-working"};
    TempDir settings_home_{"kelvo-config"};
    std::optional<std::chrono::steady_clock::time_point> banner_seen_;
};

TEST_F(InstalledDataFolder, TheFirstStartFromAnEmptyFolderCopiesTheDefaultsAndOpensTheWindow) {
    const RunResult result = start(true);
    ASSERT_TRUE(result.interrupted) << "the program ended before Ctrl+C: " << result.exit_status << "\n"
                                    << result.err;
    EXPECT_TRUE(result.signaled && result.signal == SIGINT) << result.exit_status << result.err;
    EXPECT_EQ(result.out, banner);
    ASSERT_EQ(folder_entries(user_folder()), all_three);
    for (const auto& name : all_three) EXPECT_TRUE(same_file_contents(user_folder() / name, defaults() / name));
    EXPECT_TRUE(folder_entries(working_.path()).empty());
}

// What the user's folder holds before the start, and what it holds after.
struct UserFolderCase {
    const char* name;
    std::vector<std::string> users_own;  // written with the user's own settings (settings.json) or copied
    bool defaults_installed;
    // The file reported missing in the user's folder; nullptr: all three
    // are there after the start, which read them.
    const char* reported = nullptr;
};

class UserFolder : public InstalledDataFolder, public ::testing::WithParamInterface<UserFolderCase> {};

TEST_P(UserFolder, KeepsTheUsersFilesAndGetsOnlyTheMissingOnes) {
    const UserFolderCase& c = GetParam();
    fs::create_directories(user_folder());
    for (const auto& name : c.users_own) {
        if (name == "settings.json") write_file(user_folder() / name, users_settings);
        else copy_data_files(user_folder(), {name});
    }
    if (!c.defaults_installed) fs::remove_all(defaults());
    const RunResult result = start();
    if (c.reported != nullptr) {
        EXPECT_EQ(result.exit_status, 1);
        EXPECT_EQ(result.err.rfind("kelvo-patch: error: ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find(std::string("\"") + c.reported + "\""), std::string::npos) << result.err;
        EXPECT_NE(result.err.find("\"" + user_folder().string() + "\""), std::string::npos) << result.err;
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    } else {
        expect_read_then_no_display(result);
        EXPECT_EQ(folder_entries(user_folder()), all_three);
    }
    EXPECT_EQ(read_file(user_folder() / "settings.json"), users_settings);
    EXPECT_TRUE(folder_entries(working_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Files, UserFolder,
    ::testing::Values(UserFolderCase{"all_three", {"devmode.json", "patches.xml", "settings.json"}, true},
                      // Even when the defaults have gone since.
                      UserFolderCase{"all_three_defaults_gone", {"devmode.json", "patches.xml", "settings.json"},
                                     false},
                      UserFolderCase{"only_settings", {"settings.json"}, true},
                      // Nothing to fill the gap with: the missing file is reported where it was looked for.
                      UserFolderCase{"only_settings_defaults_gone", {"settings.json"}, false, "patches.xml"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InstalledDataFolder, AWorkingFolderWithAllThreeFilesIsUsedAndTheUsersFolderIsNotMade) {
    copy_data_files(working_.path());
    expect_read_then_no_display(start());
    EXPECT_FALSE(fs::exists(user_folder()));
}

TEST_F(InstalledDataFolder, AWorkingFolderWithSomeOfTheFilesIsTheUsualOneLineError) {
    copy_data_files(working_.path(), {"patches.xml"});
    const RunResult result = start();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err.rfind("kelvo-patch: error: cannot read \"settings.json\" in the folder \"" +
                                   fs::canonical(working_.path()).string() + "\"", 0),
              0u)
        << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_FALSE(fs::exists(user_folder()));
}

TEST_F(InstalledDataFolder, WithoutInstalledDefaultsTheErrorNamesEveryPlaceLookedAt) {
    fs::remove_all(defaults());
    const RunResult result = start();
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err.rfind("kelvo-patch: error: the window's data files (patches.xml, settings.json, "
                               "devmode.json) are neither in the working folder ",
                               0),
              0u)
        << result.err;
    for (const fs::path& place : {fs::canonical(working_.path()), user_folder(), defaults()})
        EXPECT_NE(result.err.find("\"" + place.string() + "\""), std::string::npos) << place << "\n" << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_FALSE(fs::exists(user_folder()));
}

TEST_F(InstalledDataFolder, WithoutXdgConfigHomeTheUsersFolderIsUnderHome) {
    TempDir home("kelvo-home");
    // A relative value is no folder to go by.
    expect_read_then_no_display(start(false, {{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", home.str()}}));
    EXPECT_EQ(folder_entries(home.path() / ".config" / "kelvo-patch"), all_three);
    EXPECT_FALSE(fs::exists(working_.path() / "relative"));
}

}  // namespace
}  // namespace kelvo::testing
