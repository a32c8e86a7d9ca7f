// Download Manifest and Download Solidpkg share their ends: one attempt at
// one file, and the same messages for each outcome.
#include <gtest/gtest.h>

#include <filesystem>

#include "action_harness.hpp"
#include "support/cli.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

struct SingleFileAction {
    const char* name;
    actions::Action action;
    const char* url_path;  // of the file for Live, main, XtoY, 230
    const char* start;
};

const SingleFileAction manifest{"manifest", &actions::dl_man, "/patch/assets_kelvo_main.patchmanifest",
                                "Download of Manifest Live main started!\nPress CTRL+C to stop.\n"};
const SingleFileAction solidpkg{"solidpkg", &actions::dl_solid,
                                "/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg",
                                "Download of Solidpkg Live main version 229to230 started!\nPress CTRL+C to stop.\n"};

enum class Served { file, nothing, unavailable, gone, forbidden, no_network, already_saved, no_save_folder };

struct OutcomeCase {
    const char* name;
    Served served;
    // After the start message; {url} stands for the file's address.
    std::string expected;
};

const OutcomeCase outcome_cases[] = {
    {"success", Served::file, "\nDownloaded: {url}\n\n<status:Download finished!>Download finished!\n\n"},
    {"not_found", Served::nothing, "<status:Version not found!>\nVersion not found!\n\n"},
    {"gone", Served::gone, "<status:Version not found!>\nVersion not found!\n\n"},
    {"forbidden", Served::forbidden, "<status:Version not found!>\nVersion not found!\n\n"},
    // A server error is no proof that the file is absent.
    {"server_error", Served::unavailable, "<status:Download failed!\nSee console.>\nDownload failed: {error}\n\n"},
    {"no_network", Served::no_network, "\nNo connection. Please try again!\n<status:No connection.\nPlease try again!>"},
    {"already_saved", Served::already_saved, "<status:File already exists!>\nFile already exists!\n\n"},
    // Neither action makes the save folder: the fetch goes ahead and fails.
    {"no_save_folder", Served::no_save_folder,
     "<status:Download failed!\nSee console.>\nDownload failed: {error}\n\n"},
};

class SingleFileOutcome
    : public ActionTest,
      public ::testing::WithParamInterface<std::tuple<SingleFileAction, OutcomeCase>> {};

TEST_P(SingleFileOutcome, OneAttemptAndItsMessages) {
    const auto& [action, c] = GetParam();
    const std::string file_name = fs::path(action.url_path).filename().string();
    const fs::path served = root.path() / std::string(action.url_path).substr(1);
    if (c.served != Served::nothing) serve(action.url_path, random_bytes(300000, 7));
    if (c.served == Served::unavailable) server.add_fault(action.url_path, Fault::unavailable);
    if (c.served == Served::gone) server.add_fault(action.url_path, Fault::gone);
    if (c.served == Served::forbidden) server.add_fault(action.url_path, Fault::forbidden);
    if (c.served == Served::already_saved) write_file(save.path() / file_name, "mine");
    const std::string address = url(action.url_path);
    if (c.served == Served::no_network) lose_the_network();
    if (c.served == Served::no_save_folder) selection.folder = (save.path() / "missing").string();

    press(action.action);

    std::string expected = action.start + c.expected;
    if (const auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, address);
    EXPECT_EQ(mask_failure_texts(transcript), expected);
    EXPECT_EQ(errors.str(), "");
    // Without a folder to write to the downloader gives up before it asks.
    const bool asked = c.served != Served::already_saved && c.served != Served::no_network &&
                       c.served != Served::no_save_folder;
    EXPECT_EQ(server.request_count(action.url_path), asked ? 1 : 0);
    // The window's status line says what is fetched while it is, whatever comes of it.
    const bool fetched = c.served != Served::already_saved;
    EXPECT_EQ(fetching, fetched ? std::vector<std::string>{"Downloading " + file_name} : std::vector<std::string>{});
    if (c.served == Served::file) EXPECT_TRUE(same_file_contents(save.path() / file_name, served));
    else if (c.served == Served::already_saved) EXPECT_EQ(read_file(save.path() / file_name), "mine");
    else EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{});  // nothing half-written stays
    EXPECT_EQ(settings(), settings_text("Live", "XtoY", "main", selection.folder));
}

INSTANTIATE_TEST_SUITE_P(Actions, SingleFileOutcome,
                         ::testing::Combine(::testing::Values(manifest, solidpkg), ::testing::ValuesIn(outcome_cases)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace kelvo::testing
