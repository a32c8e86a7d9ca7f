// The engine of a run against a patch server on 127.0.0.1 and a real disk:
// failed commits told with their file's name, arrivals told as files take
// their names, and the one stop of the run.
#include "transfer/engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/interrupt.hpp"
#include "support/commit_faults.hpp"
#include "support/fixtures.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name : {"a.bin", "b.bin", "c.bin"}) serve_file(root.path(), std::string("/p/") + name, name);
        serve_file(root.path(), "/p/large.bin", random_bytes(2 * 1000 * 1000, 3));
    }
    void TearDown() override { platform::clear_interrupt(); }

    std::string address(const std::string& name) const { return "http://" + server.host() + "/p/" + name; }
    std::string saved(const std::string& name) const { return (save.path() / name).string(); }
    void download(transfer::Engine& engine, const std::string& name) {
        engine.download(address(name), saved(name), {});
    }

    TempDir root{"kelvo-root"};
    TempDir save{"kelvo-save"};
    PatchServer server{root.path()};
};

transfer::EngineOptions failing(const std::string& name) {
    return transfer::EngineOptions{.commit_steps = failing_commit_steps(name)};
}

// Two commits fail: each is told once, naming its own file, and no other.
TEST_F(EngineTest, EachFailedCommitIsToldOnceWithItsFilesName) {
    transfer::EngineOptions options = failing("a.bin");
    options.commit_steps.sync_data = [sync = options.commit_steps.sync_data](storage::PartialFile& partial,
                                                                            const std::string& path) {
        const std::string name = fs::path(path).filename().string();
        return name == "a.bin" || name == "c.bin" ? ENOSPC : sync(partial, path);
    };
    transfer::Engine engine(options);
    for (const char* name : {"a.bin", "b.bin", "c.bin"}) download(engine, name);

    const std::vector<std::string> told = engine.finish_commits();
    EXPECT_EQ(told, (std::vector<std::string>{"cannot write a.bin: No space left on device",
                                              "cannot write c.bin: No space left on device"}));
    EXPECT_TRUE(engine.finish_commits().empty());
    EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{"b.bin"});
}

// Whoever waits for one file hears of its failure; another file's waits
// for the end of the run.
TEST_F(EngineTest, AFailureGoesToWhoWaitsForThatFile) {
    transfer::Engine engine(failing("a.bin"));
    download(engine, "a.bin");
    download(engine, "b.bin");
    EXPECT_EQ(engine.wait_for_commit(saved("b.bin")), std::nullopt);
    EXPECT_TRUE(fs::exists(saved("b.bin")));
    EXPECT_EQ(engine.finish_commits(), std::vector<std::string>{"cannot write a.bin: No space left on device"});

    download(engine, "a.bin");
    EXPECT_EQ(engine.wait_for_commit(saved("a.bin")), "cannot write a.bin: No space left on device");
    EXPECT_TRUE(engine.finish_commits().empty());  // told once
}

// Each file is told once it stands under its name (a committed one on the
// committer's thread, one that was there when the walk asks for it), and
// only while the watch lasts.
TEST_F(EngineTest, ArrivalsAreToldOnceTheFileHasItsName) {
    write_file(save.path() / "c.bin", "there before");
    transfer::Engine engine;
    std::mutex mutex;
    std::vector<std::string> told;
    bool named = true;
    {
        const auto watch = engine.watch_arrivals([&](const std::string& path) {
            const std::lock_guard lock(mutex);
            told.push_back(fs::path(path).filename().string());
            named = named && fs::exists(path);
        });
        download(engine, "a.bin");
        download(engine, "b.bin");
        EXPECT_TRUE(engine.file_is_there(saved("c.bin")));
        EXPECT_FALSE(engine.file_is_there(saved("absent.bin")));
        EXPECT_TRUE(engine.finish_commits().empty());
    }
    download(engine, "large.bin");
    EXPECT_TRUE(engine.finish_commits().empty());

    const std::lock_guard lock(mutex);
    std::sort(told.begin(), told.end());
    EXPECT_EQ(told, (std::vector<std::string>{"a.bin", "b.bin", "c.bin"}));
    EXPECT_TRUE(named);
}

// The stop ends a transfer under way; having ended it, it is spent, and
// the next transfer runs. After end_run() nothing runs any more.
TEST_F(EngineTest, TheStopEndsTheRunningTransferAndIsSpentWithIt) {
    server.add_fault("/p/large.bin", Fault::stall);
    transfer::Engine engine;
    std::thread stopper([&] {
        for (int i = 0; i < 1000 && !server.body_started("/p/large.bin"); ++i) std::this_thread::sleep_for(10ms);
        engine.request_stop();
    });
    EXPECT_THROW(download(engine, "large.bin"), http::TransferInterrupted);
    stopper.join();
    EXPECT_FALSE(engine.stop_requested());
    EXPECT_NO_THROW(download(engine, "a.bin"));

    engine.end_run();
    EXPECT_THROW(download(engine, "b.bin"), http::TransferInterrupted);
    EXPECT_THROW(download(engine, "b.bin"), http::TransferInterrupted);
    EXPECT_THROW(engine.wait(60s), platform::UserInterrupt);
    EXPECT_TRUE(engine.finish_commits().empty());
    EXPECT_EQ(folder_entries(save.path()).size(), 2u);  // a.bin and the kept part of large.bin
}

// A Ctrl+C (the signal handler's flag) becomes the engine's stop; a stop
// wakes the retry wait at once.
TEST_F(EngineTest, CtrlCBecomesTheStopAndTheStopWakesTheWait) {
    transfer::Engine engine;
    platform::request_interrupt();
    EXPECT_TRUE(engine.stop_requested());
    EXPECT_FALSE(platform::interrupt_requested());
    engine.stop_spent();
    EXPECT_FALSE(engine.stop_requested());

    std::thread stopper([&] {
        std::this_thread::sleep_for(100ms);
        engine.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(engine.wait(60s), platform::UserInterrupt);
    stopper.join();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    EXPECT_FALSE(engine.stop_requested());  // spent by the wait it ended
}

}  // namespace
}  // namespace kelvo::testing
