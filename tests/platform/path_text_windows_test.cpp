// The program's UTF-8 texts against Windows' UTF-16 names, and what the
// program takes from the system at its start.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/path_text.hpp"
#include "platform/program_path.hpp"
#include "platform/user_folder.hpp"
#include "platform/window_display.hpp"
#include "support/fixtures.hpp"

namespace kelvo::platform {
namespace {

// Paths, the program's name, its folder, the user's settings folder and the display check are
// tested against what Windows gives. The cases stand alone except that the settings test changes
// APPDATA for the whole process and puts it back at its end. Texts go in and come out as UTF-8,
// with Cyrillic and Chinese letters among them, so a conversion through the system's code page
// would show.
TEST(PathTextWindows, UnicodeFolderNamesRoundTrip) {
    const struct {
        const char* utf8;
        const wchar_t* wide;
    } cases[] = {
        {"d:/temp", L"d:/temp"},
        {"Patchés ünï", L"Patch\u00e9s \u00fcn\u00ef"},
        {"Патч 補丁", L"\u041f\u0430\u0442\u0447 \u88dc\u4e01"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.utf8);
        const std::filesystem::path path = path_from_utf8(c.utf8);
        // Checked before the way back, because two wrong conversions that cancel out would still
        // pass the round trip.
        EXPECT_EQ(path.native(), c.wide);
        EXPECT_EQ(utf8_of(path), c.utf8);
    }
}

TEST(PathTextWindows, TheProgramIsNamedWithoutExe) {
    // The ending is dropped in either letter case, but only at the very end: "kelvo-patch.exe.old"
    // keeps its whole name.
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Games\\kelvo-patch.exe", "kelvo-patch"},
        {"kelvo-patch.EXE", "kelvo-patch"},
        {"d:/tools/kelvo-patch", "kelvo-patch"},
        {"C:\\Патч\\kelvo-patch.exe", "kelvo-patch"},
        {"kelvo-patch.exe.old", "kelvo-patch.exe.old"},
    };
    for (const auto& c : cases) EXPECT_EQ(program_name_of(c.path), c.name) << c.path;
}

TEST(PathTextWindows, DriveAbsoluteAndRelativeFolders) {
    EXPECT_TRUE(path_from_utf8("d:/temp").is_absolute());
    EXPECT_FALSE(path_from_utf8("downloads/live").is_absolute());
    EXPECT_EQ(std::filesystem::absolute(path_from_utf8("downloads")),
              std::filesystem::current_path() / "downloads");
}

TEST(ProgramFolderWindows, IsTheFolderOfTheExe) {
    const std::filesystem::path folder = program_folder();
    // Holds only while the test program is built under exactly this file name.
    EXPECT_TRUE(std::filesystem::exists(folder / "kelvo_windows_tests.exe")) << utf8_of(folder);
}

TEST(UserFolderWindows, IsAppData) {
    const char* saved = std::getenv("APPDATA");
    // Copied at once, since the pointer from getenv may not outlive the changes to the variable
    // below.
    const std::string before = saved != nullptr ? saved : "";
    testing::set_env("APPDATA", "C:\\Users\\Патч\\AppData\\Roaming");
    EXPECT_EQ(utf8_of(user_config_folder()), "C:\\Users\\Патч\\AppData\\Roaming");
    testing::set_env("APPDATA", "relative");
    EXPECT_THROW(user_config_folder(), std::runtime_error);
    // An empty text stands for a variable that was not set, so it is removed rather than set to
    // nothing.
    if (before.empty()) testing::unset_env("APPDATA");
    else testing::set_env("APPDATA", before.c_str());
}

TEST(WindowDisplayWindows, AlwaysHasOne) { EXPECT_EQ(missing_display_reason(), std::nullopt); }

}  // namespace
}  // namespace kelvo::platform
