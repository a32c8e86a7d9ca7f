// The archive fetchers against a real patch server on 127.0.0.1: the volume
// walk through the batch downloader (console bytes, requests, files), and
// the status-line texts and the retry wait in-process.
#include "transfer/archive_fetchers.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "addressing/addresses.hpp"
#include "http/http_downloader.hpp"
#include "platform/interrupt.hpp"
#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "transfer/hooks.hpp"
#include "transfer/walk_fixture.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using namespace walk;

// ---------------------------------------------------------------------------
// The walk, through the batch downloader.

struct WalkCase {
    // Serves twice: PrintTo shows it in failure messages, and the name generator at the suite's
    // instantiation makes it part of the test name. GoogleTest wants such names unique within a
    // suite and made of letters, digits and underscores.
    const char* name;
    // The ".zip" is not counted, so 0 still serves an archive, one with the ".zip" alone.
    int served_volumes;                 // volumes on the server; -1: the span is not there at all
    bool plain_files;                   // plain files instead of a zip (for long walks)
    std::vector<std::string> present;   // already in the save folder
    // The last entry is the request that draws the not-found answer, so the list must never be
    // empty: the checks call back() on it and treat the entries before it as fetched files.
    std::vector<std::string> requested; // what the server must see, in order
};

// All requests but the last are fetched; the last draws the not-found answer,
// which ends the walk ("Download finished!") or, on the ".zip", the run
// ("Version not found!").
std::string expected_console(const std::string& host, const WalkCase& c) {
    // The loop stops one short of the end because the last request brings no file. For {".zip",
    // ".z01"} it adds one "Downloaded:" text, for ".zip", and the absent ".z01" then adds the
    // finish text. With a single request it adds none.
    std::string console = started;
    const auto paths = suffixed(c.requested);
    for (std::size_t i = 0; i + 1 < paths.size(); ++i) console += downloaded_text(host, paths[i]);
    console += c.requested.back() == ".zip" ? not_found_text : finished_text;
    return console + expected_usage;
}

// Builds the list of files already in the folder for a long walk: the ".zip" first, then volumes 1
// to count without the missing ones. For example, (99, {9, 10}) gives 98 suffixes, the ".zip" and
// 97 volumes.
std::vector<std::string> volumes_except(int count, std::vector<int> missing) {
    std::vector<std::string> suffixes{".zip"};
    for (int n = 1; n <= count; ++n) {
        if (std::find(missing.begin(), missing.end(), n) == missing.end()) suffixes.push_back(volume_suffix(n));
    }
    return suffixes;
}

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of WalkCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ArchiveFetchersWalk : public PatchFolderTestWithParam<WalkCase> {};

// One body serves all the walk cases. It fills the server, then the save folder, takes a snapshot
// of that folder, runs the downloader, and compares console, requests and files with what the case
// says. The snapshot has to come after the folder is filled and before the run.
TEST_P(ArchiveFetchersWalk, FetchesWhatIsMissingAndEndsAtTheFirstAbsentVolume) {
    const WalkCase& c = GetParam();
    // Worked out even when the span is not served. In that case no file exists under it, so the
    // loop over the present files falls through to writing made-up ones.
    fs::path served_folder = server_archive_folder(root.path(), live_main, span);
    if (c.served_volumes >= 0) {
        const ServedArchive archive =
            c.plain_files ? serve_plain_archive(root.path(), live_main, span, c.served_volumes)
                          : serve_split_archive(root.path(), live_main, span, content_for_volumes(c.served_volumes));
        // The ".zip" comes on top of the volumes. The check stops the test early if the content
        // did not split into the number of volumes the case is about, since the expected requests
        // would then describe another archive.
        ASSERT_EQ(archive.files.size(), static_cast<std::size_t>(c.served_volumes) + 1);
    }
    for (const auto& suffix : c.present) {
        const fs::path served = served_folder / (base + suffix);
        // A file the server has is copied from there, so the save folder looks as it would after
        // an earlier complete fetch.
        if (fs::exists(served)) {
            fs::copy_file(served, save.path() / (base + suffix));
        } else {
            // A ".zip" must be one: its end record tells the walk where to end.
            write_file(save.path() / (base + suffix),
                       suffix == ".zip" ? end_record_naming(0) : "kept from an earlier run\n");
        }
    }
    // The contents are kept, not just the names, so that a present file which was fetched again or
    // rewritten shows up as a difference.
    std::map<std::string, std::string> before;
    for (const auto& name : folder_entries(save.path())) before[name] = read_file(save.path() / name);

    const RunResult run = run_cli(server.host(), command(save));

    // A version the server lacks is status 2; an archive that ends at its first absent volume is complete.
    EXPECT_EQ(run.exit_status, c.requested.back() == ".zip" ? 2 : 0) << run.err;
    EXPECT_EQ(without_progress(run.out), expected_console(server.host(), c));
    EXPECT_EQ(server.requests(), suffixed(c.requested));
    // Fetched files are the server's, byte for byte; files that were there
    // are untouched; nothing else is left behind.
    std::vector<std::string> expected_names;
    for (const auto& [name, content] : before) {
        expected_names.push_back(name);
        EXPECT_EQ(read_file(save.path() / name), content) << name;
    }
    // The bound is written as i + 1 < size so that the last request, which leaves no file, is
    // skipped without subtracting from an unsigned size. With one request, as in
    // "everything_present", the loop does not run.
    for (std::size_t i = 0; i + 1 < c.requested.size(); ++i) {
        const std::string name = base + c.requested[i];
        expected_names.push_back(name);
        EXPECT_TRUE(same_file_contents(save.path() / name, served_folder / name)) << name;
    }
    // Kept and fetched names were added in two groups and can interleave. In
    // "volumes_01_02_04_present" the fetched ".z03" is added after ".z04", so the list is sorted
    // before it is compared as a whole.
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(folder_entries(save.path()), expected_names);
}

