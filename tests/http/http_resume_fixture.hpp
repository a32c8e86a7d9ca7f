// The resume tests' server, save folder and fetch, shared by the tests that
// run everywhere and the one that needs a POSIX file-size limit.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "http/http_downloader.hpp"
#include "platform/interrupt.hpp"
#include "storage/partial_file.hpp"
#include "support/fixtures.hpp"
#include "support/patch_server.hpp"
#include "transfer/engine.hpp"
#include "transfer/fetch.hpp"

namespace kelvo::testing {

// The size is odd, so no power-of-two block divides it and the last block of a body is a short
// one.
inline constexpr std::size_t file_size = 3 * 1000 * 1000 + 17;
inline const std::string file_path = "/patch/p/file.bin";

// The -1 in the first two fields means no progress call has come yet. A transfer that starts over
// from byte 0 shows in least_current, even when first_current was already past the kept bytes.
struct Progress {
    std::int64_t first_current = -1;
    std::int64_t least_current = -1;
    std::vector<std::int64_t> totals;
};

class HttpResume : public ::testing::Test {
protected:
    // Runs after the members are built, so the server already exists when its files are written.
    // Different seeds keep the two files' contents apart.
    void SetUp() override {
        std::filesystem::create_directories(root.path() / "patch" / "p");
        write_file(served("file.bin"), random_bytes(file_size, 5));
        write_file(served("other.bin"), random_bytes(70000, 6));
    }
    // The interrupt state lives outside the fixture, so it is cleared here even when a failed
    // ASSERT ends a test early; otherwise the next test could start interrupted.
    void TearDown() override { platform::clear_interrupt(); }

    std::filesystem::path served(const std::string& name) const { return root.path() / "patch" / "p" / name; }
    // Reads the host on each call, so it follows a replaced server. A test that resets the server
    // must take its URL first.
    std::string address(const std::string& path) const { return "http://" + server->host() + path; }
    // Where the file of a URL path is stored in the save folder.
    std::string saved(const std::string& path) const { return addressing::local_path_of(save.str(), path); }

    // An empty folder means the save folder. The callback keeps the bare pointer, so seen must
    // outlive the call; null records nothing.
    transfer::FetchResult fetch(const std::string& path = file_path, const std::string& folder = {},
                                Progress* seen = nullptr) {
        return transfer::single_file_fetch(engine, address(path),
                                           addressing::local_path_of(folder.empty() ? save.str() : folder, path),
                                           [seen](transfer::TransferProgress&, std::int64_t current, std::int64_t total, int) {
                                               if (seen == nullptr) return;
                                               if (seen->first_current < 0) seen->first_current = current;
                                               if (seen->least_current < 0 || current < seen->least_current)
                                                   seen->least_current = current;
                                               seen->totals.push_back(total);
                                           });
    }

    // The first attempt breaks off half way and keeps what came.
    void break_first_attempt(Fault fault = Fault::break_body) {
        // The fault must be queued before the fetch whose request it is to break.
        server->add_fault(file_path, fault);
        const auto result = fetch();
        ASSERT_EQ(result.outcome, transfer::FetchOutcome::connection_failure) << result.error_text;
        ASSERT_FALSE(std::filesystem::exists(save.path() / "file.bin"));
        // One partial file and one entry in all: the partial is the only thing in the folder.
        ASSERT_EQ(partial_files(save.path()).size(), 1u);
        ASSERT_EQ(folder_entries(save.path()).size(), 1u);
    }

    void expect_whole_file_and_nothing_else() {
        EXPECT_TRUE(same_file_contents(save.path() / "file.bin", served("file.bin")));
        // Comparing the whole listing also catches a partial file left beside the finished one.
        EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{"file.bin"});
    }

    TempDir root{"kelvo-root"};
    TempDir save{"kelvo-save"};
    // Declared after root, whose path it needs. Being a pointer, it lets a test stop the server
    // and start another on the same port.
    std::unique_ptr<PatchServer> server = std::make_unique<PatchServer>(root.path());
    transfer::Engine engine{transfer::EngineOptions{
        .downloader = http::DownloaderOptions{.stall_time = std::chrono::seconds(2), .server_error_retries = 0}}};
};

}  // namespace kelvo::testing
