// Download Files: the checks before the transfer, the save folder, the
// selection it saves, and which archive fetcher gets which arguments, as
// the server sees them.
#include <gtest/gtest.h>

#include <cstdlib>

#include <filesystem>

#include "action_harness.hpp"
#include "support/cli.hpp"
#include "support/commit_faults.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// The system's own wording for ENOENT, taken from the same error category the expectations use, so
// the exact comparisons do not depend on one C library's text.
const std::string no_such_folder_text = std::generic_category().message(ENOENT);

// Each press runs in a fixed order: make the folder, print the folder with the reason if that
// failed, then check the version, then the location. The first check that fails ends the press
// before the settings are saved or a request goes out.
TEST_F(ActionTest, DownloadFilesChecksTheVersionBeforeTheFolderAndSavesNothingThen) {
    const fs::path deep = save.path() / "a" / "b" / "c";
    struct Case {
        std::string version, folder, expected;
    };
    // With both fields empty only the version is asked for, which shows that it is checked first.
    // An empty folder prints as an empty line followed by the ENOENT text, because making it
    // fails; the deep folder can be made and so prints no reason.
    const Case cases[] = {
        {"", "", "\n" + no_such_folder_text + "\n<status:Please enter the version number,\nyou want to download!>"},
        {"230", "", "\n" + no_such_folder_text + "\n<status:Please enter the location,\nwhere you want to save the files!>"},
        // The missing folder is made before the checks.
        {"", deep.string(), deep.string() + "\n<status:Please enter the version number,\nyou want to download!>"},
    };
    for (const auto& c : cases) {
        selection.version = c.version;
        selection.folder = c.folder;
        press(&actions::button_action);
        EXPECT_EQ(transcript, c.expected);
        // A folder that cannot be made is told in the transcript; it does not count as an error
        // report.
        EXPECT_EQ(errors.str(), "");
    }
    EXPECT_TRUE(fs::is_directory(deep));
    EXPECT_EQ(settings(), "<none>");
    EXPECT_TRUE(server.requests().empty());
}

// A plain file under the folder's name gives EEXIST instead of ENOENT. The press still goes on to
// the version check, so the failure to make the folder does not end it by itself.
TEST_F(ActionTest, DownloadFilesReportsAFolderItCannotMakeAndGoesOn) {
    write_file(save.path() / "taken", "a file, not a folder");
    selection.folder = (save.path() / "taken").string();
    selection.version = "";
    press(&actions::button_action);
    EXPECT_EQ(transcript, selection.folder + "\n" + std::generic_category().message(EEXIST) +
                              "\n<status:Please enter the version number,\nyou want to download!>");
}

// One selection and what it must lead to: the product and span of the archive asked for, the start
// message, and whether the selection is kept. The name becomes part of the test's name.
struct DispatchCase {
    const char* name;
    actions::Selection selection;  // the folder is filled in by the test
    addressing::Product product;
    const char* span;              // of the archive fetched
    const char* start;             // the fetcher's start message
    bool saved;                    // whether settings.json is written
};

using live_230::live_main;
// The second text of a product is its path on the server. The client products stand in a folder
// below their channel's name, while the main and movies products have a path equal to their name.
const addressing::Product live_client{"retailclient_kelvo", "kelvo/retailclient_kelvo"};
const addressing::Product pts_client{"retailclient_publictest", "publictest/retailclient_publictest"};
const addressing::Product pts_main{"assets_kelvo_test_main", "assets_kelvo_test_main"};
const addressing::Product movies_de{"movies_de_de", "movies_de_de"};
const addressing::Product betatest{"retailclient_betatest", "betatest/retailclient_betatest"};
const addressing::Product liveqatest{"retailclient_liveqatest", "liveqatest/retailclient_liveqatest"};

