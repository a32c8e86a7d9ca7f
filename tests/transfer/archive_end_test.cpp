// The walk that knows its end, through the batch downloader: the volume
// count from the ".zip"'s end record (real `zip -s` archives, ZIP64 too),
// servers that answer 200 for every missing file, a missing volume, a
// ".zip" that is no archive; and the volumes over several connections
// (jobs=N) with a broken connection and Ctrl+C.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "transfer/walk_fixture.hpp"

namespace kelvo::testing {
namespace {

using namespace walk;
namespace fs = std::filesystem;

// ".zip", ".z01" .. ".z{volumes}".
std::vector<std::string> archive_suffixes(std::uint64_t volumes) {
    std::vector<std::string> suffixes{".zip"};
    for (std::uint64_t k = 1; k <= volumes; ++k) suffixes.push_back(volume_suffix(k));
    return suffixes;
}

std::string downloaded_lines(const std::string& host, const std::vector<std::string>& suffixes) {
    std::string lines;
    for (const auto& path : suffixed(suffixes)) lines += downloaded_text(host, path);
    return lines;
}

// A real split archive of the given number of 64k volumes, ZIP64 records
// forced or not.
ServedArchive serve_archive(const fs::path& root, int volumes, bool zip64) {
    if (!zip64) return serve_split_archive(root, live_main, span, content_for_volumes(volumes));
    ServedArchive archive;
    archive.folder = server_archive_folder(root, live_main, span);
    archive.files = make_zip(archive.folder, base,
                             {{"assets_kelvo_main.version", random_bytes(64, 1)},
                              {"assets_kelvo_main.data", random_bytes(content_for_volumes(volumes), 2)}},
                             {"-0", "-fz", "-s", "64k"});
    return archive;
}

// The save folder holds exactly the served files, byte for byte, and no
// partial file.
void expect_exactly(const fs::path& save, const ServedArchive& archive, const std::vector<std::string>& files) {
    std::vector<std::string> expected;
    for (const auto& file : files) {
        expected.push_back(file);
        EXPECT_TRUE(same_file_contents(save / file, archive.folder / file)) << file;
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(save), expected);
}

// ---------------------------------------------------------------------------
// The count of volumes comes from the end record: exactly ".z01" to ".zN"
// are fetched and ".z(N+1)" is asked for once. Its not-found answer ends the
// walk; a server that answers it with a page has more volumes than the
// archive names, which is a failure, and its page is stored nowhere.

struct EndCase {
    const char* name;
    int volumes;
    bool zip64;
    bool soft_not_found;
    std::vector<std::string> words;  // before the version= word
    int connections = 1;             // what the words ask for
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class ArchiveEnd : public PatchFolderTestWithParam<EndCase> {};

TEST_P(ArchiveEnd, ComesFromTheEndRecordWhateverTheServerAnswersPastIt) {
    const EndCase& c = GetParam();
    const ServedArchive archive = serve_archive(root.path(), c.volumes, c.zip64);
    ASSERT_EQ(archive.files.size(), static_cast<std::size_t>(c.volumes) + 1);
    ASSERT_EQ(read_file(archive.folder / (base + ".zip")).find("PK\x06\x07") != std::string::npos, c.zip64);
    server.set_soft_not_found(c.soft_not_found);

    const RunResult run = run_cli(server.host(), command(save, c.words));

    const auto volumes = static_cast<std::uint64_t>(c.volumes);
    std::string expected = started + downloaded_lines(server.host(), archive_suffixes(volumes));
    if (c.soft_not_found) {
        expected += "\nDownload failed: the server has more volumes than the archive's " + std::to_string(volumes) +
                    ": it answered for volume " + std::to_string(volumes + 1) + " with a file\n\n";
    } else {
        expected += finished_text;
    }
    EXPECT_EQ(run.exit_status, c.soft_not_found ? 4 : 0) << run.err;
    EXPECT_EQ(without_progress(run.out), expected + expected_usage);
    // Each file once, the one past the end last; over several connections
    // the volumes come in any order, over one in theirs.
    std::vector<std::string> asked = archive_suffixes(volumes);
    asked.push_back(volume_suffix(volumes + 1));
    std::vector<std::string> requests = server.requests();
    if (c.connections == 1) EXPECT_EQ(requests, suffixed(asked));
    ASSERT_EQ(requests.size(), asked.size());
    EXPECT_EQ(requests.front(), suffixed({".zip"})[0]);
    EXPECT_EQ(requests.back(), suffixed({volume_suffix(volumes + 1)})[0]);
    std::vector<std::string> expected_requests = suffixed(asked);
    std::sort(requests.begin(), requests.end());
    std::sort(expected_requests.begin(), expected_requests.end());
    EXPECT_EQ(requests, expected_requests);
    expect_exactly(save.path(), archive, archive.files);
}

INSTANTIATE_TEST_SUITE_P(
    Volumes, ArchiveEnd,
    ::testing::Values(EndCase{"one", 1, false, false, {}}, EndCase{"nine", 9, false, false, {}},
                      EndCase{"ten", 10, false, false, {}}, EndCase{"hundred", 100, false, false, {}},
                      EndCase{"zip64_one", 1, true, false, {}}, EndCase{"zip64_ten", 10, true, false, {}},
                      EndCase{"soft_404_one", 1, false, true, {}},
                      EndCase{"soft_404_zip64_nine", 9, true, true, {}},
                      // jobs=1 and a rate far above the loopback's are the plain walk.
                      EndCase{"jobs_1_word", 10, false, false, {"JOBS=1", "rate=900M"}},
                      EndCase{"jobs_4", 10, false, false, {"jobs=4"}, 4},
                      EndCase{"jobs_16_hundred", 100, false, false, {"Jobs=16"}, 16},
                      EndCase{"jobs_4_soft_404", 9, true, true, {"jobs=4"}, 4},
                      EndCase{"jobs_4_one", 1, false, false, {"jobs=4"}, 4}),
    [](const auto& info) { return std::string(info.param.name); });

using ArchiveEndRecord = PatchFolderTest;

// An archive whose directory is too long for one volume begins it in a
// volume before the ".zip": the end record alone tells the walk its end.
TEST_F(ArchiveEndRecord, IsEnoughWhenTheDirectoryBeginsInAnEarlierVolume) {
    ServedArchive archive;
    archive.folder = server_archive_folder(root.path(), live_main, span);
    archive.files = make_zip(archive.folder, base, members_with_a_long_directory(), {"-0", "-s", "64k"});
    const std::uint64_t volumes = archive.files.size() - 1;
    ASSERT_GE(volumes, 2u);

    const RunResult run = run_cli(server.host(), command(save));

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(without_progress(run.out),
              started + downloaded_lines(server.host(), archive_suffixes(volumes)) + finished_text + expected_usage);
    std::vector<std::string> asked = archive_suffixes(volumes);
    asked.push_back(volume_suffix(volumes + 1));
    EXPECT_EQ(server.requests(), suffixed(asked));
    expect_exactly(save.path(), archive, archive.files);
}

// A volume before the archive's last that the server lacks leaves the
// archive incomplete: a failure that names the volume and the count. Over
// several connections the volumes after it that had started still come,
// and are told in order after it.
struct MissingCase {
    const char* name;
    std::vector<std::string> words;
    std::vector<std::string> fetched;    // besides the ".zip"
    std::vector<std::string> may_come;   // started, or not, before the failure came back
};

void PrintTo(const MissingCase& c, std::ostream* os) { *os << c.name; }

class ArchiveMissingVolume : public PatchFolderTestWithParam<MissingCase> {};

TEST_P(ArchiveMissingVolume, IsAFailureNamingTheVolumeAndTheCount) {
    const MissingCase& c = GetParam();
    const ServedArchive archive = serve_archive(root.path(), 4, false);
    fs::remove(archive.folder / (base + ".z02"));

    const RunResult run = run_cli(server.host(), command(save, c.words));

    std::vector<std::string> told{".zip"};
    told.insert(told.end(), c.fetched.begin(), c.fetched.end());
    for (const auto& suffix : c.may_come) {
        if (fs::exists(save.path() / (base + suffix))) told.push_back(suffix);
    }
    EXPECT_EQ(run.exit_status, 4) << run.err;
    EXPECT_EQ(without_progress(run.out),
              started + downloaded_lines(server.host(), told) +
                  "\nDownload failed: the server does not have volume 2 of the archive's 4 (the server answered "
                  "HTTP 404 Not Found)\n\n" +
                  expected_usage);
    const auto requests = server.requests();
    EXPECT_EQ(std::count(requests.begin(), requests.end(), suffixed({".z05"})[0]), 0) << "asked past the failure";
    if (c.words.empty()) EXPECT_EQ(requests, suffixed({".zip", ".z01", ".z02"}));
    std::vector<std::string> files;
    for (const auto& suffix : told) files.push_back(base + suffix);
    expect_exactly(save.path(), archive, files);
}

INSTANTIATE_TEST_SUITE_P(Walks, ArchiveMissingVolume,
                         ::testing::Values(MissingCase{"in_order", {}, {".z01"}, {}},
                                           MissingCase{"jobs_4", {"jobs=4"}, {".z01"}, {".z03", ".z04"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A ".zip" that is not the last part of a ZIP archive fails the archive
// before any volume is asked for. One this run fetched is removed, so that
// the next run fetches it again rather than skip it; one that was there is
// left to the user.
struct NotAnArchiveCase {
    const char* name;
    bool soft_not_found;      // the server has no archive and answers with a page
    bool truncated;           // the server's ".zip" is cut in half
    bool present;             // an HTML page lies in the save folder under the ".zip"'s name
};

void PrintTo(const NotAnArchiveCase& c, std::ostream* os) { *os << c.name; }

class ArchiveNotAZip : public PatchFolderTestWithParam<NotAnArchiveCase> {};

TEST_P(ArchiveNotAZip, FailsTheArchiveAndIsRemovedWhenThisRunFetchedIt) {
    const NotAnArchiveCase& c = GetParam();
    if (!c.soft_not_found) {
        const ServedArchive archive = serve_archive(root.path(), 2, false);
        const fs::path zip = archive.folder / (base + ".zip");
        if (c.truncated) write_file(zip, read_file(zip).substr(0, fs::file_size(zip) / 2));
    }
    if (c.present) write_file(save.path() / (base + ".zip"), soft_not_found_page);
    server.set_soft_not_found(c.soft_not_found);

    const RunResult run = run_cli(server.host(), command(save));

    EXPECT_EQ(run.exit_status, 4) << run.err;
    const std::string out = without_progress(run.out);
    EXPECT_EQ(mask_failure_texts(out), started + (c.present ? "" : downloaded_lines(server.host(), {".zip"})) +
                                           "\nDownload failed: {error}\n\n" + expected_usage);
    const std::string failure = "\nDownload failed: the archive's .zip file is not the last part of a ZIP archive (";
    EXPECT_NE(out.find(failure), std::string::npos) << out;
    const std::string ending = c.present ? "); it was there before this run and is left as it is: remove it to fetch "
                                           "it again\n"
                                         : "); it was removed, so that the next run fetches it again\n";
    EXPECT_NE(out.find(ending), std::string::npos) << out;
    EXPECT_EQ(server.requests(), c.present ? std::vector<std::string>{} : suffixed({".zip"}));
    EXPECT_EQ(folder_entries(save.path()), c.present ? std::vector<std::string>{base + ".zip"}
                                                     : std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Files, ArchiveNotAZip,
                         ::testing::Values(NotAnArchiveCase{"html_page_fetched", true, false, false},
                                           NotAnArchiveCase{"truncated_fetched", false, true, false},
                                           NotAnArchiveCase{"html_page_there", false, false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Several connections at once.

using ParallelVolumes = PatchFolderTest;

// A connection broken in the middle of one volume is tried again after the
// pause, resuming where it broke, while the other connections go on.
TEST_F(ParallelVolumes, ABrokenConnectionIsTriedAgainWhileTheOthersGoOn) {
    const ServedArchive archive = serve_archive(root.path(), 6, false);
    const std::string broken = suffixed({".z02"})[0];
    server.add_fault(broken, Fault::break_body);

    const RunResult run = run_cli(server.host(), command(save, {"jobs=4"}));

    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string out = without_progress(run.out);
    const std::size_t lost = out.find(lost_text);
    ASSERT_NE(lost, std::string::npos) << out;
    out.erase(lost, lost_text.size());
    EXPECT_EQ(out, started + downloaded_lines(server.host(), archive_suffixes(6)) + finished_text + expected_usage);
    // Every other volume was asked for before the broken one came again, and
    // the new attempt asked only for the rest.
    const auto seen = server.requests_seen();
    std::vector<std::size_t> attempts;
    for (std::size_t i = 0; i < seen.size(); ++i) {
        if (seen[i].path == broken) attempts.push_back(i);
    }
    ASSERT_EQ(attempts.size(), 2u);
    for (const auto& path : suffixed({".z01", ".z03", ".z04", ".z05", ".z06"})) {
        const auto at = std::find_if(seen.begin(), seen.end(), [&](const RequestSeen& r) { return r.path == path; });
        ASSERT_NE(at, seen.end()) << path;
        EXPECT_LT(static_cast<std::size_t>(at - seen.begin()), attempts[1]) << path;
    }
    EXPECT_EQ(seen[attempts[1]].range, "bytes=" + std::to_string(seen[attempts[0]].sent) + "-");
    EXPECT_EQ(seen.back().path, suffixed({".z07"})[0]);
    expect_exactly(save.path(), archive, archive.files);
}

// The one progress line counts the bytes of all volumes together: its last
// state is the whole of them.
TEST_F(ParallelVolumes, TheProgressLineCountsEveryVolume) {
    const ServedArchive archive = serve_archive(root.path(), 8, false);

    const RunResult run = run_cli(server.host(), command(save, {"jobs=3"}));

    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::uintmax_t volumes = 0;
    for (std::size_t i = 1; i < archive.files.size(); ++i) volumes += fs::file_size(archive.folder / archive.files[i]);
    const std::string whole = std::to_string(volumes);
    const std::size_t finished = run.out.find(finished_text);
    ASSERT_NE(finished, std::string::npos);
    const std::size_t last_line = run.out.rfind('\r', finished);
    ASSERT_NE(last_line, std::string::npos);
    const std::string expected_start = "\r100% [" + std::string(51, '.') + "] " + whole + " / " + whole + " [";
    EXPECT_EQ(run.out.substr(last_line, expected_start.size()), expected_start) << run.out.substr(last_line, 120);
}

// Ctrl+C stops every connection: no volume stands under its final name
// unless it is complete, and what came is kept for the next run.
TEST_F(ParallelVolumes, CtrlCStopsEveryConnectionAndLeavesOnlyWholeFiles) {
    const ServedArchive archive = serve_archive(root.path(), 8, false);
    const auto stalled = suffixed({".z01", ".z02", ".z03", ".z04"});
    for (const auto& path : stalled) server.add_fault(path, Fault::stall);
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    options.interrupt_when = [&](const std::string&) {
        return std::all_of(stalled.begin(), stalled.end(), [&](const auto& path) { return server.body_started(path); });
    };

    const RunResult run = run_cli(server.host(), command(save, {"jobs=4"}), options);

    EXPECT_TRUE(run.interrupted);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 130) << run.err;
    EXPECT_EQ(without_progress(run.out), started + downloaded_lines(server.host(), {".zip"}) + stopped_text +
                                             expected_usage);
    EXPECT_EQ(entries_but_kept_partials(save.path()), std::vector<std::string>{base + ".zip"});
    EXPECT_TRUE(same_file_contents(save.path() / (base + ".zip"), archive.folder / (base + ".zip")));
    // One a volume, for those whose first bytes had reached the program.
    const std::size_t kept = folder_entries(save.path()).size() - 1;
    EXPECT_LE(kept, 4u);
    // Nothing past the four running volumes was started.
    EXPECT_EQ(server.requests().size(), 5u);

    // The next run continues what was kept and completes the archive.
    server.clear_requests();
    const RunResult again = run_cli(server.host(), command(save, {"jobs=4"}));
    EXPECT_EQ(again.exit_status, 0) << again.err;
    const auto seen = server.requests_seen();
    EXPECT_EQ(static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(),
                                                     [](const RequestSeen& r) { return r.status == 206; })),
              kept);
    expect_exactly(save.path(), archive, archive.files);
}

// The words hold for every version of a range. Over several connections a
// range prints each version's lines as one block below the range's one
// progress line, whose row ends before each block.
TEST_F(ParallelVolumes, JobsAndRateHoldForARange) {
    const ServedArchive first = serve_archive(root.path(), 3, false);
    const ServedArchive second = serve_split_archive(root.path(), live_main, "230to231", content_for_volumes(5));

    const RunResult run = run_cli(
        server.host(), {"jobs=2", "RATE=64M", "live", "ft=main", "pv=xtoy", "save=" + save.str(), "version=230-231"});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string expected = started + downloaded_lines(server.host(), archive_suffixes(3)) + finished_text +
                           start_text("Download of live main version 230to231 started! (231)");
    for (const auto& suffix : archive_suffixes(5))
        expected += downloaded_text(server.host(), archive_url_path(live_main, "230to231", suffix));
    EXPECT_EQ(without_progress_rows(run.out), expected + finished_text + all_finished_text);
    std::vector<std::string> files = first.files;
    files.insert(files.end(), second.files.begin(), second.files.end());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(folder_entries(save.path()), files);
}

// A cap holds over the whole run, however many connections share it: the
// files come no sooner than the rate allows (a lower bound, which holds on a
// busy machine too). K counts 1024 bytes and M 1024 * 1024; the number may
// have a fraction.
struct RateCase {
    const char* name;
    std::vector<std::string> words;
    double bytes_per_second;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class RateCap : public PatchFolderTestWithParam<RateCase> {};

TEST_P(RateCap, FilesComeNoSoonerThanTheRateAllows) {
    const RateCase& c = GetParam();
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(3));
    double bytes = 0;
    for (const auto& file : archive.files) bytes += static_cast<double>(fs::file_size(archive.folder / file));

    const auto start = std::chrono::steady_clock::now();
    const RunResult run = run_cli(server.host(), command(save, c.words));
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(run.exit_status, 0) << run.err;
    expect_exactly(save.path(), archive, archive.files);
    // What a twentieth of a second saves up may come at once.
    const double soonest = (bytes - c.bytes_per_second / 20) / c.bytes_per_second;
    EXPECT_GE(took.count(), 0.9 * soonest) << bytes << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Cases, RateCap,
                         ::testing::Values(RateCase{"kib", {"rate=100K"}, 100 * 1024.0},
                                           RateCase{"fraction_of_a_mib_over_four_connections",
                                                    {"rate=0.125m", "jobs=4"}, 0.125 * 1024 * 1024}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::testing
