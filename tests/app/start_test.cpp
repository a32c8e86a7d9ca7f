// The program's start through the real binary: mode choice, start-up
// failures of the window mode, and the cleanup of the program's own folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>

#include "app/start.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// Window-mode tests compare the whole standard output with this text, so one extra line of output
// fails them as surely as a missing banner does.
const std::string banner = "KELVO Patch Downloader\n\n";

RunOptions in_folder(const fs::path& folder) {
    RunOptions options;
    options.working_folder = folder;
    // Bounds a run that ought to fail at start but opens a window instead, which would otherwise
    // wait for a user who is not there.
    options.timeout = std::chrono::seconds(30);
    // Never the user's own folder for the window's data files.
    options.unset_environment = {"XDG_CONFIG_HOME", "HOME"};
    return options;
}

TEST(Start, CommandLineModeNeedsNoneOfTheDataFiles) {
    TempDir empty("kelvo-start");
    const auto result = run_kelvo_patch({"--help"}, in_folder(empty.path()));
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.err, "");
    // With start position 0, rfind can match only at the front, so the usage text must be the very
    // first output.
    EXPECT_EQ(result.out.rfind("kelvo-patch [live/pts/movies/", 0), 0u) << result.out;
    EXPECT_TRUE(folder_entries(empty.path()).empty());  // nothing written, nothing read
}

// The save folder and the working folder are kept apart, so a file written beside the download
// shows up as an entry in the folder that has to stay empty.
TEST(Start, ARealBatchDownloadNeedsNoneOfTheDataFilesAndWritesNothingElse) {
    TempDir root("kelvo-root");
    TempDir save("kelvo-save");
    TempDir empty("kelvo-start");
    const ServedArchive archive = serve_split_archive(root.path(), live_230::live_main, "229to230", 100000);
    PatchServer server(root.path());
    RunOptions options = in_folder(empty.path());
    options.environment = {{"KELVO_PATCH_HOST", server.host()}};
    const auto result = run_kelvo_patch(live_230::command(save), options);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(folder_entries(save.path()).size(), archive.files.size());
    EXPECT_TRUE(folder_entries(empty.path()).empty());
}

// One way to spoil the data files. The report must contain named_in_report, and oversized_file has
// a default so that the other rows can leave it out.
struct StartupFailure {
    const char* name;
    std::vector<const char*> present;  // data files copied into the working folder
    const char* broken_file;           // written with broken content, or nullptr
    const char* named_in_report;
    const char* oversized_file = nullptr;  // made one byte larger than 16 MiB (sparse)
};

class WindowStartFailure : public ::testing::TestWithParam<StartupFailure> {};

TEST_P(WindowStartFailure, EndsWithOneReadableLineAfterTheBanner) {
    const auto& c = GetParam();
    TempDir folder("kelvo-start");
    for (const char* name : c.present) copy_data_files(folder.path(), {name});
    // The JSON stops inside an open array, so the file exists and can be read but cannot be
    // parsed.
    if (c.broken_file != nullptr) write_file(folder.path() / c.broken_file, "{\"version\": [");
    if (c.oversized_file != nullptr) {
        // The file has to exist first, because resize_file fails on a missing path. Growing it to
        // 16 * 1024 * 1024 + 1 = 16777217 bytes then puts it one byte over the limit without
        // writing that much data.
        write_file(folder.path() / c.oversized_file, "");
        fs::resize_file(folder.path() / c.oversized_file, 16 * 1024 * 1024 + 1);
    }
    const auto result = run_kelvo_patch({}, in_folder(folder.path()));
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.out, banner);
    // Must stop the test here: on an empty text size() - 1 wraps round to npos, which is also what
    // find returns, so the one-line check below would pass.
    ASSERT_FALSE(result.err.empty());
    // The first newline has to be the last character. For "ab\n" both sides are 2; a second line
    // makes the left side smaller, and a missing newline makes it npos.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;  // one line
    EXPECT_EQ(result.err.rfind("kelvo-patch: error: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(c.named_in_report), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(folder.str()), std::string::npos) << "the folder searched: " << result.err;
}

// The oversized rows expect the limit in the report, not the file name, because a name alone would
// also fit a report that the file is missing or broken.
INSTANTIATE_TEST_SUITE_P(
    Files, WindowStartFailure,
    ::testing::Values(StartupFailure{"no_files", {}, nullptr, "patches.xml"},
                      StartupFailure{"no_settings", {"patches.xml", "devmode.json"}, nullptr, "settings.json"},
                      StartupFailure{"no_devmode", {"patches.xml", "settings.json"}, nullptr, "devmode.json"},
                      StartupFailure{"broken_settings", {"patches.xml", "devmode.json"}, "settings.json",
                                     "settings.json"},
                      StartupFailure{"oversized_catalogue", {"settings.json", "devmode.json"}, nullptr,
                                     "larger than 16 MiB", "patches.xml"},
                      StartupFailure{"oversized_settings", {"patches.xml", "devmode.json"}, nullptr,
                                     "larger than 16 MiB", "settings.json"}),
    [](const auto& info) { return info.param.name; });

RunOptions with_shipped_files(const fs::path& folder) {
    copy_data_files(folder);
    return in_folder(folder);
}

TEST(Start, WindowModeKeepsTheWindowOpenUntilCtrlCEndsTheProgram) {
    TempDir folder("kelvo-start");
    RunOptions options = with_shipped_files(folder.path());
    // Qt's offscreen platform needs no display, so the window can open on a machine without a
    // screen.
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    // Ctrl+C a second after the banner, while the window is idle.
    std::optional<std::chrono::steady_clock::time_point> banner_seen;
    // The time of the first sighting is kept outside the lambda, since it must last from one call
    // to the next. Until the banner appears the answer is false, so the signal cannot arrive
    // before the start has got that far.
    options.interrupt_when = [&banner_seen](const std::string& out) {
        if (out.find(banner) == std::string::npos) return false;
        if (!banner_seen) banner_seen = std::chrono::steady_clock::now();
        return std::chrono::steady_clock::now() - *banner_seen >= std::chrono::seconds(1);
    };
    const auto result = run_kelvo_patch({}, options);
    ASSERT_TRUE(result.interrupted) << "the program ended before Ctrl+C: " << result.exit_status << "\n"
                                    << result.err;
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, banner);
    // The process must die of the signal itself; a normal exit fails here, even with status 130.
    EXPECT_TRUE(result.signaled && result.signal == SIGINT) << result.exit_status;
    // Rules out only the program's own reports, so a warning from Qt on the error stream does not
    // fail the test.
    EXPECT_EQ(result.err.find("kelvo-patch:"), std::string::npos) << result.err;
    EXPECT_EQ(folder_entries(folder.path()),
              (std::vector<std::string>{"devmode.json", "patches.xml", "settings.json"}));  // nothing saved
}

