// Where the window's data files come from on Windows, for the program's two
// layouts: installed (the defaults in their own folder beside the .exe, so a
// start passes over the program's folder under Program Files, which a user
// cannot write, and makes %APPDATA%\kelvo-patch from them) and unpacked from
// the zip (the files beside the .exe, read and saved there). The user's
// folders are under APPDATA and LOCALAPPDATA of the test's own; the data
// files are the shipped ones.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "actions/data_files.hpp"
#include "app/data_folder.hpp"
#include "platform/user_folder.hpp"
#include "support/fixtures.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> data_files{"devmode.json", "patches.xml", "settings.json"};

void copy_shipped_data(const fs::path& folder) {
    fs::create_directories(folder);
    for (const auto& name : data_files) fs::copy_file(fs::path(KELVO_SOURCE_DIR) / "data" / name, folder / name);
}

// Points APPDATA and LOCALAPPDATA at folders of the test's own while it lives.
class UserProfile {
public:
    UserProfile() {
        for (const char* name : names_) {
            const char* value = std::getenv(name);
            saved_.push_back(value != nullptr ? std::optional<std::string>(value) : std::nullopt);
        }
        set_env("APPDATA", (profile.path() / "Roaming").string().c_str());
        set_env("LOCALAPPDATA", (profile.path() / "Local").string().c_str());
    }
    ~UserProfile() {
        for (std::size_t i = 0; i < std::size(names_); ++i) {
            if (saved_[i]) set_env(names_[i], saved_[i]->c_str());
            else unset_env(names_[i]);
        }
    }
    UserProfile(const UserProfile&) = delete;
    UserProfile& operator=(const UserProfile&) = delete;
    TempDir profile{"kelvo-profile"};

private:
    static constexpr const char* names_[] = {"APPDATA", "LOCALAPPDATA"};
    std::vector<std::optional<std::string>> saved_;
};

struct LayoutCase {
    const char* name;
    // Where the layout puts the three files, from the program's folder.
    const char* files_from_program;
    bool users_folder_made;
};

const LayoutCase layout_cases[] = {
    // As the installer lays it out.
    {"installed", KELVO_DATA_FROM_PROGRAM, true},
    // As the zip holds it.
    {"unpacked_zip", ".", false},
};

class WindowsLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WindowsLayout, TheFirstStartTakesTheFilesFromTheUsersFolderOnlyForAnInstall) {
    const LayoutCase& c = GetParam();
    UserProfile user;
    TempDir working("kelvo-working"), tree("kelvo-program");
    const fs::path program = tree.path() / "KELVO Patch Downloader";
    fs::create_directories(program);
    write_file(program / "kelvo-patch.exe", "");
    copy_shipped_data((program / c.files_from_program).lexically_normal());
    const std::vector<std::string> program_entries = folder_entries(program);

    const app::WindowFolders folders =
        app::window_folders({working.path(), program, (program / KELVO_DATA_FROM_PROGRAM).lexically_normal()});

    const fs::path users = user.profile.path() / "Roaming" / "kelvo-patch";
    if (c.users_folder_made) {
        EXPECT_EQ(folders.data, users);
        ASSERT_EQ(folder_entries(users), data_files);
        for (const auto& name : {"patches.xml", "devmode.json"})
            EXPECT_EQ(read_file(users / name), read_file(fs::path(KELVO_SOURCE_DIR) / "data" / name)) << name;
        // Downloads go to the user's own folder, not to the defaults' one.
        EXPECT_EQ(actions::read_settings(users).folder, platform::user_download_folder().generic_string());
    } else {
        EXPECT_EQ(folders.data, program);
        EXPECT_FALSE(fs::exists(users));
    }
    EXPECT_EQ(folders.date_check, user.profile.path() / "Local" / "kelvo-patch");
    // Nothing is written beside the program, nor into the working folder.
    EXPECT_EQ(folder_entries(program), program_entries);
    EXPECT_TRUE(folder_entries(working.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Layouts, WindowsLayout, ::testing::ValuesIn(layout_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::testing
