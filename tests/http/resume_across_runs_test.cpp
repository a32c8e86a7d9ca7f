// Resume across runs: the partial file that an interrupted download keeps,
// continued by the next run through the binary (SIGKILL, two processes at
// once) and by the downloader (a 255-byte final name, a partial that
// cannot be continued), against a patch server on 127.0.0.1.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "addressing/addresses.hpp"
#include "http/http_downloader.hpp"
#include "storage/partial_file.hpp"
#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "transfer/engine.hpp"
#include "transfer/fetch.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using transfer::FetchOutcome;

using namespace live_230;

// The bytes of the partial files in the folder.
std::uintmax_t kept_bytes(const fs::path& folder) {
    std::uintmax_t bytes = 0;
    for (const auto& name : partial_files(folder)) {
        std::error_code ignored;
        const auto size = fs::file_size(folder / name, ignored);
        if (!ignored) bytes += size;
    }
    return bytes;
}

using ResumeAcrossRuns = PatchFolderTest;

// Three runs killed (SIGKILL) with ".z01" part way, each time further:
// one partial file at a time, each later run continues it with a Range
// request, and the fourth run ends with the server's file.
TEST_F(ResumeAcrossRuns, ThreeKillsThenARunGiveOnePartialAndTheWholeFile) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, 3 * 1000 * 1000, "2m");
    ASSERT_EQ(archive.files.size(), 2u);
    // The ".zip" is there already, so each run goes straight to the volume.
    fs::copy_file(archive.folder / (base + ".zip"), save.path() / (base + ".zip"));
    const std::string volume = archive_url_path(live_main, span, ".z01");

    for (int kill = 0; kill < 3; ++kill) {
        // The body breaks off half way; the kill comes in the wait before
        // the next attempt (a stalled answer would hold a server thread).
        server.add_fault(volume, Fault::break_body);
        RunOptions options;
        options.interrupt_signal = SIGKILL;
        // Killed once this run's own request has brought more of the volume.
        const std::uintmax_t before = kept_bytes(save.path());
        options.interrupt_when = [&, kill](const std::string& out) {
            return server.request_count(volume) > kill && kept_bytes(save.path()) > before &&
                   out.find("Connection lost") != std::string::npos;
        };
        const RunResult run = run_cli(server.host(), command(save), options);
        ASSERT_TRUE(run.signaled) << run.out;
        EXPECT_EQ(partial_files(save.path()).size(), 1u);
        EXPECT_FALSE(fs::exists(save.path() / (base + ".z01")));
    }
    const RunResult run = run_cli(server.host(), command(save));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(same_file_contents(save.path() / (base + ".z01"), archive.folder / (base + ".z01")));
    EXPECT_TRUE(partial_files(save.path()).empty());
    // The runs after the first asked for the rest of the volume only, on
    // the condition that it is still the same file.
    int ranged = 0;
    for (const auto& seen : server.requests_seen()) {
        if (seen.path != volume || seen.range.empty()) continue;
        EXPECT_FALSE(seen.if_range.empty());
        EXPECT_EQ(seen.status, 206);
        ++ranged;
    }
    EXPECT_EQ(ranged, 3);
}

// A run killed in the middle of a large volume, while the body still
// flows (no lost connection first), leaves what came for the next run:
// the partial file carries its record once it is worth continuing. A small
// volume killed the same way is fetched again from byte 0, never appended to.
struct KilledMidBodyCase {
    const char* name;
    std::uint64_t volume_bytes;
    bool continued;
};

void PrintTo(const KilledMidBodyCase& c, std::ostream* os) { *os << c.name; }

class KilledMidBody : public PatchFolderTestWithParam<KilledMidBodyCase> {};

