// The single-file fetch tests' served folder and engine, shared by the
// tests that run everywhere and the one that needs a POSIX file-size limit.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "addressing/addresses.hpp"
#include "http/http_downloader.hpp"
#include "platform/interrupt.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "transfer/engine.hpp"
#include "transfer/fetch.hpp"

namespace kelvo::testing {

class FetchSingleFile : public PatchFolderTest {
protected:
    void SetUp() override {
        std::filesystem::create_directories(root.path() / "patch" / "p");
        write_file(served("file.bin"), random_bytes(3 * 1000 * 1000 + 17, 5));
        write_file(served("other.bin"), random_bytes(70000, 6));
    }
    void TearDown() override { platform::clear_interrupt(); }

    std::filesystem::path served(const std::string& name) const { return root.path() / "patch" / "p" / name; }
    // Where the file of an address is stored in the save folder.
    std::string saved(const std::string& url) const { return addressing::local_path_of(save.str(), url); }
    transfer::FetchResult fetch(const std::string& url, transfer::Engine& with) {
        return transfer::single_file_fetch(with, url, saved(url), [](transfer::TransferProgress&, std::int64_t, std::int64_t, int) {});
    }
    transfer::FetchResult fetch(const std::string& url) { return fetch(url, engine); }

    transfer::Engine engine{transfer::EngineOptions{
        .downloader = http::DownloaderOptions{.stall_time = std::chrono::seconds(2), .server_error_retries = 0}}};
};

}  // namespace kelvo::testing
