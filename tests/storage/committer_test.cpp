// Durable commits off the transfer path: the committer on a real disk, and
// the promise through the binary against a patch server on 127.0.0.1: a
// file under its final name is whole, also when its commit fails or Ctrl+C
// comes while commits wait.
#include "storage/committer.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "storage/partial_file.hpp"
#include "support/cli.hpp"
#include "support/commit_faults.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using namespace live_230;

storage::PartialFile written_partial(const TempDir& folder, const std::string& name, const std::string& content) {
    storage::PartialFile partial = storage::create_partial_file(folder.str(), name);
    EXPECT_TRUE(storage::write_partial_file(partial, content.data(), content.size()));
    EXPECT_TRUE(storage::flush_partial_file(partial));
    return partial;
}

// While a commit waits to begin, its content can be read in its partial
// file (the walk reads a ".zip"'s end record there); after it, only under
// the final name.
TEST(Committer, AWaitingCommitNamesItsPartialFile) {
    const TempDir folder("kelvo-commit");
    // A batch waits a long time for more files, so the one file stays waiting.
    storage::Committer committer(storage::CommitLimits{.batch_time = std::chrono::milliseconds(60000)});
    const std::string content = random_bytes(5000, 7);
    const std::string path = folder.str() + "/a.zip";
    EXPECT_EQ(committer.waiting_partial(path), std::nullopt);
    committer.queue(written_partial(folder, "a.zip", content), path);

    const auto partial = committer.waiting_partial(path);
    ASSERT_TRUE(partial);
    EXPECT_EQ(read_file(*partial), content);
    EXPECT_EQ(committer.waiting_partial(folder.str() + "/b.zip"), std::nullopt);

    committer.finish();  // a waiter ends the batch at once
    EXPECT_EQ(committer.waiting_partial(path), std::nullopt);
    EXPECT_EQ(read_file(path), content);
}

TEST(Committer, QueuedFilesCountAsThereAndStandWholeAfterFinish) {
    const TempDir folder("kelvo-commit");
    // Few files a batch, so that several batches and a full queue are crossed.
    storage::Committer committer(storage::CommitLimits{.batch_files = 3, .queued_files = 4});
    std::vector<std::string> contents;
    for (int i = 0; i < 20; ++i) {
        contents.push_back(random_bytes(1000 + 4099 * i, i));
        const std::string path = folder.str() + "/f" + std::to_string(i);
        committer.queue(written_partial(folder, "f" + std::to_string(i), contents.back()), path);
        EXPECT_TRUE(committer.is_queued(path) || fs::exists(path));
    }
    committer.finish();
    EXPECT_FALSE(committer.take_failure());
    for (int i = 0; i < 20; ++i) {
        const std::string path = folder.str() + "/f" + std::to_string(i);
        EXPECT_FALSE(committer.is_queued(path));
        EXPECT_EQ(read_file(path), contents[i]) << path;
    }
    EXPECT_EQ(folder_entries(folder.path()).size(), 20u);  // no partial file left
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A committer that may hold two files never holds more open, and a batch
// that cannot grow past them is committed at once, not after its wait.
TEST(Committer, HoldsNoMoreFilesOpenThanItMay) {
    const TempDir folder("kelvo-commit");
    storage::Committer committer(storage::CommitLimits{.batch_time = std::chrono::milliseconds(600000), .queued_files = 2});
    const std::size_t before = open_descriptors();
    std::size_t most = 0;
    for (int i = 0; i < 12; ++i) {
        const std::string name = "f" + std::to_string(i);
        committer.queue(written_partial(folder, name, random_bytes(3000, i)), folder.str() + "/" + name);
        most = std::max(most, open_descriptors());
    }
    committer.finish();
    EXPECT_LE(most, before + 2);
    EXPECT_EQ(folder_entries(folder.path()).size(), 12u);
}

struct HeldCase {
    const char* name;
    std::optional<std::uint64_t> limit;
    std::uint64_t reserved;
    std::size_t held;
};

void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

class HeldFiles : public ::testing::TestWithParam<HeldCase> {};

TEST_P(HeldFiles, FollowTheDescriptorLimit) {
    const HeldCase& c = GetParam();
    EXPECT_EQ(storage::held_files_within(c.limit, c.reserved, 256), c.held);
}

INSTANTIATE_TEST_SUITE_P(Cases, HeldFiles,
                         ::testing::Values(HeldCase{"no_limit", std::nullopt, 28, 256},
                                           HeldCase{"a_large_limit", 1024, 28, 256},
                                           HeldCase{"what_is_left", 32, 28, 4},
                                           HeldCase{"nothing_left_still_one", 32, 40, 1},
                                           HeldCase{"exactly_used", 32, 32, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Committer, AFailedSyncRenamesNothingAndIsReportedOnce) {
    const TempDir folder("kelvo-commit");
    storage::Committer committer({}, failing_commit_steps("bad.bin"));
    committer.queue(written_partial(folder, "good.bin", "good"), folder.str() + "/good.bin");
    committer.queue(written_partial(folder, "bad.bin", "bad"), folder.str() + "/bad.bin");
    committer.finish();
    const auto failure = committer.take_failure();
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->final_path, folder.str() + "/bad.bin");
    EXPECT_EQ(failure->text(), "cannot write the file: No space left on device");
    EXPECT_FALSE(committer.take_failure());
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"good.bin"});
}