TEST_P(KilledMidBody, TheNextRunContinuesALargeVolume) {
    const KilledMidBodyCase& c = GetParam();
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, c.volume_bytes + 1000,
                                                      std::to_string(c.volume_bytes / 1024) + "k");
    fs::copy_file(archive.folder / (base + ".zip"), save.path() / (base + ".zip"));
    const std::string volume = archive_url_path(live_main, span, ".z01");
    const auto size = fs::file_size(archive.folder / (base + ".z01"));
    // The answer stalls after half of the volume; the kill comes once the
    // progress line shows that half.
    server.add_fault(volume, Fault::stall);
    RunOptions options;
    options.interrupt_signal = SIGKILL;
    options.out_terminal = true;  // where the progress line is live
    options.interrupt_when = [&](const std::string& out) { return progress_shown(out, size / 2, size); };
    const RunResult killed = run_cli(server.host(), command(save), options);
    ASSERT_TRUE(killed.signaled) << killed.out;
    ASSERT_EQ(partial_files(save.path()).size(), 1u);

    const RunResult run = run_cli(server.host(), command(save));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_TRUE(same_file_contents(save.path() / (base + ".z01"), archive.folder / (base + ".z01")));
    EXPECT_TRUE(partial_files(save.path()).empty());
    const RequestSeen second = server.requests_seen().at(1);
    ASSERT_EQ(second.path, volume);
    if (c.continued) {
        // What reached the disk before the kill: most of the half, at the
        // least the 8 MiB that made the record worth storing.
        ASSERT_EQ(second.range.rfind("bytes=", 0), 0u) << second.range;
        const auto from = std::stoull(second.range.substr(6));
        EXPECT_GE(from, 8u << 20);
        EXPECT_LE(from, size / 2);
        EXPECT_EQ(second.status, 206);
    } else {
        EXPECT_EQ(second.range, "");
        EXPECT_EQ(second.status, 200);
    }
}

INSTANTIATE_TEST_SUITE_P(ResumeAcrossRuns, KilledMidBody,
                         ::testing::Values(KilledMidBodyCase{"large", 20u << 20, true},
                                           KilledMidBodyCase{"small", 2u << 20, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The same through the binary: with pv=0toy a long version makes the
// archive's names 255 bytes long; a run stopped with Ctrl+C in the middle
// of its volume is continued by the next one.
TEST_F(ResumeAcrossRuns, ArchiveNamesOf255BytesAreFetchedAndContinued) {
    const std::string prefix = "assets_kelvo_main_0to";
    const std::string version(255 - prefix.size() - 4, '7');
    const std::string long_span = "0to" + version;
    const ServedArchive archive = serve_split_archive(root.path(), live_main, long_span, 3 * 1000 * 1000, "2m");
    ASSERT_EQ(archive.files.at(0).size(), 255u);
    const std::string volume = archive_url_path(live_main, long_span, ".z01");
    server.add_fault(volume, Fault::stall);
    const std::vector<std::string> words{"live", "ft=main", "pv=0toy", "save=" + save.str(), "version=" + version};
    RunOptions options;
    // Once the volume's progress line shows the half before the stall.
    const auto size = fs::file_size(archive.folder / archive.files.at(1));
    options.out_terminal = true;  // where the progress line is live
    options.interrupt_when = [&](const std::string& out) { return progress_shown(out, size / 2, size); };
    const RunResult stopped = run_cli(server.host(), words, options);
    EXPECT_EQ(stopped.exit_status, 130) << stopped.err;

    const RunResult run = run_cli(server.host(), words);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string last_range = "(none)";
    for (const auto& seen : server.requests_seen())
        if (seen.path == volume) last_range = seen.range;
    EXPECT_EQ(last_range, "bytes=" + std::to_string(size / 2) + "-");
    for (const auto& name : archive.files)
        EXPECT_TRUE(same_file_contents(save.path() / name, archive.folder / name)) << name;
    EXPECT_TRUE(partial_files(save.path()).empty());
}

// While one process writes a volume, a second one asked for the same file
// into the same folder says so and leaves the first one's partial alone.
TEST_F(ResumeAcrossRuns, ASecondProcessOnTheSameFileReportsItAndTouchesNothing) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, 3 * 1000 * 1000, "2m");
    const std::string volume = archive_url_path(live_main, span, ".z01");
    server.add_fault(volume, Fault::stall);

    RunResult second;
    RunOptions first_options;
    first_options.timeout = std::chrono::seconds(30);
    bool ran_second = false;
    first_options.interrupt_when = [&](const std::string&) {
        if (!server.body_started(volume)) return false;
        if (!ran_second) {
            ran_second = true;
            second = run_cli(server.host(), command(save));
        }
        return true;  // then Ctrl+C for the first
    };
    const RunResult first = run_cli(server.host(), command(save), first_options);

    ASSERT_TRUE(ran_second);
    EXPECT_NE(without_progress(second.out).find(std::string("\nDownload failed: ") + storage::partial_file_busy_text +
                                                "\n"),
              std::string::npos)
        << second.out;
    EXPECT_TRUE(first.interrupted);
    EXPECT_NE(first.out.find("You stopped the download!"), std::string::npos) << first.out;
    // The first one's partial is kept; a third run completes the volume from it.
    EXPECT_EQ(partial_files(save.path()).size(), 1u);
    const RunResult third = run_cli(server.host(), command(save));
    EXPECT_EQ(third.exit_status, 0) << third.err;
    EXPECT_TRUE(same_file_contents(save.path() / (base + ".z01"), archive.folder / (base + ".z01")));
    EXPECT_TRUE(partial_files(save.path()).empty());
}

class ResumeInProcess : public PatchFolderTest {
protected:
    transfer::FetchResult fetch(const std::string& path) {
        return transfer::single_file_fetch(engine, address(path), addressing::local_path_of(save.str(), path), {});
    }

    transfer::Engine engine{transfer::EngineOptions{
        .downloader = http::DownloaderOptions{.stall_time = std::chrono::seconds(2), .server_error_retries = 0}}};
};

// A final name of 255 bytes, the usual limit: its partial file's name is
// short, and a broken transfer is continued.
TEST_F(ResumeInProcess, AFinalNameOf255BytesIsStoredAndContinued) {
    const std::string name = std::string(251, 'n') + ".z01";
    const std::string path = "/patch/p/" + name;
    serve_file(root.path(), path, random_bytes(2 * 1000 * 1000, 9));
    server.add_fault(path, Fault::break_body);
    ASSERT_EQ(fetch(path).outcome, FetchOutcome::connection_failure);
    ASSERT_EQ(partial_files(save.path()).size(), 1u);
    const auto result = fetch(path);
    ASSERT_EQ(result.outcome, FetchOutcome::success) << result.error_text;
    EXPECT_NE(server.requests_seen().back().range, "");
    EXPECT_TRUE(same_file_contents(save.path() / name, root.path() / "patch" / "p" / name));
    EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{name});
}

