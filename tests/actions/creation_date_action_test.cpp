// See creation date: the catalogue's release date for a version number, and
// for a version ID the date that the archive's ".zip" file records for its
// version member, fetched once into the working folder.
#include <gtest/gtest.h>

#include <filesystem>

#include "action_harness.hpp"
#include "actions/data_files.hpp"
#include "support/cli.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using live_230::live_main;

// A real split archive on the server whose version member zip dated the
// 5th of March 2021; its data member fills two volumes before the ".zip".
ServedArchive serve_dated_archive(const fs::path& root, const addressing::Product& product, const std::string& span,
                                  const std::string& member) {
    ServedArchive archive;
    archive.folder = server_archive_folder(root, product, span);
    // The data member has 132072 bytes against volumes of 65536, so two volumes fill up and its
    // rest goes into the ".zip" together with the small version member. The two members carry
    // different dates, so reading the wrong entry would give 1.7.2024 instead of 5.3.2021.
    archive.files = make_split_zip(archive.folder, product.name + "_" + span,
                                   {{"data.bin", 2 * 65536 + 1000, "2024-07-01 10:00"}, {member, 40, "2021-03-05 23:30"}},
                                   "64k");
    return archive;
}

TEST_F(ActionTest, DateOfAVersionIdComesFromTheArchivesDirectoryAndOnlyItsZipFileIsFetched) {
    const auto archive = serve_dated_archive(root.path(), live_main, "229to230", "assets_kelvo_main.version");
    // Two full volumes and the ".zip". With fewer files the archive would not be split, and the
    // check below that a single file is fetched would show nothing.
    ASSERT_EQ(archive.files.size(), 3u);
    // The fixture's default selection is Live, XtoY, main and 230, which leads to the span
    // 229to230 served above.
    press(&actions::check_date);
    EXPECT_EQ(transcript, "\nFile created on: 5.3.2021\n\n<status:File created on: 5.3.2021>");
    EXPECT_EQ(errors.str(), "");
    const std::string zip = archive_url_path(live_main, "229to230", ".zip");
    // The whole list is compared, so a request for one of the earlier volumes would fail here.
    EXPECT_EQ(server.requests(), std::vector<std::string>{zip});
    EXPECT_EQ(fetching, std::vector<std::string>{"Downloading " + archive.files[0]});
    EXPECT_TRUE(same_file_contents(work.path() / archive.files[0], archive.folder / archive.files[0]));
    EXPECT_TRUE(fs::is_empty(save.path())) << "never into the save folder";
    // Recorded, so that the start-up cleanup may take it away again.
    EXPECT_EQ(read_file(work.path() / actions::fetched_record_name), archive.files[0] + "\n");
    EXPECT_EQ(settings(), settings_text("Live", "XtoY", "main", save.str()));

    press(&actions::check_date);  // read again without any network access
    EXPECT_EQ(transcript, "\nFile created on: 5.3.2021\n\n<status:File created on: 5.3.2021>");
    // The press helper clears the transcript but not the server's request list, so a count still
    // at 1 means that the second press sent nothing.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(read_file(work.path() / actions::fetched_record_name), archive.files[0] + "\n");
}

// The window started from the menu keeps the check's archives in the
// user's cache folder, made at the first check that needs it.
TEST_F(ActionTest, DateCheckKeepsItsArchiveAndRecordInAFolderOfItsOwnWhichItMakes) {
    const auto archive = serve_dated_archive(root.path(), live_main, "229to230", "assets_kelvo_main.version");
    TempDir cache("kelvo-cache");
    // Only the parent exists; the action has to make this last folder itself.
    date_check_folder = cache.path() / "kelvo-patch";
    press(&actions::check_date);
    EXPECT_EQ(transcript, "\nFile created on: 5.3.2021\n\n<status:File created on: 5.3.2021>");
    EXPECT_EQ(errors.str(), "");
    EXPECT_TRUE(same_file_contents(date_check_folder / archive.files[0], archive.folder / archive.files[0]));
    EXPECT_EQ(read_file(date_check_folder / actions::fetched_record_name), archive.files[0] + "\n");
    // The settings file still goes to the working folder, while the archive and its record must
    // not appear there.
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{actions::settings_file_name});
    EXPECT_TRUE(fs::is_empty(save.path()));

    // A folder that cannot be made is an error report, and nothing is asked.
    write_file(cache.path() / "blocked", "a file in the way");
    // The parent is a regular file, so no folder can be made below it.
    date_check_folder = cache.path() / "blocked" / "kelvo-patch";
    // The first press has already made a request, so the count is compared before and after
    // instead of with zero.
    const std::size_t asked = server.requests().size();
    press(&actions::check_date);
    // Searching backwards from position 0 can match only at the start, so this tests the prefix
    // and leaves the path and the system's text open.
    EXPECT_EQ(errors.str().rfind("kelvo-patch: error: cannot make the folder ", 0), 0u) << errors.str();
    EXPECT_EQ(transcript, "");
    EXPECT_EQ(server.requests().size(), asked);
}