// The selection's fields are channel, patch variant, file type, version and folder. With XtoY, X
// is the version less one: 230 gives 229to230, and 007 gives 6to007, since X is calculated as a
// number while Y keeps its text. With 0toY no X is calculated. A dotted version is first turned
// into its catalogue ID, so 5.9.0 gives 229to230 and 5.10.0 gives 1249to1250, while the message
// still shows the dotted form in brackets.
const DispatchCase dispatch_cases[] = {
    {"live_xtoy", {"Live", "XtoY", "main", "230", ""}, live_main, "229to230",
     "Download of Live main version 229to230 started! (230)", true},
    {"live_0toy", {"Live", "0toY", "main", "230", ""}, live_main, "0to230",
     "Download of Live main version 0to230 started! (229to230)", true},
    {"leading_zeros_stay_in_y", {"Live", "XtoY", "main", "007", ""}, live_main, "6to007",
     "Download of Live main version 6to007 started! (007)", true},
    {"pts_xtoy_client", {"PTS", "XtoY", "client", "230", ""}, pts_client, "229to230",
     "Download of PTS client version 229to230 started! (230)", true},
    {"pts_0toy", {"PTS", "0toY", "main", "230", ""}, pts_main, "0to230",
     "Download of PTS main version 0to230 started!", true},
    {"movies_xtoy", {"movies", "XtoY", "de_de", "230", ""}, movies_de, "229to230",
     "Download of movies de_de version 229to230 started!", true},
    {"movies_0toy", {"movies", "0toY", "de_de", "230", ""}, movies_de, "0to230",
     "Download of movies de_de version 0to230 started!", true},
    {"betatest_0toy", {"betatest", "0toY", "main", "50", ""}, betatest, "0to50",
     "Download of betatest main version 0to50 started! (50)", false},
    {"liveqatest_xtoy", {"liveqatest", "XtoY", "fr_fr", "50", ""}, liveqatest, "49to50",
     "Download of liveqatest version 49to50 started! (50)", false},
    {"version_number_xtoy", {"Live", "XtoY", "main", "5.9.0", ""}, live_main, "229to230",
     "Download of Live main version 229to230 started! (5.9.0)", true},
    {"version_number_0toy", {"Live", "0toY", "main", "5.9.0", ""}, live_main, "0to230",
     "Download of Live main version 0to230 started! (5.9.0)", true},
    {"version_number_client", {"Live", "XtoY", "client", "5.10.0", ""}, live_client, "1249to1250",
     "Download of Live client version 1249to1250 started! (5.10.0)", true},
    // A catalogue ID that is no whole number only matters where X is formed.
    {"version_number_0toy_odd_id", {"Live", "0toY", "main", "5.11.0", ""}, live_main, "0to2x60",
     "Download of Live main version 0to2x60 started! (5.11.0)", true},
};

// Joins the action fixture to the table, so that every row gets a fresh server, save folder and
// settings file.
class DownloadFilesDispatch : public ActionTest, public ::testing::WithParamInterface<DispatchCase> {};

TEST_P(DownloadFilesDispatch, CallsTheFetcherOfTheChannelAndVariant) {
    const auto& c = GetParam();
    // The parameter is const and shared, so it is copied before the folder is filled in; the save
    // folder's path is known only while the test runs.
    selection = c.selection;
    selection.folder = save.str();
    press(&actions::button_action);
    // Nothing is served, so the walk ends at the ".zip" file.
    EXPECT_EQ(transcript, save.str() + "\n" + c.start + "\nPress CTRL+C to stop.\n" +
                              "<status:Version not found!>\nVersion not found!\n\n");
    // Exactly one request: a missing ".zip" ends the walk, with no try at a numbered volume. The
    // full path also proves product and span, which the start message alone would not.
    EXPECT_EQ(server.requests(), std::vector<std::string>{archive_url_path(c.product, c.span, ".zip")});
    // The betatest and liveqatest rows expect no settings file, although their transfers start
    // like the others.
    EXPECT_EQ(settings(), c.saved ? settings_text(c.selection.channel, c.selection.patch_variant,
                                                  c.selection.file_type, save.str())
                                  : "<none>");
    EXPECT_EQ(errors.str(), "");
}

