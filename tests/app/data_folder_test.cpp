// Where the window mode finds its data files, through the real binary laid
// out as an install: {tree}/bin/kelvo-patch with its window module, the
// defaults in {tree}/share/kelvo-patch, the user's folder under a settings
// folder of the test's own. The display is left unset where the test only
// needs the files read: the start reads all three, then ends for want of a
// display, with one line. Then the choice of the folder itself, in-process,
// from a table of folder layouts, with the user's folders under HOME and
// XDG_* of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "actions/data_files.hpp"
#include "app/data_folder.hpp"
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
                                     "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "HOME"};
        options.environment = {{"XDG_CONFIG_HOME", settings_home_.str()}, {"HOME", home_.str()}};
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
    TempDir home_{"kelvo-home"};
    std::optional<std::chrono::steady_clock::time_point> banner_seen_;
};

TEST_F(InstalledDataFolder, TheFirstStartFromAnEmptyFolderCopiesTheDefaultsAndOpensTheWindow) {
    const RunResult result = start(true);
    ASSERT_TRUE(result.interrupted) << "the program ended before Ctrl+C: " << result.exit_status << "\n"
                                    << result.err;
    EXPECT_TRUE(result.signaled && result.signal == SIGINT) << result.exit_status << result.err;
    EXPECT_EQ(result.out, banner);
    ASSERT_EQ(folder_entries(user_folder()), all_three);
    for (const auto& name : {"patches.xml", "devmode.json"})
        EXPECT_TRUE(same_file_contents(user_folder() / name, defaults() / name));
    // The defaults' selection, saved into the user's download folder.
    const actions::SavedSelection defaults_preset = actions::read_settings(defaults());
    const actions::SavedSelection users = actions::read_settings(user_folder());
    EXPECT_EQ(users.channel, defaults_preset.channel);
    EXPECT_EQ(users.patch_variant, defaults_preset.patch_variant);
    EXPECT_EQ(users.file_type, defaults_preset.file_type);
    EXPECT_EQ(users.folder, (home_.path() / "Downloads").string());
    EXPECT_TRUE(folder_entries(working_.path()).empty());
    EXPECT_TRUE(folder_entries(home_.path()).empty()) << "nothing made in the home folder";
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

// An unrelated settings.json of another program in the working folder (the
// home folder, for a start from the menu) no longer keeps the window from
// starting: the files come from the user's folder, and the working
// folder's stay as they are.
TEST_F(InstalledDataFolder, AWorkingFolderWithSomeOfTheFilesIsPassedOverForTheUsersFolder) {
    write_file(working_.path() / "settings.json", R"({"theme": "dark"})");
    expect_read_then_no_display(start());
    EXPECT_EQ(folder_entries(user_folder()), all_three);
    EXPECT_EQ(folder_entries(working_.path()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(read_file(working_.path() / "settings.json"), R"({"theme": "dark"})");
}

TEST_F(InstalledDataFolder, AWorkingFolderWithAllThreeButABrokenOneStillEndsTheStartNamingIt) {
    copy_data_files(working_.path());
    write_file(working_.path() / "settings.json", "{");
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

// ---------------------------------------------------------------------------
// In-process: which folder the files come from, and where the date check
// keeps its archives.

// Points HOME and the XDG folders at folders of the test's own while it lives.
class UserHome {
public:
    UserHome() {
        for (const char* name : names_) {
            if (const char* value = std::getenv(name)) saved_.emplace_back(name, value);
        }
        ::setenv("HOME", home.str().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    }
    ~UserHome() {
        for (const char* name : names_) ::unsetenv(name);
        for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
    }
    UserHome(const UserHome&) = delete;
    UserHome& operator=(const UserHome&) = delete;
    TempDir home{"kelvo-home"};

private:
    static constexpr const char* names_[] = {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

enum class Chosen { working, program, user };

struct LayoutCase {
    const char* name;
    std::vector<std::string> in_working;  // of the three files
    std::vector<std::string> in_program;
    std::vector<std::string> in_user;  // before the start; the defaults fill the gaps
    Chosen chosen;
};

const LayoutCase layout_cases[] = {
    {"working_has_all_three", data_file_names, data_file_names, data_file_names, Chosen::working},
    {"working_has_only_settings", {"settings.json"}, {}, {}, Chosen::user},
    {"working_has_two", {"devmode.json", "patches.xml"}, {}, data_file_names, Chosen::user},
    {"working_has_none", {}, {}, {}, Chosen::user},
    {"program_has_all_three", {"settings.json"}, data_file_names, data_file_names, Chosen::program},
    {"program_has_some", {}, {"patches.xml"}, {"settings.json"}, Chosen::user},
    {"user_has_all_three", {}, {}, data_file_names, Chosen::user},
};

class FolderLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(FolderLayout, TheFilesComeFromTheFirstFolderWithAllThree) {
    const LayoutCase& c = GetParam();
    UserHome user;
    TempDir working("kelvo-working"), program("kelvo-program"), defaults("kelvo-defaults");
    copy_data_files(working.path(), c.in_working);
    copy_data_files(program.path(), c.in_program);
    copy_data_files(defaults.path());
    const fs::path user_folder = user.home.path() / "config" / "kelvo-patch";
    fs::create_directories(user_folder);
    copy_data_files(user_folder, c.in_user);

    const app::WindowFolders folders = app::window_folders({working.path(), program.path(), defaults.path()});

    const fs::path cache = user.home.path() / "cache" / "kelvo-patch";
    switch (c.chosen) {
        case Chosen::working:
            EXPECT_EQ(folders.data, working.path());
            EXPECT_EQ(folders.date_check, working.path());  // as the window always had it
            break;
        case Chosen::program:
            EXPECT_EQ(folders.data, program.path());
            EXPECT_EQ(folders.date_check, cache);
            break;
        case Chosen::user:
            EXPECT_EQ(folders.data, user_folder);
            EXPECT_EQ(folder_entries(user_folder), data_file_names);
            EXPECT_EQ(folders.date_check, cache);
            break;
    }
    // Nothing is written into the folders passed over, nor made in the cache before it is needed.
    EXPECT_EQ(folder_entries(working.path()), c.in_working);
    EXPECT_EQ(folder_entries(program.path()), c.in_program);
    EXPECT_FALSE(fs::exists(cache));
}

INSTANTIATE_TEST_SUITE_P(Layouts, FolderLayout, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The user's settings.json is born with the user's download folder as its
// save folder: XDG_DOWNLOAD_DIR where user-dirs.dirs names one, else
// ~/Downloads. A settings.json of the user's own keeps its folder.
TEST(DefaultSaveFolder, IsTheUsersDownloadFolder) {
    UserHome user;
    TempDir working("kelvo-working"), defaults("kelvo-defaults");
    copy_data_files(defaults.path());
    const fs::path user_folder = user.home.path() / "config" / "kelvo-patch";

    EXPECT_EQ(actions::read_settings(app::window_folders({working.path(), {}, defaults.path()}).data).folder,
              (user.home.path() / "Downloads").string());

    fs::remove_all(user_folder);
    write_file(user.home.path() / "config" / "user-dirs.dirs",
               "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
               "XDG_DOWNLOAD_DIR=\"$HOME/Heruntergeladen\"\n");
    EXPECT_EQ(actions::read_settings(app::window_folders({working.path(), {}, defaults.path()}).data).folder,
              (user.home.path() / "Heruntergeladen").string());

    actions::save_selection("PTS", "0toY", "de_de", "/data/mine", user_folder);
    EXPECT_EQ(actions::read_settings(app::window_folders({working.path(), {}, defaults.path()}).data).folder,
              "/data/mine");
    EXPECT_FALSE(fs::exists(user.home.path() / "Downloads")) << "made only when a download needs it";
}

}  // namespace
}  // namespace kelvo::testing
