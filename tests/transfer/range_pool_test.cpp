// A range over several connections (jobs=N on a range), through the batch
// downloader: the versions' blocks in version order, as the plain walk
// prints them, with its statuses and files; never more requests at once
// than connections; Ctrl+C ends the whole range; a long range of missing
// versions asks for each ".zip" once.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using live_230::content_for_volumes;
using live_230::live_main;

std::string span_of(int y) { return std::to_string(y - 1) + "to" + std::to_string(y); }

std::string path_of(int y, const std::string& suffix) { return archive_url_path(live_main, span_of(y), suffix); }

std::vector<std::string> range_command(const TempDir& save, const std::string& versions,
                                       const std::vector<std::string>& words = {}) {
    std::vector<std::string> command = words;
    for (const char* word : {"live", "ft=main", "pv=xtoy"}) command.emplace_back(word);
    command.push_back("save=" + save.str());
    command.push_back("version=" + versions);
    return command;
}

// The save folder holds the files the server has, each byte for byte.
void expect_whole_files(const fs::path& save, const std::map<std::string, fs::path>& served) {
    for (const auto& name : entries_but_kept_partials(save)) {
        const auto found = served.find(name);
        ASSERT_NE(found, served.end()) << name;
        EXPECT_TRUE(same_file_contents(save / name, found->second)) << name;
    }
}

class RangeOverConnections : public PatchFolderTest {
protected:
    // The files of every archive served so far, by name.
    std::map<std::string, fs::path> served;

    ServedArchive serve(int y, int volumes) {
        const ServedArchive archive = serve_split_archive(root.path(), live_main, span_of(y),
                                                          content_for_volumes(volumes), "64k",
                                                          static_cast<std::uint64_t>(y));
        for (const auto& file : archive.files) served[file] = archive.folder / file;
        return archive;
    }
};

// Six versions over three connections: one the server lacks, one whose
// volume fails, one already in the save folder. The console shows each
// version's block as the walk over one connection shows it, in version
// order (with verify, each archive's check too); the status is the most
// serious outcome; the files are the same.
struct OverlapCase {
    const char* name;
    std::vector<std::string> words;        // of the range over three connections
    std::vector<std::string> plain_words;  // of the same range over one
};

void PrintTo(const OverlapCase& c, std::ostream* os) { *os << c.name; }

class RangeOverlap : public RangeOverConnections, public ::testing::WithParamInterface<OverlapCase> {};

TEST_P(RangeOverlap, PrintsEachVersionAsThePlainWalkInVersionOrder) {
    const OverlapCase& c = GetParam();
    serve(230, 3);
    // 231 is not on the server.
    serve(232, 2);
    const ServedArchive present = serve(233, 2);
    serve(234, 4);
    serve(235, 1);
    const std::string failing = path_of(232, ".z02");
    TempDir plain_save{"kelvo-plain"};
    for (const fs::path& folder : {save.path(), plain_save.path()}) {
        for (const auto& file : present.files) fs::copy_file(present.folder / file, folder / file);
    }
    // 230's first volume comes slowly, so that later versions are under way
    // before 230 asks past its last volume.
    server.add_fault(path_of(230, ".z01"), Fault::trickle);

    server.add_fault(failing, Fault::gone);
    const RunResult run = run_cli(server.host(), range_command(save, "230-235", c.words));
    const std::vector<RequestSeen> seen = server.requests_seen();
    const int at_once = server.most_requests_at_once();

    server.clear_requests();
    server.add_fault(failing, Fault::gone);
    const RunResult plain = run_cli(server.host(), range_command(plain_save, "230-235", c.plain_words));

    EXPECT_EQ(plain.exit_status, 4) << plain.err;
    EXPECT_EQ(run.exit_status, 4) << run.err;
    EXPECT_EQ(mask_failure_texts(without_progress_rows(run.out)), mask_failure_texts(without_progress(plain.out)));
    EXPECT_NE(run.out.find("\nVersion not found!\n"), std::string::npos);
    if (!c.plain_words.empty()) EXPECT_NE(run.out.find("\nVerified: "), std::string::npos) << run.out;
    EXPECT_LE(at_once, 3);
    // Each file once, but the failing volume (nothing of it came) and
    // nothing of the version that was there but the ask past its end.
    std::map<std::string, int> asked;
    for (const auto& request : seen) ++asked[request.path];
    for (const auto& [path, count] : asked) EXPECT_EQ(count, 1) << path;
    EXPECT_EQ(asked.count(path_of(233, ".zip")), 0u);
    EXPECT_EQ(asked.count(path_of(233, ".z03")), 1u);
    EXPECT_EQ(asked.count(path_of(236, ".zip")), 0u);
    // Later versions' archives began while 230's volumes came.
    const auto index_of = [&seen](const std::string& path) {
        return std::find_if(seen.begin(), seen.end(), [&](const RequestSeen& r) { return r.path == path; }) -
               seen.begin();
    };
    EXPECT_LT(index_of(path_of(232, ".zip")), index_of(path_of(230, ".z04")));

    EXPECT_EQ(entries_but_kept_partials(save.path()), entries_but_kept_partials(plain_save.path()));
    expect_whole_files(save.path(), served);
}