TEST_F(ActionTest, DateCheckReadsAZipFileAlreadyInTheWorkingFolderWhateverItsOrigin) {
    const auto archive = serve_dated_archive(root.path(), live_main, "229to230", "assets_kelvo_main.version");
    fs::copy_file(archive.folder / archive.files[0], work.path() / archive.files[0]);
    // With the served files gone, the date can only come from the copy in the working folder.
    fs::remove_all(root.path() / "patch");
    selection.folder = "";  // recorded in the settings, no obstacle
    press(&actions::check_date);
    EXPECT_EQ(transcript, "\nFile created on: 5.3.2021\n\n<status:File created on: 5.3.2021>");
    EXPECT_TRUE(server.requests().empty());
    // The record lists files that the action fetched itself. A file put there by someone else must
    // stay out of it, or the start-up cleanup could delete it.
    EXPECT_FALSE(fs::exists(work.path() / actions::fetched_record_name)) << "not the program's own";
    EXPECT_EQ(settings(), settings_text("Live", "XtoY", "main", ""));
}

TEST_F(ActionTest, DateCheckAsksForTheVersionAndSavesNothingThen) {
    selection.version = "";
    press(&actions::check_date);
    EXPECT_EQ(transcript, "<status:Please enter the version number,\nyou want to see!>");
    // The refusal comes before the settings are written, so an empty version does not reach the
    // settings file.
    EXPECT_EQ(settings(), "<none>");
}

TEST_F(ActionTest, DateOfAVersionNumberIsTheCataloguesForEveryFileTypeAndVariant) {
    // A version number is looked up in the catalogue, where the date belongs to the whole record.
    // All six combinations of file type and variant therefore give the same answer.
    for (const std::string file_type : {"main", "client", "fr_fr"}) {
        for (const std::string variant : {"XtoY", "0toY"}) {
            selection = {"Live", variant, file_type, "5.10.0", save.str()};
            press(&actions::check_date);
            EXPECT_EQ(transcript, "Version released on: 2022-01-10\n<status:Version released on: 2022-01-10>");
        }
    }
    // The same version number is refused on another channel, although the catalogue has it.
    selection = {"PTS", "XtoY", "main", "5.10.0", save.str()};
    press(&actions::check_date);
    EXPECT_EQ(transcript,
              "\nYou can only use version numbers for Live-versions! Please use version IDs instead.\n"
              "<status:Error! See console.>");
    // "5.10" is only the beginning of "5.10.0"; the lookup is exact, so it finds nothing.
    selection = {"Live", "XtoY", "main", "5.10", save.str()};
    press(&actions::check_date);
    EXPECT_EQ(transcript, "\nVersion not found!\n<status:Version not found!>");
    // Covers all the presses above: neither the found dates nor the two refusals asked the server.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ActionTest, DateCheckNamesTheSpanAndProductOfTheSelection) {
    struct Case {
        actions::Selection selection;
        addressing::Product product;
        std::string span;
    };
    const addressing::Product betatest{"retailclient_betatest", "betatest/retailclient_betatest"};
    // For ID 300, XtoY means the step from the ID before, 299to300, and 0toY the full span 0to300.
    // The folder is empty in each case, since this action does not save there.
    const Case cases[] = {
        {{"Live", "XtoY", "main", "300", ""}, live_main, "299to300"},
        {{"Live", "0toY", "main", "300", ""}, live_main, "0to300"},
        // The file type plays no part on a test environment.
        {{"betatest", "XtoY", "main", "300", ""}, betatest, "299to300"},
        {{"betatest", "XtoY", "de_de", "300", ""}, betatest, "299to300"},
    };
    for (const auto& c : cases) {
        // Starts each case with an empty list, so that the comparison below sees this press's
        // request alone.
        server.clear_requests();
        selection = c.selection;
        press(&actions::check_date);
        // Nothing is served in this test, so each request misses. The request's path is what shows
        // which product and span were chosen.
        EXPECT_EQ(transcript, "<status:Version not found!>\nVersion not found!\n\n");
        EXPECT_EQ(server.requests(), std::vector<std::string>{archive_url_path(c.product, c.span, ".zip")});
    }
}