// A present file is stepped over without a request and does not end the walk: with 01, 02 and 04
// in the folder, ".z03" is fetched, ".z04" is passed by, and ".z05" is the absent volume that ends
// it. A ".zip" in the folder also changes what a missing span means: the first request is then for
// ".z01", and its not-found answer counts as a normal end with status 0.
INSTANTIATE_TEST_SUITE_P(
    Walks, ArchiveFetchersWalk,
    ::testing::Values(
        WalkCase{"split_archive", 3, false, {}, {".zip", ".z01", ".z02", ".z03", ".z04"}},
        WalkCase{"no_volumes", 0, false, {}, {".zip", ".z01"}},
        WalkCase{"everything_present", 2, false, {".zip", ".z01", ".z02"}, {".z03"}},
        WalkCase{"zip_present", 2, false, {".zip"}, {".z01", ".z02", ".z03"}},
        WalkCase{"volumes_01_02_04_present", 4, false, {".zip", ".z01", ".z02", ".z04"}, {".z03", ".z05"}},
        WalkCase{"span_absent", -1, false, {}, {".zip"}},
        WalkCase{"zip_present_span_absent", -1, false, {".zip"}, {".z01"}},
        // Past 99 the number grows a digit: 09, 10, ..., 99, 100.
        WalkCase{"volume_100_after_99", 100, true, volumes_except(99, {9, 10}), {".z09", ".z10", ".z100", ".z101"}}),
    [](const auto& info) { return std::string(info.param.name); });

using ArchiveFetchersCli = PatchFolderTest;

// Looks at the raw output, where the progress line is redrawn after a carriage return. The last
// redraw before the "Downloaded:" text has to show the full size on both sides of the slash.
TEST_F(ArchiveFetchersCli, ProgressLineShowsTheWholeBodyBeforeDownloaded) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(1));
    const RunResult run = run_cli(server.host(), command(save));
    const std::string size = std::to_string(fs::file_size(archive.folder / (base + ".z01")));
    // Ends at the bracket that opens the speed, because the speed differs from run to run. Its
    // unit is checked separately below.
    const std::string last_line = "\r100% [" + std::string(51, '.') + "] " + size + " / " + size + " [";
    // Searches for the text of ".z01" together with its URL, so the ".zip" that was fetched
    // earlier cannot match.
    const std::size_t downloaded = run.out.find("\nDownloaded: http://" + server.host() + suffixed({".z01"})[0]);
    ASSERT_NE(downloaded, std::string::npos) << run.out;
    // Searching backwards from the "Downloaded:" text finds the last redraw. A forward search
    // would find an earlier, incomplete one.
    const std::size_t line = run.out.rfind('\r', downloaded);
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(run.out.substr(line, last_line.size()), last_line);
    // The five characters right before the line break close the progress line, so nothing may
    // stand between the speed and the "Downloaded:" line.
    EXPECT_EQ(run.out.substr(downloaded - 5, 5), "mb/s]");
}

