// The window module as the start loads it, through the real binary: a batch
// run maps no Qt library, and a window mode whose module cannot load ends
// with one line.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/start_window.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

const std::string banner = "KELVO Patch Downloader\n\n";

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using StartWindow = PatchFolderTest;

TEST_F(StartWindow, ABatchDownloadMapsNoQtLibrary) {
    const addressing::Product& product = live_230::live_main;
    serve_split_archive(root.path(), product, "229to230", 100000);
    // The program is looked at while a transfer hangs halfway, then stopped.
    const std::string stalled = archive_url_path(product, "229to230", ".z01");
    server.add_fault(stalled, Fault::stall);
    int pid = 0;
    std::string maps;
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    options.environment = {{"KELVO_PATCH_HOST", server.host()}};
    options.started = [&pid](int started) { pid = started; };
    options.interrupt_when = [&](const std::string&) {
        if (!server.body_started(stalled)) return false;
        maps = read_text(fs::path("/proc") / std::to_string(pid) / "maps");
        return true;
    };
    const auto result = run_kelvo_patch(live_230::command(save), options);
    EXPECT_TRUE(result.interrupted) << result.err;
    EXPECT_FALSE(result.timed_out);
    // The right process, mid-transfer: the program and its HTTP library.
    EXPECT_NE(maps.find("/kelvo-patch\n"), std::string::npos) << maps;
    EXPECT_NE(maps.find("libcurl"), std::string::npos) << maps;
    EXPECT_EQ(maps.find("libQt"), std::string::npos) << maps;
    EXPECT_EQ(maps.find(KELVO_WINDOW_MODULE_FILE_NAME), std::string::npos) << maps;
}

// Where the module is looked for: from a copy of the executable, in the
// library folder of its tree, or where the variable names it.
struct UnloadableModule {
    const char* name;
    bool copy_executable_alone;  // else the build's executable, with the variable
    std::string module;          // the variable's value, or the file expected beside the copy
    const char* reason;
};

class WindowModuleMissing : public ::testing::TestWithParam<UnloadableModule> {};

TEST_P(WindowModuleMissing, EndsTheWindowModeWithOneLineAfterTheBanner) {
    const auto& c = GetParam();
    TempDir program_folder("kelvo-program");
    // The data files are there, so the module is what fails.
    DataFolder working("kelvo-working");
    RunOptions options;
    options.working_folder = working.path();
    options.timeout = std::chrono::seconds(30);
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    std::vector<std::string> argv{kelvo_patch_binary()};
    fs::path module = c.module;
    if (c.copy_executable_alone) {
        argv[0] = (program_folder.path() / "kelvo-patch").string();
        fs::copy_file(kelvo_patch_binary(), argv[0]);
        // None beside it, so the one of an installed tree is looked for.
        module = (program_folder.path() / KELVO_MODULE_FROM_PROGRAM / c.module).lexically_normal();
        options.unset_environment = {app::window_module_variable};
    } else {
        if (module.is_relative()) {
            module = working.path() / module;
            write_file(module, "not a library\n");
        }
        options.environment.emplace_back(app::window_module_variable, module.string());
    }
    const auto result = run_process(argv, options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_FALSE(result.signaled) << result.signal;
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(result.err.rfind("kelvo-patch: error: cannot load the window module " + module.string() + ": ", 0), 0u)
        << result.err;
    EXPECT_NE(result.err.find(c.reason), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("; install the kelvo-patch-window package for the window, or start with arguments"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;  // one line
}

INSTANTIATE_TEST_SUITE_P(
    Start, WindowModuleMissing,
    ::testing::Values(
        UnloadableModule{"executable_alone", true, KELVO_WINDOW_MODULE_FILE_NAME, "No such file"},
        UnloadableModule{"not_a_library", false, "module.so", "module.so"},
        // As on a machine without Qt: a library the module needs is missing.
        UnloadableModule{"needed_library_missing", false, KELVO_TEST_MODULE_NEEDS_ABSENT,
                         "libkelvo_test_absent_library.so"},
        UnloadableModule{"no_entry_point", false, KELVO_TEST_LIBRARY_WITHOUT_ENTRY, "kelvo_window_mode"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace kelvo::testing
