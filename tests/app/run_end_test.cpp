// How a batch run ends when it is told to, through the real binary against a
// patch server on 127.0.0.1: SIGTERM and SIGHUP during a volume, a closed
// standard output, a second Ctrl+C in a long range. Each ends the run at
// once with its own status, and no file under a final name is short.
// Also what reaches the server for a version text that holds address syntax.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <regex>

#include "addressing/addresses.hpp"
#include "storage/partial_file.hpp"
#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using namespace live_230;

void expect_one_line_report(const std::string& err) {
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    EXPECT_EQ(err.rfind("kelvo-patch: error: ", 0), 0u) << err;
}

// Every file in the save folder under a name of the archive (not a hidden
// partial file) is the server's whole file.
void expect_no_short_final_file(const TempDir& save, const ServedArchive& archive) {
    for (const auto& name : folder_entries(save.path())) {
        if (name.front() == '.') continue;
        EXPECT_TRUE(same_file_contents(save.path() / name, archive.folder / name)) << name;
    }
}

// A later run continues the partial file the ended run kept: it asks only
// for the rest of the volume, on the condition that it is the same file, and
// ends with the whole archive and no partial file.
void expect_next_run_continues(PatchServer& server, const TempDir& save, const ServedArchive& archive) {
    ASSERT_EQ(entries_but_kept_partial(save.path()).size() + 1, folder_entries(save.path()).size())
        << "the ended run kept no partial file";
    server.clear_requests();
    const RunResult again = run_cli(server.host(), command(save));
    EXPECT_EQ(again.exit_status, 0) << again.err;
    const std::string volume = archive_url_path(live_main, "229to230", ".z01");
    int ranged = 0;
    for (const auto& seen : server.requests_seen()) {
        if (seen.path != volume) continue;
        EXPECT_FALSE(seen.range.empty());
        EXPECT_FALSE(seen.if_range.empty());
        EXPECT_EQ(seen.status, 206);
        ++ranged;
    }
    EXPECT_EQ(ranged, 1);
    for (const auto& name : archive.files)
        EXPECT_TRUE(same_file_contents(save.path() / name, archive.folder / name)) << name;
    for (const auto& name : folder_entries(save.path()))
        EXPECT_FALSE(storage::is_resumable_partial_name(name)) << name;
}

struct SignalCase {
    const char* name;
    int signal;
    int status;
};

void PrintTo(const SignalCase& c, std::ostream* os) { *os << c.name; }

class TerminationSignal : public PatchFolderTestWithParam<SignalCase> {};

TEST_P(TerminationSignal, StopsTheVolumeAndEndsTheWholeRange) {
    const SignalCase& c = GetParam();
    const ServedArchive archive = serve_split_archive(root.path(), live_main, "229to230", 2 * 65536 + 20000);
    const std::string stalled = archive_url_path(live_main, "229to230", ".z01");
    server.add_fault(stalled, Fault::stall);
    // Sent once the progress line shows the half of the volume that comes
    // before the stall, so the run has something to keep.
    const auto size = fs::file_size(archive.folder / archive.files.at(1));  // the ".z01"
    RunOptions options;
    options.out_terminal = true;  // where the progress line is live
    options.signals = {{[&](const std::string& out) { return progress_shown(out, size / 2, size); }, c.signal}};

    const RunResult run =
        run_cli(server.host(), {"live", "ft=main", "pv=xtoy", "save=" + save.str(), "version=230-231"}, options);

    ASSERT_EQ(run.signals_sent, 1u);
    EXPECT_FALSE(run.timed_out);
    EXPECT_FALSE(run.signaled) << run.signal;
    EXPECT_EQ(run.exit_status, c.status) << run.err;
    // The volume stops as with Ctrl+C; no further version, no closing line.
    EXPECT_EQ(without_progress(run.out),
              start_text("Download of live main version 229to230 started! (230)") +
                  downloaded_text(server.host(), archive_url_path(live_main, "229to230", ".zip")) + stopped_text);
    expect_one_line_report(run.err);
    for (const auto& path : server.requests()) EXPECT_EQ(path.find("230to231"), std::string::npos) << path;
    expect_no_short_final_file(save, archive);
    expect_next_run_continues(server, save, archive);
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminationSignal,
                         ::testing::Values(SignalCase{"sigterm", SIGTERM, 143}, SignalCase{"sighup", SIGHUP, 129}),
                         [](const auto& info) { return std::string(info.param.name); });

using ClosedOutput = PatchFolderTest;