TEST(Committer, TheDestructorFinishesTheQueue) {
    const TempDir folder("kelvo-commit");
    {
        storage::Committer committer;
        committer.queue(written_partial(folder, "a.bin", "a"), folder.str() + "/a.bin");
    }
    EXPECT_EQ(read_file(folder.path() / "a.bin"), "a");
    EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string>{"a.bin"});
}

// Every file under a final name is the server's whole copy from one of the
// served folders; no more partial files are left than allowed.
void expect_only_whole_files(const fs::path& save, const std::vector<fs::path>& served,
                             std::size_t partials_allowed) {
    std::size_t partials = 0;
    for (const auto& name : folder_entries(save)) {
        if (storage::is_partial_file_name(name)) {
            ++partials;
            continue;
        }
        bool whole = false;
        for (const auto& folder : served) whole = whole || same_file_contents(save / name, folder / name);
        EXPECT_TRUE(whole) << name;
    }
    EXPECT_LE(partials, partials_allowed);
}

std::vector<std::string> words_for(const TempDir& save) { return command(save); }

// The commit of one volume fails as a full disk would at its sync: the run
// reports a download failure with a failed write's text, and that volume
// is not under its final name; the files before it are whole.
// A commit that fails is a download failure, reported before the run ends
// and in its exit status, whether it comes back during the walk or only
// when the run waits for its commits (after the walk's own end, or in a
// range while the next version downloads).
struct FailedCommitCase {
    const char* name;
    std::vector<std::string> versions;  // the version= word(s)
    std::uint64_t volumes;
};

void PrintTo(const FailedCommitCase& c, std::ostream* os) { *os << c.name; }

class FailedCommit : public PatchFolderTestWithParam<FailedCommitCase> {};

TEST_P(FailedCommit, IsADownloadFailureAndLeavesNoShortFile) {
    const FailedCommitCase& c = GetParam();
    const ServedArchive archive = serve_plain_archive(root.path(), live_main, span, c.volumes);
    const ServedArchive next = serve_plain_archive(root.path(), live_main, "230to231", 2);
    RunOptions options;
    options.program = commit_faults_binary();
    options.environment.push_back({fail_commit_variable, base + ".z03"});
    std::vector<std::string> words{"live", "ft=main", "pv=xtoy", "save=" + save.str()};
    words.insert(words.end(), c.versions.begin(), c.versions.end());

    const RunResult run = run_cli(server.host(), words, options);

    EXPECT_EQ(run.exit_status, 4) << run.err;
    const std::string out = without_progress(run.out);
    EXPECT_NE(out.find("\nDownload failed: cannot write " + base + ".z03: No space left on device\n"), std::string::npos)
        << out;
    EXPECT_FALSE(fs::exists(save.path() / (base + ".z03")));
    // Everything before the failing volume is there (the walk may have gone
    // on a file or two before the failure came back).
    for (const std::string suffix : {".zip", ".z01", ".z02"}) EXPECT_TRUE(fs::exists(save.path() / (base + suffix)));
    expect_only_whole_files(save.path(), {archive.folder, next.folder}, 0);
}

INSTANTIATE_TEST_SUITE_P(
    CommitThroughTheBinary, FailedCommit,
    ::testing::Values(FailedCommitCase{"short_walk", {"version=230"}, 6},
                      FailedCommitCase{"long_walk", {"version=230"}, 150},
                      FailedCommitCase{"range", {"version=230-231"}, 6}),
    [](const auto& info) { return std::string(info.param.name); });

using CommitThroughTheBinary = PatchFolderTest;

// Ctrl+C while commits wait: every file reported downloaded stands whole
// under its final name when the program has ended, the rest are absent.
TEST_F(CommitThroughTheBinary, CtrlCWhileCommitsWaitLeavesWholeFilesOrNone) {
    const ServedArchive archive = serve_plain_archive(root.path(), live_main, span, 150);
    RunOptions options;
    options.interrupt_when = [](const std::string& out) { return out.find(".z40\n") != std::string::npos; };

    const RunResult run = run_cli(server.host(), words_for(save), options);

    EXPECT_TRUE(run.interrupted);
    EXPECT_FALSE(run.timed_out);
    const std::string out = without_progress(run.out);
    std::size_t reported = 0;
    for (std::size_t at = out.find("Downloaded: "); at != std::string::npos; at = out.find("Downloaded: ", at + 1)) {
        const std::size_t end = out.find('\n', at);
        const std::string address = out.substr(at, end - at);
        const std::string name = address.substr(address.rfind('/') + 1);
        EXPECT_TRUE(same_file_contents(save.path() / name, archive.folder / name)) << name;
        ++reported;
    }
    EXPECT_GE(reported, 41u);
    expect_only_whole_files(save.path(), {archive.folder}, 1);
}

}  // namespace
}  // namespace kelvo::testing