INSTANTIATE_TEST_SUITE_P(Words, RangeOverlap,
                         ::testing::Values(OverlapCase{"jobs_3", {"jobs=3"}, {}},
                                           OverlapCase{"jobs_3_verify", {"verify", "jobs=3"}, {"verify"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A connection broken in the middle of a volume is tried again after the
// pause, continued where it broke, while the other versions go on; its line
// stands in its version's block where the walk over one connection prints it.
TEST_F(RangeOverConnections, ALostConnectionIsRiddenOutInItsVersionsBlock) {
    serve(230, 3);
    serve(231, 2);
    const std::string broken = path_of(231, ".z01");
    TempDir plain_save{"kelvo-plain"};

    server.add_fault(broken, Fault::break_body);
    const RunResult run = run_cli(server.host(), range_command(save, "230-231", {"jobs=2"}));
    const std::vector<RequestSeen> seen = server.requests_seen();
    server.add_fault(broken, Fault::break_body);
    const RunResult plain = run_cli(server.host(), range_command(plain_save, "230-231"));

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(plain.exit_status, 0) << plain.err;
    const std::string out = without_progress_rows(run.out);
    EXPECT_NE(out.find(lost_text), std::string::npos) << out;
    EXPECT_EQ(out, without_progress(plain.out));
    std::vector<RequestSeen> attempts;
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(attempts),
                 [&](const RequestSeen& r) { return r.path == broken; });
    ASSERT_EQ(attempts.size(), 2u);
    EXPECT_EQ(attempts[1].range, "bytes=" + std::to_string(attempts[0].sent) + "-");
    EXPECT_EQ(folder_entries(save.path()), folder_entries(plain_save.path()));
    expect_whole_files(save.path(), served);
}

// Ctrl+C while several versions are under way stops every transfer and
// ends the range: no file stands under its name unless it is whole, no
// later version starts, and the next run finishes the set.
TEST_F(RangeOverConnections, CtrlCEndsTheWholeRangeAndTheNextRunFinishesIt) {
    for (int y = 230; y <= 234; ++y) serve(y, 3);
    const std::vector<std::string> stalled{path_of(230, ".z01"), path_of(231, ".z02")};
    for (const auto& path : stalled) server.add_fault(path, Fault::stall);
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    options.interrupt_when = [&](const std::string&) {
        return std::all_of(stalled.begin(), stalled.end(), [&](const auto& path) { return server.body_started(path); });
    };

    const RunResult run = run_cli(server.host(), range_command(save, "230-234", {"jobs=3"}), options);

    EXPECT_TRUE(run.interrupted);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 130) << run.err;
    EXPECT_NE(run.err.find("interrupted by the user"), std::string::npos) << run.err;
    const std::string out = without_progress_rows(run.out);
    EXPECT_NE(out.find("\nYou stopped the download!\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("All downloads finished!"), std::string::npos) << out;
    // The open versions' blocks, in version order; none after them.
    std::size_t last = 0;
    for (int y = 230; y <= 232; ++y) {
        const std::size_t at = out.find("version " + span_of(y) + " started!");
        ASSERT_NE(at, std::string::npos) << y << out;
        EXPECT_GE(at, last) << y;
        last = at;
    }
    EXPECT_EQ(out.find("version " + span_of(233)), std::string::npos) << out;
    for (const auto& path : server.requests()) EXPECT_EQ(path.find(span_of(234)), std::string::npos) << path;
    expect_whole_files(save.path(), served);

    const RunResult again = run_cli(server.host(), range_command(save, "230-234", {"jobs=3"}));
    EXPECT_EQ(again.exit_status, 0) << again.err;
    std::vector<std::string> all;
    for (const auto& [name, file] : served) all.push_back(name);
    EXPECT_EQ(folder_entries(save.path()), all);
    expect_whole_files(save.path(), served);
}

// The one progress line counts the bytes of every file of every version:
// its last state, before the blocks, is the whole of them.
TEST_F(RangeOverConnections, TheProgressLineCountsEveryFileOfTheRange) {
    for (int y = 230; y <= 232; ++y) serve(y, y - 228);

    const RunResult run = run_cli(server.host(), range_command(save, "230-232", {"jobs=3"}));

    ASSERT_EQ(run.exit_status, 0) << run.err;
    std::uintmax_t bytes = 0;
    for (const auto& [name, file] : served) bytes += fs::file_size(file);
    const std::string whole = std::to_string(bytes);
    const std::size_t last_row = run.out.rfind('\r');
    ASSERT_NE(last_row, std::string::npos);
    const std::string expected_start = "\r100% [" + std::string(51, '.') + "] " + whole + " / " + whole + " [";
    EXPECT_EQ(run.out.substr(last_row, expected_start.size()), expected_start) << run.out.substr(last_row, 120);
}

// A thousand versions the server lacks, over four connections: each ".zip"
// is asked for once, each version says so in its turn, and the range ends.
TEST_F(RangeOverConnections, AThousandMissingVersionsAskForEachZipOnce) {
    const RunResult run = run_cli(server.host(), range_command(save, "1-1000", {"jobs=4"}));

    EXPECT_EQ(run.exit_status, 2) << run.err;
    std::string expected;
    std::vector<std::string> zips;
    for (int y = 1; y <= 1000; ++y) {
        expected += start_text("Download of live main version " + span_of(y) + " started! (" + std::to_string(y) + ")") +
                    not_found_text;
        zips.push_back(path_of(y, ".zip"));
    }
    EXPECT_EQ(without_progress_rows(run.out), expected + all_finished_text);
    std::vector<std::string> requests = server.requests();
    std::sort(requests.begin(), requests.end());
    std::sort(zips.begin(), zips.end());
    EXPECT_EQ(requests, zips);
    EXPECT_LE(server.most_requests_at_once(), 4);
}

}  // namespace
}  // namespace kelvo::testing