// A partial file that cannot be continued is written again from byte 0,
// never appended to: one left without a record (as by an older run or a
// file system that keeps none), and one whose record names another file.
TEST_F(ResumeInProcess, APartialThatCannotBeContinuedIsWrittenFromByteZero) {
    const std::string path = "/patch/p/file.bin";
    serve_file(root.path(), path, random_bytes(300000, 3));
    const fs::path partial = save.path() / storage::resumable_partial_name("file.bin");
    write_file(partial, "left over, not the file's start");
    const auto result = fetch(path);
    ASSERT_EQ(result.outcome, FetchOutcome::success) << result.error_text;
    EXPECT_EQ(server.requests_seen().back().range, "");
    EXPECT_TRUE(same_file_contents(save.path() / "file.bin", root.path() / "patch" / "p" / "file.bin"));
    EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{"file.bin"});
}

TEST(PartialFileName, IsShortAndOnePerFinalName) {
    const std::string long_name(255, 'x');
    const std::string name = storage::resumable_partial_name(long_name);
    EXPECT_EQ(name.size(), 35u);
    EXPECT_EQ(name, storage::resumable_partial_name(long_name));
    EXPECT_NE(name, storage::resumable_partial_name(long_name.substr(1)));
    EXPECT_TRUE(storage::is_partial_file_name(name));
    EXPECT_TRUE(storage::is_resumable_partial_name(name));
    EXPECT_FALSE(storage::is_resumable_partial_name(".a.zip.kelvo-partial-Ab12Cd.tmp"));
}

}  // namespace
}  // namespace kelvo::testing