TEST_F(ArchiveFetchersCli, LostConnectionInTheMiddleOfAVolumeIsTriedAgainAndEndsComplete) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(2));
    const auto paths = suffixed({".zip", ".z01", ".z02", ".z03"});
    // The fault hits one request. The first request for ".z02" breaks off in its body and the
    // second is answered in full, which is why that path appears twice in the expected requests.
    server.add_fault(paths[2], Fault::break_body);

    // Within this test the name hides the console text that expected_console uses, so the expected
    // output below builds its start message with start_text.
    const auto started = std::chrono::steady_clock::now();
    const RunResult run = run_cli(server.host(), command(save));
    const auto took = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(without_progress(run.out),
              start_text("Download of live main version 229to230 started! (230)") +
                  downloaded_text(server.host(), paths[0]) + downloaded_text(server.host(), paths[1]) + lost_text +
                  downloaded_text(server.host(), paths[2]) + finished_text + expected_usage);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{paths[0], paths[1], paths[2], paths[2], paths[3]}));
    // The pause is five seconds, as the in-process test of the same wait shows. The bound is a
    // little lower to leave room for timing differences, and no upper bound is set, so a slow
    // machine does not fail the test.
    EXPECT_GE(took, std::chrono::milliseconds(4500));  // the pause before the new attempt
    for (const auto& file : archive.files) {
        EXPECT_TRUE(same_file_contents(save.path() / file, archive.folder / file)) << file;
    }
    // Together with the loop above, equal counts mean that no extra file, such as a partial one,
    // is left in the folder.
    EXPECT_EQ(folder_entries(save.path()).size(), archive.files.size());
}

// A failure that is neither not-found nor a lost connection is reported as a
// failure, never as the end of the archive or as a missing version.
struct FailureCase {
    const char* name;
    // Also names the file whose absence is checked at the end. When it is empty, the ".zip" takes
    // its place, being the first file the walk wants.
    std::string fault_suffix;  // answered 503 every time; empty: no fault
    bool missing_save_folder;
    std::vector<std::string> requested_before;  // fetched before the failure
};

void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class ArchiveFetchersFailure : public PatchFolderTestWithParam<FailureCase> {};

// Three things tell this failure from the other endings: exit status 4, the "Download failed:"
// text in place of the finish or not-found text, and no request after the failing file.
TEST_P(ArchiveFetchersFailure, IsReportedAsDownloadFailed) {
    const FailureCase& c = GetParam();
    serve_split_archive(root.path(), live_main, span, content_for_volumes(2));
    // The count of 1000 keeps the 503 answers coming through repeated attempts. With a single
    // fault, a second attempt could succeed and the run would not fail.
    if (!c.fault_suffix.empty()) server.add_fault(suffixed({c.fault_suffix})[0], Fault::unavailable, 1000);
    // The missing folder lies inside the test's own save folder, so whatever a run might create
    // there stays within the fixture's directory.
    const std::string folder = c.missing_save_folder ? (save.path() / "missing").string() : save.str();
    std::vector<std::string> words = single_run;
    words.push_back("save=" + folder);

    const RunResult run = run_cli(server.host(), words);

    EXPECT_EQ(run.exit_status, 4) << run.err;  // a download failed
    std::string expected = start_text("Download of live main version 229to230 started! (230)");
    for (const auto& path : suffixed(c.requested_before)) expected += downloaded_text(server.host(), path);
    expected += "\nDownload failed: {error}\n\n" + expected_usage;
    // The error text depends on the cause and the system, so it is replaced by "{error}" before
    // the comparison.
    EXPECT_EQ(mask_failure_texts(without_progress(run.out)), expected);
    // Checked on the raw output, because the masked comparison is not meant to judge the error
    // text itself.
    EXPECT_EQ(run.out.find("Download failed: \n"), std::string::npos) << "an empty error text";
    // Nothing after the failing file was asked for (a folder that is not
    // there may be refused before any request).
    const auto requests = server.requests();
    const std::string failing = suffixed({c.fault_suffix.empty() ? ".zip" : c.fault_suffix})[0];
    // The requests are checked unless the folder is missing and the server saw none. With an
    // existing folder, an empty list is a failure, and the assertion also guards the call to
    // back().
    if (!c.missing_save_folder || !requests.empty()) {
        ASSERT_FALSE(requests.empty());
        EXPECT_EQ(requests.back(), failing);
    }
    // A failed fetch must not leave a file under the final name, since a later walk would take it
    // for present and step over it.
    EXPECT_FALSE(fs::exists(folder + "/" + base + (c.fault_suffix.empty() ? ".zip" : c.fault_suffix)));
}