// The row's name replaces the index in the test's name. GoogleTest needs these names to be unique
// and made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Selections, DownloadFilesDispatch, ::testing::ValuesIn(dispatch_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The selection is saved before the version is resolved, so a refused version still leaves its
// selection in the settings file. That is the reverse of the empty-field checks, which save
// nothing.
TEST_F(ActionTest, DownloadFilesRefusesBadVersionsAfterSavingTheSelection) {
    struct Case {
        actions::Selection selection;
        std::string transcript, errors;
    };
    // Refusals go two ways. A wrong kind of version, an unknown one or a missing language is told
    // in the transcript with a status; an ID that is no whole number ends as an error report
    // without a status. 5.11.0 resolves to 2x60 and fails here because XtoY has to subtract one
    // from it, while the 0toY row of the dispatch table accepts the same ID.
    const Case cases[] = {
        {{"PTS", "XtoY", "main", "5.9.0", ""},
         "\nYou can only use version numbers for Live-versions! Please use version IDs instead.\n"
         "<status:Error! See console.>",
         ""},
        {{"Live", "XtoY", "main", "9.9.9", ""}, "\nVersion not found!\n<status:Version not found!>", ""},
        {{"movies", "0toY", "en_us", "abc", ""}, "", error_report("the version ID \"abc\" is not a whole number")},
        {{"Live", "XtoY", "main", "5.11.0", ""}, "", error_report("the version ID \"2x60\" is not a whole number")},
        {{"movies", "XtoY", "main", "230", ""}, "Please select a language!\n<status:Please select a language!>", ""},
    };
    for (const auto& c : cases) {
        selection = c.selection;
        selection.folder = save.str();
        press(&actions::button_action);
        EXPECT_EQ(transcript, save.str() + "\n" + c.transcript) << c.selection.version;
        EXPECT_EQ(errors.str(), c.errors);
        EXPECT_EQ(settings(), settings_text(c.selection.channel, c.selection.patch_variant, c.selection.file_type,
                                            save.str()));
    }
    // Checked once after the loop, so it covers all the cases: none of them may reach the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ActionTest, DownloadFilesFetchesTheWholeArchiveAndASecondPressFetchesNothingAgain) {
    // Two volumes' worth of 65536 bytes and 20000 more, 151072 in all, which makes three files:
    // ".zip", ".z01" and ".z02".
    const ServedArchive archive = serve_split_archive(root.path(), live_main, "229to230", 2 * 65536 + 20000);
    ASSERT_EQ(archive.files.size(), 3u);
    press(&actions::button_action);
    EXPECT_NE(transcript.find("<status:Download finished!>"), std::string::npos) << transcript;
    for (const auto& file : archive.files)
        EXPECT_TRUE(same_file_contents(save.path() / file, archive.folder / file)) << file;

    // Drops the first press's requests, so that the list below holds the second press's alone.
    server.clear_requests();
    press(&actions::button_action);
    EXPECT_EQ(transcript, save.str() + "\nDownload of Live main version 229to230 started! (230)\n"
                                       "Press CTRL+C to stop.\n<status:Download finished!>\nDownload finished!\n\n");
    // Files already in the save folder are not asked for again. The walk still has to ask for the
    // name after the last one, ".z03", because only its absence tells that the archive is
    // complete.
    EXPECT_EQ(server.requests(), std::vector<std::string>{archive_url_path(live_main, "229to230", ".z03")});
}

// A volume whose commit fails (a full disk at its sync) makes the press end
// as a failed download, also when the failure only comes back once the
// walk has said "Download finished!": the action ends when its files stand
// under their names.
TEST_F(ActionTest, DownloadFilesEndsAsAFailureWhenACommitFails) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, "229to230", 2 * 65536 + 20000);
    ASSERT_EQ(archive.files.size(), 3u);
    // Only the last volume's commit fails, so the walk may have reached its end before the failure
    // is known.
    engine_options.commit_steps = failing_commit_steps(archive.files[2]);
    press(&actions::button_action);
    const std::string failed = "<status:Download failed!\nSee console.>";
    // An ASSERT, since the next line searches from the position after this one: with nothing
    // found, npos + 1 would wrap to 0 and the search would cover the whole transcript. An earlier
    // "Download finished!" is allowed, but no status may follow the failure.
    ASSERT_NE(transcript.rfind(failed), std::string::npos) << transcript;
    EXPECT_EQ(transcript.find("<status:", transcript.rfind(failed) + 1), std::string::npos) << transcript;
    EXPECT_NE(transcript.find("\nDownload failed: cannot write " + archive.files[2] + ": No space left on device\n"),
              std::string::npos)
        << transcript;
    // A volume that was not committed must not stand under its final name, where a later press
    // could take it for a finished file. The volume before it stays whole.
    EXPECT_FALSE(fs::exists(save.path() / archive.files[2]));
    EXPECT_TRUE(same_file_contents(save.path() / archive.files[1], archive.folder / archive.files[1]));
}

TEST_F(ActionTest, CtrlCDuringTheRetryPauseEndsDownloadFilesWithAnErrorReport) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, "229to230", 65536 + 20000);
    // The broken body of the second volume forces a retry, and with it the pause in which the
    // interrupt is raised.
    server.add_fault(archive_url_path(live_main, "229to230", ".z01"), Fault::break_body);
    // Stands in for the pause between tries: it throws at once, so the test needs neither a real
    // signal nor a real delay.
    wait = [](std::chrono::milliseconds) { throw platform::UserInterrupt{}; };
    press(&actions::button_action);
    EXPECT_EQ(errors.str(), interrupted_report);
    EXPECT_EQ(transcript.find("<status:"), std::string::npos) << "the status line keeps its text";
    EXPECT_EQ(entries_but_kept_partial(save.path()), std::vector<std::string>{archive.files[0]});  // what came before stays
}

}  // namespace
}  // namespace kelvo::testing
