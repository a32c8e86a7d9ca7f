// What every press shares: the settings are saved before anything is
// fetched, an error ends the action in one line of its own, and Ctrl+C
// belongs to the press it came in.
#include "actions/actions.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "action_harness.hpp"
#include "actions/data_files.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using live_230::live_main;

TEST_F(ActionTest, ASettingsFileThatCannotBeWrittenEndsEveryActionBeforeAnyTransfer) {
    serve_split_archive(root.path(), live_main, "229to230", 1000);
    serve("/patch/assets_kelvo_main.patchmanifest", "manifest");
    serve("/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg", "package");
    fs::create_directories(work.path() / actions::settings_file_name);  // a folder in the file's place
    for (const auto action : {&actions::button_action, &actions::dl_man, &actions::dl_solid, &actions::check_date}) {
        press(action);
        EXPECT_EQ(transcript.find("<status:"), std::string::npos) << transcript;
        EXPECT_EQ(transcript.find("started!"), std::string::npos) << transcript;
        EXPECT_EQ(errors.str().rfind("kelvo-patch: error: ", 0), 0u) << errors.str();
        EXPECT_NE(errors.str().find(actions::settings_file_name), std::string::npos) << errors.str();
    }
    EXPECT_TRUE(server.requests().empty());
}

// A window started where its data files are not keeps them in the user's
// folder: the settings go there, and the date check's archive still into
// the working folder.
TEST_F(ActionTest, WithADataFolderOfItsOwnEveryActionSavesTheSettingsThere) {
    serve_split_archive(root.path(), live_main, "229to230", 1000);
    serve("/patch/assets_kelvo_main.patchmanifest", "manifest");
    serve("/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg", "package");
    TempDir data("kelvo-data");
    for (const auto action : {&actions::button_action, &actions::dl_man, &actions::dl_solid, &actions::check_date}) {
        fs::remove(data.path() / actions::settings_file_name);
        actions::ActionContext in_data_folder = context();
        in_data_folder.data_folder = data.path();
        actions::run_action(action, in_data_folder, errors);
        EXPECT_TRUE(fs::exists(data.path() / actions::settings_file_name));
        EXPECT_EQ(settings(), "<none>") << "nothing in the working folder";
    }
    EXPECT_EQ(folder_entries(data.path()), std::vector<std::string>{actions::settings_file_name});
    EXPECT_TRUE(fs::exists(work.path() / "assets_kelvo_main_229to230.zip"));
}

TEST_F(ActionTest, ACtrlCThatCameAfterAPressesLastTransferIsNotKeptForTheNext) {
    serve("/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg", "package");
    actions::run_action([](const actions::ActionContext&) { platform::request_interrupt(); }, context(), errors);
    press(&actions::dl_solid);
    EXPECT_EQ(errors.str(), "");
    EXPECT_NE(transcript.find("<status:Download finished!>"), std::string::npos) << transcript;
}

TEST_F(ActionTest, AnErrorReportAfterATransferStartsOnALineOfItsOwn) {
    const fs::path folder = server_archive_folder(root.path(), live_main, "229to230");
    write_file(folder / "assets_kelvo_main_229to230.zip", "not an archive");
    ::testing::internal::CaptureStdout();
    press(&actions::check_date);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The line is closed before the report; its rate depends on the clock
    // (a transfer across a second's end shows another figure).
    const std::string drawn = "\r100% [...................................................] 14 / 14 [";
    EXPECT_EQ(out.rfind(drawn, 0), 0u) << out;
    EXPECT_TRUE(out.ends_with("b/s]\n")) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(errors.str().rfind("kelvo-patch: error: the archive ", 0), 0u) << errors.str();
}

TEST_F(ActionTest, ARecordThatCannotBeWrittenIsReportedAfterTheDate) {
    const fs::path folder = server_archive_folder(root.path(), live_main, "229to230");
    make_split_zip(folder, "assets_kelvo_main_229to230", {{"assets_kelvo_main.version", 10, "2021-03-05 08:00"}},
                   "64k");
    fs::create_directories(work.path() / actions::fetched_record_name);  // a folder in the record's place
    press(&actions::check_date);
    EXPECT_EQ(transcript, "\nFile created on: 5.3.2021\n\n<status:File created on: 5.3.2021>");
    EXPECT_EQ(errors.str().rfind("kelvo-patch: error: cannot record the fetched file", 0), 0u) << errors.str();
}

}  // namespace
}  // namespace kelvo::testing