INSTANTIATE_TEST_SUITE_P(Failures, ArchiveFetchersFailure,
                         ::testing::Values(FailureCase{"server_error_on_zip", ".zip", false, {}},
                                           FailureCase{"server_error_on_volume", ".z02", false, {".zip", ".z01"}},
                                           FailureCase{"save_folder_missing", "", true, {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// 403 and 410 are the not-found answer too; so is a 404 whose body is too
// long to read (the connection is given up, the answer stands).
struct NotFoundCase {
    const char* name;
    Fault fault;
    // The file that draws the answer. ".zip" means the version is not found, while ".z03" is the
    // first volume past the two that are served and so marks the end of the archive.
    std::string suffix;
};

void PrintTo(const NotFoundCase& c, std::ostream* os) { *os << c.name; }

class ArchiveFetchersNotFound : public PatchFolderTestWithParam<NotFoundCase> {};

// The same answer is read in two ways, depending on where the walk stands: on the ".zip" nothing
// has been fetched and the run reports a missing version, after the last volume the archive is
// complete.
TEST_P(ArchiveFetchersNotFound, EndsTheWalkOrFindsNoVersion) {
    const NotFoundCase& c = GetParam();
    serve_split_archive(root.path(), live_main, span, content_for_volumes(2));
    // The archive has no ".z03", so without the fault the walk would end there on a plain 404. The
    // fault changes the kind of answer, not the place where the walk should stop.
    server.add_fault(suffixed({c.suffix})[0], c.fault);

    const RunResult run = run_cli(server.host(), command(save));

    std::string expected = start_text("Download of live main version 229to230 started! (230)");
    if (c.suffix == ".zip") {
        expected += not_found_text;
    } else {
        for (const auto& path : suffixed({".zip", ".z01", ".z02"})) expected += downloaded_text(server.host(), path);
        expected += finished_text;
    }
    EXPECT_EQ(without_progress(run.out), expected + expected_usage);
    // A walk that took the answer for anything but an end would go on to another file, and the
    // last request would be a different one.
    EXPECT_EQ(server.requests().back(), suffixed({c.suffix})[0]);
}

INSTANTIATE_TEST_SUITE_P(Answers, ArchiveFetchersNotFound,
                         ::testing::Values(NotFoundCase{"forbidden_zip", Fault::forbidden, ".zip"},
                                           NotFoundCase{"gone_zip", Fault::gone, ".zip"},
                                           NotFoundCase{"forbidden_volume", Fault::forbidden, ".z03"},
                                           NotFoundCase{"gone_volume", Fault::gone, ".z03"},
                                           NotFoundCase{"long_not_found_volume", Fault::long_not_found, ".z03"}),
                         [](const auto& info) { return std::string(info.param.name); });

// The run is pointed at a port where nothing listens, not at the fixture's server. This has a
// status of its own, 3, apart from 4 for a failed download and 2 for a missing version.
TEST_F(ArchiveFetchersCli, ServerNotListeningGivesNoConnection) {
    const RunResult run = run_cli("127.0.0.1:" + std::to_string(closed_port()), command(save));
    EXPECT_EQ(run.exit_status, 3) << run.err;  // no connection
    EXPECT_EQ(without_progress(run.out), start_text("Download of live main version 229to230 started! (230)") +
                                             no_connection_text + expected_usage);
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

TEST_F(ArchiveFetchersCli, CtrlCDuringATransferStopsAndLeavesNoFileUnderItsName) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(2));
    const auto paths = suffixed({".zip", ".z01"});
    // The stalled body keeps the transfer open, so the interrupt arrives while ".z01" is under way
    // and not after it has finished.
    server.add_fault(paths[1], Fault::stall);
    RunOptions options;
    // Bounds the test if the interrupt has no effect. The check of timed_out below tells that case
    // from a proper stop.
    options.timeout = std::chrono::seconds(30);
    // Half of ".z01" has reached the program when Ctrl+C comes.
    options.interrupt_when = [this, &paths](const std::string&) { return server.body_started(paths[1]); };

    const RunResult run = run_cli(server.host(), command(save), options);

    EXPECT_TRUE(run.interrupted);
    EXPECT_FALSE(run.timed_out);
    // 130 is the usual shell status for a program ended by Ctrl+C: 128 plus 2, the number of
    // SIGINT.
    EXPECT_EQ(run.exit_status, 130) << run.err;
    EXPECT_EQ(without_progress(run.out), start_text("Download of live main version 229to230 started! (230)") +
                                             downloaded_text(server.host(), paths[0]) + stopped_text +
                                             expected_usage);
    // The ".zip" stays; of ".z01" there is nothing under its name, only the
    // hidden partial file that a later run continues.
    EXPECT_EQ(entries_but_kept_partial(save.path()), std::vector<std::string>{base + ".zip"});
}

// ---------------------------------------------------------------------------
// In-process: the status line, which the batch downloader leaves empty.

class ArchiveFetchersInProcess : public PatchFolderTest {
protected:
    // The console and the status line in one transcript, status updates as
    // "<status:...>" and pauses as "<wait:ms>", so their order shows.
    std::string transcript;
    // With no retries on server errors, a single 503 reaches the fetcher as a failure at once. The
    // engine belongs to the fixture, so several fetches in one test share it, and finish_commits
    // is called on it before the final files are examined.
    transfer::Engine engine{transfer::EngineOptions{.downloader = http::DownloaderOptions{.server_error_retries = 0}}};
    // Records the pause instead of sleeping, so tests of a lost connection take no real time. A
    // test may assign another function, for instance one that throws as Ctrl+C would.
    std::function<void(std::chrono::milliseconds)> wait = [this](std::chrono::milliseconds ms) {
        transcript += "<wait:" + std::to_string(ms.count()) + ">";
    };

    // Gives a fetcher callbacks that write to the transcript, with both host entries set to the
    // same server. The pause is passed on through the member at the time of the call, so replacing
    // wait also affects a context made earlier. The callbacks hold this fixture's pointer, so a
    // context must not outlive the test.
    transfer::FetchContext context(const std::string& host) {
        return transfer::FetchContext{
            transfer::Console{[this](std::string_view text) { transcript += text; }},
            [this](const std::string& text) { transcript += "<status:" + text + ">"; },
            engine,
            addressing::Hosts{host, host},
            [this](std::chrono::milliseconds ms) { wait(ms); },
        };
    }
    // The interrupt state is shared by the whole process. Clearing it keeps a stop raised in one
    // test from ending the fetches of the next.
    void TearDown() override { platform::clear_interrupt(); }
};

// Four endings run one after another in the same folder: complete, version not found, failed, and
// no connection. The transcript is cleared between them, so each comparison covers one fetch.
TEST_F(ArchiveFetchersInProcess, StatusLineTextsComeInTheirOrder) {
    serve_split_archive(root.path(), live_main, span, content_for_volumes(0));
    const std::string start = start_text("Download of Live main version 229to230 started! (230)");
    const auto zip = suffixed({".zip"})[0];

    transfer::download_files(save.str(), "main", "229to230", "Live", "230", context(server.host()));
    EXPECT_EQ(transcript, start + downloaded_text(server.host(), zip) + "<status:Download finished!>" + finished_text);

    transcript.clear();
    // No archive is served for this span, so its ".zip" draws the not-found answer. As with the
    // finish, the status update comes before the console text.
    transfer::download_files(save.str(), "main", "230to231", "Live", "231", context(server.host()));
    EXPECT_EQ(transcript, start_text("Download of Live main version 230to231 started! (231)") +
                              "<status:Version not found!>" + not_found_text);

    transcript.clear();
    engine.finish_commits();  // as the end of a run does: the walk's files under their names
    // With the ".zip" still in the folder the walk would step over it and the fault set on it
    // below would never be met. The commits have to be finished first, so that the file is there
    // under its name to be removed.
    fs::remove(save.path() / (base + ".zip"));
    server.add_fault(zip, Fault::unavailable);
    transfer::download_files(save.str(), "main", "229to230", "Live", "230", context(server.host()));
    EXPECT_EQ(mask_failure_texts(transcript),
              start + "<status:Download failed!\nSee console.>" + "\nDownload failed: {error}\n\n");

    transcript.clear();
    transfer::download_files(save.str(), "main", "229to230", "Live", "230",
                             context("127.0.0.1:" + std::to_string(closed_port())));
    // Here the order is reversed: the console text comes first and the status update follows it.
    EXPECT_EQ(transcript, start + no_connection_text + "<status:No connection.\nPlease try again!>");
}

// What the window's status line shows during a walk: each file as its
// fetch begins, volumes as k of N; a file that is there is not told, a
// volume tried again after a lost connection is told once.
TEST_F(ArchiveFetchersInProcess, EachFileIsToldAsItsFetchBegins) {
    serve_split_archive(root.path(), live_main, span, content_for_volumes(3));
    const auto paths = suffixed({".zip", ".z01", ".z02", ".z03"});
    // The request path starts with a slash. Joined as it is, it would count as an absolute path
    // and replace the root, so the slash is cut off first.
    write_file(save.path() / (base + ".z02"), read_file(root.path() / paths[2].substr(1)));
    // The break comes on the last volume, to show that its second attempt is not told again.
    server.add_fault(paths[3], Fault::break_body);
    transfer::FetchContext told = context(server.host());
    told.activity = [this](const transfer::FetchActivity& activity) {
        transcript += "<" + transfer::activity_text(activity) + ">";
    };

    EXPECT_EQ(transfer::download_files(save.str(), "main", "229to230", "Live", "230", told),
              transfer::ArchiveOutcome::complete);

    // Picks the "<Downloading ...>" marks out of the transcript and drops everything between them,
    // so the comparison shows which files were told and in what order. The search goes on from the
    // closing bracket of the last mark and ends when no further mark is found.
    const std::string transcript_without_lines = [this] {
        std::string kept;
        for (std::size_t at = 0; (at = transcript.find("<Downloading ", at)) != std::string::npos;) {
            const std::size_t end = transcript.find('>', at);
            kept += transcript.substr(at, end + 1 - at);
            at = end;
        }
        return kept;
    }();
    // The present ".z02" is left out, yet ".z03" is still "3 of 3": the number is the volume's own
    // place in the archive, not a count of fetches. The ".zip" carries no count, which is not
    // known before it has been read.
    EXPECT_EQ(transcript_without_lines, "<Downloading " + base + ".zip><Downloading " + base + ".z01 (1 of 3)>" +
                                            "<Downloading " + base + ".z03 (3 of 3)>");
    // Told before the transfer: ahead of its "Downloaded:" line.
    EXPECT_LT(transcript.find("<Downloading " + base + ".z01 (1 of 3)>"),
              transcript.find(downloaded_text(server.host(), paths[1])));
    // Makes sure the break really happened. Without it, a single mark for ".z03" would say nothing
    // about repeated attempts.
    EXPECT_NE(transcript.find("Connection lost. Trying again..."), std::string::npos);
}

TEST_F(ArchiveFetchersInProcess, EachVolumeIsToldOverSeveralConnectionsToo) {
    serve_split_archive(root.path(), live_main, span, content_for_volumes(3));
    // With several connections the activity callback may be called from more than one thread at a
    // time, so inserting into the set needs a lock.
    std::mutex told_mutex;
    // A set, because the order in which parallel fetches begin is not fixed. It also merges
    // repeats, so this test shows that every file was told, not how often.
    std::set<std::string> told;
    transfer::FetchContext parallel = context(server.host());
    parallel.archive.jobs = 3;
    parallel.activity = [&](const transfer::FetchActivity& activity) {
        const std::lock_guard lock(told_mutex);
        told.insert(transfer::activity_text(activity));
    };

    EXPECT_EQ(transfer::download_files(save.str(), "main", "229to230", "Live", "230", parallel),
              transfer::ArchiveOutcome::complete);
    EXPECT_EQ(told, (std::set<std::string>{"Downloading " + base + ".zip", "Downloading " + base + ".z01 (1 of 3)",
                                           "Downloading " + base + ".z02 (2 of 3)",
                                           "Downloading " + base + ".z03 (3 of 3)"}));
}

TEST(ActivityText, NamesTheFileAndWhichOfHowMany) {
    struct Case {
        // Holds the file name, the volume's number and the number of volumes. Zeros in the last
        // two leave out the "(k of N)" part.
        transfer::FetchActivity activity;
        const char* text;
    };
    const Case cases[] = {
        {{"assets_kelvo_main_229to230.z01", 1, 4}, "Downloading assets_kelvo_main_229to230.z01 (1 of 4)"},
        {{"assets_kelvo_main_229to230.z12", 12, 12}, "Downloading assets_kelvo_main_229to230.z12 (12 of 12)"},
        // A file on its own, and the ".zip" before its count is known.
        {{"assets_kelvo_main_229to230.zip", 0, 0}, "Downloading assets_kelvo_main_229to230.zip"},
        {{"assets_kelvo_main.patchmanifest", 0, 0}, "Downloading assets_kelvo_main.patchmanifest"},
    };
    for (const Case& c : cases) EXPECT_EQ(transfer::activity_text(c.activity), c.text);
}

// Both fetchers refuse file types that are not a language, with the same two texts in opposite
// order: download_movies writes to the console first, download_movies0 updates the status line
// first.
TEST_F(ArchiveFetchersInProcess, MoviesRefuseMainAndClientInTheirOwnOrder) {
    for (const std::string file_type : {"main", "client"}) {
        transcript.clear();
        transfer::download_movies(save.str(), file_type, "4to5", "movies", "5", context(server.host()));
        EXPECT_EQ(transcript, "Please select a language!\n<status:Please select a language!>");
        transcript.clear();
        transfer::download_movies0(save.str(), file_type, "5", "movies", "5", context(server.host()));
        EXPECT_EQ(transcript, "<status:Please select a language!>Please select a language!\n");
    }
    // The refusal must come before any network use, for both file types and both fetchers.
    EXPECT_TRUE(server.requests().empty());
}

// A channel is one row in every group: the fetcher chosen for a new
// channel fetches that channel's own product, with its group's refusal and
// start message.
struct NewChannelFetch {
    const char* name;
    addressing::Channel channel;
    // Picks the patch variant, "0toY" or "XtoY", and with it the form of the span.
    bool zero_to_y;
    const char* file_type;
    const char* product;  // nullptr: refused
    const char* folder;
    // For a fetched product this is the message handed to start_text. For a refused one it is the
    // entire transcript, status mark included.
    std::string expected_start;
};

void PrintTo(const NewChannelFetch& c, std::ostream* os) { *os << c.name; }

class ArchiveFetcherForANewChannel : public ArchiveFetchersInProcess,
                                     public ::testing::WithParamInterface<NewChannelFetch> {};

TEST_P(ArchiveFetcherForANewChannel, FetchesItsOwnProduct) {
    const NewChannelFetch& c = GetParam();
    // Constructing a std::string from a null pointer is undefined, so a refused case gets empty
    // strings here. That product is then neither served nor requested.
    const addressing::Product product{c.product ? c.product : "", c.folder ? c.folder : ""};
    const std::string own_span = c.zero_to_y ? "0to230" : span;
    if (c.product != nullptr) serve_split_archive(root.path(), product, own_span, content_for_volumes(0));
    // Hides the fixture's server of the same name. The context and the request checks below both
    // use this one, so they have to stay together.
    PatchServer server(root.path());
    const auto& variant = *addressing::find_patch_variant(c.zero_to_y ? "0toY" : "XtoY");
    // The "0toY" fetcher is given the target version alone and forms the span itself: "230" goes
    // in and the files are named "0to230". The "XtoY" fetcher is given the full span.
    const std::string passed_span = c.zero_to_y ? "230" : span;

    const transfer::ArchiveOutcome outcome = transfer::archive_fetcher(c.channel, variant)(
        save.str(), c.file_type, passed_span, std::string(c.channel.text), "230", context(server.host()));

    // A refused fetch has no archive to compare, so this branch checks the outcome, the texts and
    // the absence of requests, and then leaves.
    if (c.product == nullptr) {
        EXPECT_EQ(outcome, transfer::ArchiveOutcome::refused);
        EXPECT_EQ(transcript, c.expected_start);
        EXPECT_TRUE(server.requests().empty());
        return;
    }
    const std::string zip = archive_url_path(product, own_span, ".zip");
    EXPECT_EQ(outcome, transfer::ArchiveOutcome::complete);
    EXPECT_EQ(transcript, start_text(c.expected_start) + downloaded_text(server.host(), zip) +
                              "<status:Download finished!>" + finished_text);
    // Just the ".zip" is served, so the walk takes it and ends at ".z01". A fetcher that chose
    // another product would already differ in the first path.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{zip, archive_url_path(product, own_span, ".z01")}));
}

// The product names show how the groups differ. The live channel joins its prefix and the file
// type, "assets_other_" and "main". The test environment always has its client product here, so
// "de_de" appears in the start message but not in "retailclient_stage".
INSTANTIATE_TEST_SUITE_P(
    EveryGroup, ArchiveFetcherForANewChannel,
    ::testing::Values(
        NewChannelFetch{"live_group",
                        {"beta", "Beta", "beta", addressing::ChannelGroup::live, true, "assets_other_", "other"},
                        false, "main", "assets_other_main", "assets_other_main",
                        "Download of Beta main version 229to230 started! (230)"},
        NewChannelFetch{"pts_group",
                        {"pts2", "PTS2", "PTS2", addressing::ChannelGroup::pts, true, "assets_other_test_", "othertest"},
                        false, "client", "retailclient_othertest", "othertest/retailclient_othertest",
                        "Download of PTS2 client version 229to230 started! (230)"},
        NewChannelFetch{"movies_group",
                        {"trailers", "trailers", "trailers", addressing::ChannelGroup::movies, true, "trailers_", ""},
                        false, "main", nullptr, nullptr, "Please select a language!\n<status:Please select a language!>"},
        NewChannelFetch{"test_environment_group",
                        {"stage", "stage", "stage", addressing::ChannelGroup::test_environment, false, "", "stage"},
                        true, "de_de", "retailclient_stage", "stage/retailclient_stage",
                        "Download of stage de_de version 0to230 started! (230)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveFetchersInProcess, LostConnectionWaitsFiveSecondsThenFetchesTheSameVolumeAgain) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(1));
    const auto paths = suffixed({".zip", ".z01", ".z02"});
    // Two broken bodies mean two pauses and three requests for ".z01", the third of which
    // completes it.
    server.add_fault(paths[1], Fault::break_body, 2);

    transfer::download_files(save.str(), "main", "229to230", "Live", "230", context(server.host()));

    EXPECT_EQ(transcript, start_text("Download of Live main version 229to230 started! (230)") +
                              downloaded_text(server.host(), paths[0]) + lost_text + "<wait:5000>" + lost_text +
                              "<wait:5000>" + downloaded_text(server.host(), paths[1]) +
                              "<status:Download finished!>" + finished_text);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{paths[0], paths[1], paths[1], paths[1], paths[2]}));
    engine.finish_commits();  // as the end of a run does
    EXPECT_TRUE(same_file_contents(save.path() / (base + ".z01"), archive.folder / (base + ".z01")));

    // Each new attempt asks only for what the ones before did not bring, on
    // the condition that the server's copy is still the same.
    const auto seen = server.requests_seen();
    // Has to hold before the loop, which reads entries 1 to 3, the three attempts at ".z01".
    // Entries 0 and 4 are the ".zip" and the absent ".z02".
    ASSERT_EQ(seen.size(), 5u);
    const std::size_t size = fs::file_size(archive.folder / (base + ".z01"));
    // The offset where the next attempt must start, which is the sum of the bytes sent so far. If
    // the first attempt brought 400 bytes, the second has to ask for "bytes=400-" and its answer
    // has to start at 400.
    std::size_t next = 0;
    for (std::size_t i = 1; i <= 3; ++i) {
        EXPECT_EQ(seen[i].range, i == 1 ? "" : "bytes=" + std::to_string(next) + "-") << i;
        // If-Range carries the ETag of the first answer. A server whose copy is unchanged sends
        // the rest with 206, while a changed copy would come whole with 200, so parts of two
        // different files are not joined.
        EXPECT_EQ(seen[i].if_range, i == 1 ? "" : seen[1].etag) << i;
        EXPECT_EQ(seen[i].status, i == 1 ? 200 : 206) << i;
        EXPECT_EQ(seen[i].first, next) << i;
        // An attempt that brought nothing would leave the offset where it was, and the following
        // checks would no longer show that the download resumes further on.
        ASSERT_GT(seen[i].sent, 0u) << i;
        next += seen[i].sent;
    }
    EXPECT_EQ(next, size);  // no byte came twice
    EXPECT_EQ(folder_entries(save.path()), (std::vector<std::string>{base + ".z01", base + ".zip"}));
}

TEST_F(ArchiveFetchersInProcess, CtrlCDuringThePausePassesOnToTheCaller) {
    // betatest names its client product, whatever the file type.
    const addressing::Product client{"retailclient_betatest", "betatest/retailclient_betatest"};
    serve_split_archive(root.path(), client, span, content_for_volumes(1));
    const std::string volume = archive_url_path(client, span, ".z01");
    server.add_fault(volume, Fault::break_body);
    // Throws in place of the pause, as if Ctrl+C had been pressed while the fetcher was waiting.
    wait = [](std::chrono::milliseconds) { throw platform::UserInterrupt{}; };

    // With one connection the exception leaves the fetcher and reaches the caller. Over several
    // connections the fetcher returns the outcome "stopped" instead, as the next test shows.
    EXPECT_THROW(transfer::download_exp_client(save.str(), "main", "229to230", "betatest", "230", "betatest",
                                               context(server.host())),
                 platform::UserInterrupt);
    // The volume is asked for once: the interrupt ends the walk before the second attempt.
    EXPECT_EQ(server.requests(), (std::vector<std::string>{archive_url_path(client, span, ".zip"), volume}));
    EXPECT_FALSE(fs::exists(save.path() / "retailclient_betatest_229to230.z01"));
}

// Over several connections, Ctrl+C in one connection's pause stops the
// transfers of the others, which then report the stop; what came is kept.
TEST_F(ArchiveFetchersInProcess, CtrlCInOneConnectionsPauseStopsTheOthers) {
    serve_split_archive(root.path(), live_main, span, content_for_volumes(4));
    const auto paths = suffixed({".zip", ".z01", ".z02", ".z03", ".z04"});
    server.add_fault(paths[2], Fault::break_body);
    // The stalled volumes cannot finish by themselves, so no "Downloaded:" line for them can slip
    // into the transcript and they are still open when the stop comes.
    for (const std::size_t i : {1, 3, 4}) server.add_fault(paths[i], Fault::stall);
    wait = [](std::chrono::milliseconds) { throw platform::UserInterrupt{}; };
    transfer::FetchContext parallel = context(server.host());
    // One connection for each of the four volumes, so the broken one and the three stalled ones
    // can be under way together.
    parallel.archive.jobs = 4;

    const transfer::ArchiveOutcome outcome =
        transfer::download_files(save.str(), "main", "229to230", "Live", "230", parallel);

    EXPECT_EQ(outcome, transfer::ArchiveOutcome::stopped);
    EXPECT_EQ(transcript, start_text("Download of Live main version 229to230 started! (230)") +
                              downloaded_text(server.host(), paths[0]) + lost_text + stopped_text);
    engine.finish_commits();
    // The files are put in place before the folder is read. Of the volumes, nothing may stand
    // under a final name, since a later walk would step over it.
    EXPECT_EQ(entries_but_kept_partials(save.path()), std::vector<std::string>{base + ".zip"});
    // A connection whose request had not gone out yet when the stop came sends none.
    EXPECT_LE(server.requests().size(), 5u);
    // The broken volume was not tried again, so the interrupt in its pause took effect there as
    // well as on the other connections.
    EXPECT_EQ(server.request_count(paths[2]), 1);
}

}  // namespace
}  // namespace kelvo::testing