TEST_F(ClosedOutput, EndsTheRunCleanlyDuringAVolume) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, "229to230", 2 * 65536 + 20000);
    const std::string slow = archive_url_path(live_main, "229to230", ".z01");
    server.add_fault(slow, Fault::trickle);
    RunOptions options;
    // The reader goes away while the volume arrives, as `| head` does.
    // Once the volume's progress line shows some bytes, so the run has
    // something to keep; on a terminal, where the line is live.
    options.out_terminal = true;
    options.close_out_when = [&](const std::string& out) {
        static const std::regex some_bytes(" [1-9][0-9]* / [0-9]+ \\[");
        return server.body_started(slow) && std::regex_search(out.substr(out.rfind('\n') + 1), some_bytes);
    };

    const RunResult run =
        run_cli(server.host(), {"live", "ft=main", "pv=xtoy", "save=" + save.str(), "version=230-231"}, options);

    ASSERT_TRUE(run.out_closed);
    EXPECT_FALSE(run.timed_out);
    EXPECT_FALSE(run.signaled) << "killed by signal " << run.signal;
    EXPECT_EQ(run.exit_status, 141) << run.err;
    expect_one_line_report(run.err);
    for (const auto& path : server.requests()) EXPECT_EQ(path.find("230to231"), std::string::npos) << path;
    expect_no_short_final_file(save, archive);
    expect_next_run_continues(server, save, archive);
}

using SecondCtrlC = PatchFolderTest;

// The first Ctrl+C stops the running version and the range goes on; a second
// one soon after ends the range, however many versions are left.
TEST_F(SecondCtrlC, EndsARangeOfAThousandVersionsAtOnce) {
    // Only the first version is there, and its answer stalls; every other one is not found.
    const std::string stalled = archive_url_path(live_main, "0to1", ".zip");
    serve_file(root.path(), stalled, random_bytes(200000, 3));
    server.add_fault(stalled, Fault::stall);
    std::size_t requests_at_second = 0;
    RunOptions options;
    // The second press follows the first at once: well within its two
    // seconds however slowly a busy machine stops the stalled transfer.
    options.signals = {
        {[&](const std::string&) { return server.body_started(stalled); }, SIGINT},
        {[&](const std::string&) {
             requests_at_second = server.requests().size();
             return true;
         },
         SIGINT},
    };

    const RunResult run =
        run_cli(server.host(), {"live", "ft=main", "pv=xtoy", "save=" + save.str(), "version=1-1000"}, options);

    ASSERT_EQ(run.signals_sent, 2u);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 130) << run.err;
    const std::string console = without_progress(run.out);
    EXPECT_EQ(console.rfind(start_text("Download of live main version 0to1 started! (1)") + stopped_text, 0), 0u)
        << console.substr(0, 500);
    EXPECT_EQ(console.find(all_finished_text), std::string::npos);
    expect_one_line_report(run.err);
    // At most the version running at the second press was asked for after it.
    EXPECT_LE(server.requests().size(), requests_at_second + 1);
    EXPECT_LT(server.requests().size(), 100u);
    EXPECT_TRUE(folder_entries(save.path()).empty() || folder_entries(save.path()).front().front() == '.');
}

// The version text is one path segment of the address, whatever it holds.
struct VersionTextCase {
    const char* name;
    std::string version;
    std::string encoded_span;
};

void PrintTo(const VersionTextCase& c, std::ostream* os) { *os << c.name; }

class VersionText : public PatchFolderTestWithParam<VersionTextCase> {};

TEST_P(VersionText, NamesOneFileInTheSpansFolder) {
    const VersionTextCase& c = GetParam();

    const RunResult run =
        run_cli(server.host(), {"live", "ft=main", "pv=0toy", "save=" + save.str(), "version=" + c.version});

    EXPECT_EQ(run.exit_status, 2) << run.err;
    EXPECT_EQ(without_progress(run.out), start_text("Download of live main version 0to" + c.version + " started! (" +
                                                    c.version + ")") +
                                             not_found_text + expected_usage);
    const auto seen = server.requests_seen();
    ASSERT_EQ(seen.size(), 1u);  // one file asked for, once
    const std::string stem = "assets_kelvo_main_0to" + c.encoded_span;
    EXPECT_EQ(seen[0].target, "/patch/assets_kelvo_main/" + stem + "/" + stem + ".zip");
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, VersionText,
                         ::testing::Values(VersionTextCase{"fragment", "1#x", "1%23x"},
                                           VersionTextCase{"up_the_folders", "../../x", "..%2F..%2Fx"},
                                           VersionTextCase{"query", "1?x=2", "1%3Fx%3D2"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::testing
