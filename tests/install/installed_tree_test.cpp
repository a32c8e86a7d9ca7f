// The tree that `cmake --install` makes from this build, run where it was
// installed: every file in its GNU folder, the installed program's
// --version, and the window module found from the program's own folder.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>

#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// One install for the suite, into a prefix of its own. Under ctest, where
// each test runs in a process of its own, one install for all of them:
// install_tree.cmake makes it first and names its folder in
// KELVO_INSTALLED_TREE, with the install's status and output.
class InstalledTree : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (const char* made = std::getenv("KELVO_INSTALLED_TREE")) {
            const fs::path folder = made;
            tree_ = folder / "tree";
            const std::string status = read_file(folder / "status");
            install_ = std::make_unique<RunResult>();
            install_->exit_status = status == "0" ? 0 : -1;
            install_->out = read_file(folder / "out");
            install_->err = "status " + status + ": " + read_file(folder / "err");
            return;
        }
        prefix_ = std::make_unique<TempDir>("kelvo-install");
        tree_ = prefix_->path();
        RunOptions options;
        options.timeout = std::chrono::seconds(120);
        install_ = std::make_unique<RunResult>(
            run_process({KELVO_CMAKE_COMMAND, "--install", KELVO_BUILD_DIR, "--prefix", prefix_->str()}, options));
    }
    static void TearDownTestSuite() {
        install_.reset();
        prefix_.reset();
    }
    void SetUp() override { ASSERT_EQ(install_->exit_status, 0) << install_->out << install_->err; }

    static const fs::path& prefix() { return tree_; }
    static fs::path program() { return prefix() / KELVO_INSTALL_BINDIR / "kelvo-patch"; }
    static fs::path module() {
        return prefix() / KELVO_INSTALL_LIBDIR / "kelvo-patch" / KELVO_WINDOW_MODULE_FILE_NAME;
    }

private:
    static inline std::unique_ptr<TempDir> prefix_;
    static inline fs::path tree_;
    static inline std::unique_ptr<RunResult> install_;
};

std::set<std::string> files_under(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (!entry.is_directory()) files.insert(entry.path().lexically_relative(folder).string());
    return files;
}

TEST_F(InstalledTree, PutsEveryFileInItsFolderAndNothingElse) {
    const std::string bin = KELVO_INSTALL_BINDIR, lib = KELVO_INSTALL_LIBDIR, data = KELVO_INSTALL_DATADIR;
    const std::set<std::string> expected = {
        bin + "/kelvo-patch",
        lib + "/kelvo-patch/" + KELVO_WINDOW_MODULE_FILE_NAME,
        data + "/kelvo-patch/patches.xml",
        data + "/kelvo-patch/settings.json",
        data + "/kelvo-patch/devmode.json",
        data + "/applications/kelvo-patch.desktop",
        data + "/icons/hicolor/scalable/apps/kelvo-patch.svg",
        data + "/icons/hicolor/48x48/apps/kelvo-patch.png",
        data + "/icons/hicolor/128x128/apps/kelvo-patch.png",
        data + "/bash-completion/completions/kelvo-patch",
        data + "/metainfo/io.github.kelvo_patch.kelvo_patch.metainfo.xml",
        std::string(KELVO_INSTALL_MANDIR) + "/man1/kelvo-patch.1.gz",
        std::string(KELVO_INSTALL_DOCDIR) + "/copyright",
    };
    EXPECT_EQ(files_under(prefix()), expected);
    // The defaults are the shipped files, byte for byte.
    for (const char* name : {"patches.xml", "settings.json", "devmode.json"})
        EXPECT_EQ(read_file(prefix() / data / "kelvo-patch" / name),
                  read_file(fs::path(KELVO_SOURCE_DIR) / "data" / name))
            << name;
    EXPECT_NE(fs::status(program()).permissions() & fs::perms::others_exec, fs::perms::none);
}

TEST_F(InstalledTree, TellsItsVersionFromAnyFolder) {
    TempDir empty("kelvo-start");
    RunOptions options;
    options.working_folder = empty.path();
    options.timeout = std::chrono::seconds(30);
    const RunResult run = run_process({program().string(), "--version"}, options);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("kelvo-patch ") + KELVO_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(folder_entries(empty.path()).empty());
}

// A process's memory map; empty once it is gone.
std::string memory_map(int pid) {
    std::ifstream in(fs::path("/proc") / std::to_string(pid) / "maps");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The window stays open once its module is loaded; the test sees the
// installed module in the process's memory map, then ends it with Ctrl+C.
TEST_F(InstalledTree, OpensTheWindowWithTheModuleOfItsLibraryFolder) {
    DataFolder working("kelvo-working");
    const std::string mapped = fs::canonical(module()).string() + "\n";
    int pid = 0;
    bool module_seen = false;
    RunOptions options;
    options.working_folder = working.path();
    options.timeout = std::chrono::seconds(30);
    options.environment = {{"QT_QPA_PLATFORM", "offscreen"}};
    options.unset_environment = {"KELVO_PATCH_WINDOW_MODULE"};
    options.started = [&pid](int started) { pid = started; };
    options.interrupt_when = [&](const std::string&) {
        module_seen = memory_map(pid).find(mapped) != std::string::npos;
        return module_seen;
    };
    const RunResult run = run_process({program().string()}, options);
    EXPECT_TRUE(module_seen) << "exit status " << run.exit_status << ": " << run.err;
    EXPECT_FALSE(run.timed_out);
    EXPECT_TRUE(run.signaled && run.signal == SIGINT) << run.exit_status;
    EXPECT_EQ(run.err.find("kelvo-patch:"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace kelvo::testing