TEST_F(ActionTest, DateCheckRefusesWithoutFetching) {
    struct Case {
        actions::Selection selection;
        std::string transcript, errors;
    };
    // The first two lack a language and are answered in the status line. The third has the letter
    // "o" in its ID, which is an error report and leaves the transcript empty.
    const Case cases[] = {
        {{"movies", "XtoY", "main", "300", ""}, "<status:Please select a language!>", ""},
        {{"movies", "0toY", "client", "300", ""}, "<status:Please select a language!>", ""},
        {{"movies", "0toY", "main", "3o0", ""}, "", error_report("the version ID \"3o0\" is not a whole number")},
    };
    for (const auto& c : cases) {
        selection = c.selection;
        press(&actions::check_date);
        EXPECT_EQ(transcript, c.transcript);
        EXPECT_EQ(errors.str(), c.errors);
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ActionTest, DateCheckReportsFailedFetches) {
    const std::string zip = archive_url_path(live_main, "229to230", ".zip");
    serve_dated_archive(root.path(), live_main, "229to230", "assets_kelvo_main.version");
    // The archive does exist under this path, so the failure comes from the server's error and not
    // from a missing file.
    server.add_fault(zip, Fault::unavailable);
    press(&actions::check_date);
    // The fixture allows no retries after a server error, so no "<wait:...>" stands in the
    // transcript. The variable part of the failure text is masked before comparing.
    EXPECT_EQ(mask_failure_texts(transcript), "<status:Download failed!\nSee console.>\nDownload failed: {error}\n\n");

    // Takes effect at the next press, because the context is built anew from host each time.
    lose_the_network();
    press(&actions::check_date);
    EXPECT_EQ(transcript, "\nNo connection. Please try again!\n<status:No connection.\nPlease try again!>");
    // Holds after both failures: no ".zip", no partial file and no record of a fetch is left
    // behind.
    EXPECT_EQ(folder_entries(work.path()), std::vector<std::string>{actions::settings_file_name});
}

TEST_F(ActionTest, CtrlCDuringTheDateChecksFetchEndsItWithAnErrorReport) {
    const std::string zip = archive_url_path(live_main, "229to230", ".zip");
    const fs::path folder = server_archive_folder(root.path(), live_main, "229to230");
    // Random bytes are enough here, as the transfer is interrupted before anything could read them
    // as an archive. The file name has to match the URL path that the fault is set on.
    write_file(folder / "assets_kelvo_main_229to230.zip", random_bytes(4 << 20, 9));
    // Must be set before the press: the interrupt is sent once the body has begun to arrive, and
    // without the stall the transfer could be over by then.
    server.add_fault(zip, Fault::stall);
    press_and_interrupt(&actions::check_date, zip);
    EXPECT_EQ(transcript, "");
    EXPECT_EQ(errors.str(), interrupted_report);
    EXPECT_EQ(entries_but_kept_partial(work.path()), std::vector<std::string>{actions::settings_file_name});
}

TEST_F(ActionTest, AnArchiveWithoutItsVersionMemberStaysAndFailsAgainOnTheNextPress) {
    // The archive is intact, but its member has another name than the one that a Live main
    // selection looks for.
    const auto archive = serve_dated_archive(root.path(), live_main, "229to230", "assets_kelvo_test_main.version");
    for (int press_number = 0; press_number < 2; ++press_number) {
        press(&actions::check_date);
        EXPECT_EQ(transcript, "");
        EXPECT_EQ(errors.str().rfind("kelvo-patch: error: ", 0), 0u) << errors.str();
        // The wanted name is not contained in the recorded one, so finding it shows that the
        // message tells which member was looked for.
        EXPECT_NE(errors.str().find("assets_kelvo_main.version"), std::string::npos) << errors.str();
        EXPECT_TRUE(fs::exists(work.path() / archive.files[0]));
    }
    // Both presses together made one request: the fetched file was kept, and the second press
    // failed on that copy.
    EXPECT_EQ(server.requests().size(), 1u);

    // Overwrites the kept copy, so that now the reading of the directory fails and not the search
    // for the member.
    write_file(work.path() / archive.files[0], "not an archive at all");
    press(&actions::check_date);
    EXPECT_EQ(transcript, "");
    // The reader's own errors leave out the file's path, so the action has to add the name for the
    // user to know which file is meant.
    EXPECT_NE(errors.str().find(archive.files[0]), std::string::npos) << errors.str();
}

}  // namespace
}  // namespace kelvo::testing