struct NoDisplay {
    const char* name;
    std::vector<std::pair<std::string, std::string>> environment;
    const char* reason;
};

class WindowWithoutDisplay : public ::testing::TestWithParam<NoDisplay> {};

TEST_P(WindowWithoutDisplay, EndsTheStartWithOneLine) {
    TempDir folder("kelvo-start");
    RunOptions options = with_shipped_files(folder.path());
    // Keeps the display of the machine running the tests out of the result. The row that sets
    // DISPLAY also has it in this list, so it relies on the set values winning over the unset
    // ones.
    options.unset_environment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.environment = GetParam().environment;
    const auto result = run_kelvo_patch({}, options);
    EXPECT_EQ(result.exit_status, 1);
    // Qt aborts the process when it cannot start a platform, so a missing display has to be
    // reported before Qt gets that far.
    EXPECT_FALSE(result.signaled) << result.signal;
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err.rfind("kelvo-patch: error: no display to open the window on: ", 0), 0u) << result.err;
    EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("start with arguments"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Start, WindowWithoutDisplay,
    ::testing::Values(NoDisplay{"none_named", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
                      // No X server listens on this display number.
                      NoDisplay{"unreachable_x_display", {{"DISPLAY", ":9873"}}, ":9873"}),
    [](const auto& info) { return info.param.name; });

// A copy of the binary in a folder of its own, so its program folder can be
// filled with leftovers and files of the user's.
class ProgramFolder : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = program_folder_.path() / "kelvo-patch";
        fs::copy_file(kelvo_patch_binary(), program_);
    }
    // Starts the copy by its full path from a different working folder, which lets a test tell
    // which of the two folders the cleanup acts on.
    RunResult run(const std::vector<std::string>& words) {
        std::vector<std::string> argv{program_.string()};
        argv.insert(argv.end(), words.begin(), words.end());
        return run_process(argv, in_folder(working_.path()));
    }
    // Makes nine entries: eight files and the record. Only fetched.zip is listed in the record, so
    // mine.zip, of the same kind but unlisted, stands for a file of the user's that has to
    // survive.
    void lay_out(const fs::path& folder) {
        for (const char* name : {".a.zip.kelvo-partial-x1Y2z3.tmp", "fetched.zip", "mine.zip", "mine.z01",
                                 "e.tmp", "c.z02", "d.ZIP", "h.txt"})
            write_file(folder / name, "x");
        write_file(folder / app::fetched_record_name, "fetched.zip\n");
    }
    TempDir program_folder_{"kelvo-program"};
    TempDir working_{"kelvo-working"};
    fs::path program_;
};

TEST_F(ProgramFolder, CleanupRemovesOnlyTheProgramsOwnLeftoversAndOnlyThere) {
    lay_out(program_folder_.path());
    lay_out(working_.path());
    // Even --help, which downloads nothing, has to trigger the cleanup.
    const auto result = run({"--help"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // Of the ten entries, counting the executable, three go: the partial file, the recorded
    // fetched.zip and the record itself. Near misses such as e.tmp and d.ZIP stay.
    EXPECT_EQ(folder_entries(program_folder_.path()),
              (std::vector<std::string>{"c.z02", "d.ZIP", "e.tmp", "h.txt", "kelvo-patch", "mine.z01", "mine.zip"}));
    EXPECT_EQ(folder_entries(working_.path()).size(), 9u);  // the working folder is never touched
}

TEST_F(ProgramFolder, ALeftoverThatCannotBeRemovedEndsTheStartBeforeAnyMode) {
    // A folder with something in it cannot be deleted by a plain remove, whatever rights the test
    // runs with, so the recorded name is sure to fail.
    fs::create_directories(program_folder_.path() / "busy.zip" / "inside");
    write_file(program_folder_.path() / app::fetched_record_name, "busy.zip\n");
    // No words means the window mode, --help the command line. The second run meets the same
    // leftover because the first could not remove it.
    for (const std::vector<std::string>& words : {std::vector<std::string>{}, {"--help"}}) {
        const auto result = run(words);
        EXPECT_EQ(result.exit_status, 1);
        // The working folder has no data files either, but that failure comes after the banner, so
        // empty output shows that the cleanup failed first.
        EXPECT_EQ(result.out, "");  // no banner, no usage
        EXPECT_NE(result.err.find("busy.zip"), std::string::npos) << result.err;
    }
}

}  // namespace
}  // namespace kelvo::testing
