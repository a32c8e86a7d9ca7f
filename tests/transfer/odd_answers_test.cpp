// Server answers that no retry can mend, through the batch downloader: each
// ends the archive (no endless asking again), none is told as a lost
// connection, and a kept connection spoiled by an earlier answer is given up
// for a new one.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "addressing/addresses.hpp"
#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "transfer/walk_fixture.hpp"

namespace kelvo::testing {
namespace {

using namespace walk;

std::string path_of(const std::string& suffix) { return archive_url_path(live_main, span, suffix); }

struct OddAnswerCase {
    const char* name;
    std::optional<Fault> fault;          // on ".z01"
    std::string redirect_to;             // ".z01" answers 302 with this Location, when not empty
    std::string failure_text;            // "": the error text is not checked
};

void PrintTo(const OddAnswerCase& c, std::ostream* os) { *os << c.name; }

class OddAnswer : public PatchFolderTestWithParam<OddAnswerCase> {};

TEST_P(OddAnswer, EndsTheArchiveAsADownloadFailure) {
    const OddAnswerCase& c = GetParam();
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, 2 * 65536 + 20000);
    if (c.fault) server.add_fault(path_of(".z01"), *c.fault, 1000);
    if (!c.redirect_to.empty()) server.add_redirect(path_of(".z01"), c.redirect_to);

    const RunResult run = run_cli(server.host(), command(save));

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 4) << run.err;
    const std::string console = without_progress(run.out);
    EXPECT_EQ(mask_failure_texts(console), start_text("Download of live main version 229to230 started! (230)") +
                                               downloaded_text(server.host(), path_of(".zip")) +
                                               "\nDownload failed: {error}\n\n" + expected_usage);
    if (!c.failure_text.empty())
        EXPECT_NE(console.find("\nDownload failed: " + c.failure_text + "\n"), std::string::npos) << console;
    EXPECT_EQ(console.find("Connection lost"), std::string::npos);
    EXPECT_EQ(server.request_count(path_of(".z01")), 1);  // asked once, never again
    EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{archive.files[0]});
}

INSTANTIATE_TEST_SUITE_P(
    Answers, OddAnswer,
    ::testing::Values(OddAnswerCase{"many_headers", Fault::many_headers, "",
                                    "the server's answer was refused: its header is too large"},
                      OddAnswerCase{"long_header_line", Fault::long_header_line, "", ""},
                      OddAnswerCase{"redirect_to_file", std::nullopt, "file:///etc/passwd",
                                    "the server redirected to a file: address"},
                      OddAnswerCase{"redirect_to_ftp", std::nullopt, "ftp://127.0.0.1/x",
                                    "the server redirected to a ftp: address"}),
    [](const auto& info) { return std::string(info.param.name); });

using OddAnswerOnAKeptConnection = PatchFolderTest;

// The ".zip" sends more than its length; the excess reaches the program as
// the start of the next answer on that connection. The next volume is asked
// for once more over a new connection and the archive ends complete. (When
// the excess comes before the program has taken the answer as complete,
// curl drops that connection itself; the run is the same.)
TEST_F(OddAnswerOnAKeptConnection, IsAskedOnceMoreOverANewConnection) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, 65536 + 20000);
    server.add_fault(path_of(".zip"), Fault::overlong_body);

    const RunResult run = run_cli(server.host(), command(save));

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(without_progress(run.out), start_text("Download of live main version 229to230 started! (230)") +
                                             downloaded_text(server.host(), path_of(".zip")) +
                                             downloaded_text(server.host(), path_of(".z01")) +
                                             finished_text + expected_usage);
    EXPECT_LE(server.request_count(path_of(".z01")), 2);
    for (const auto& file : archive.files)
        EXPECT_TRUE(same_file_contents(save.path() / file, archive.folder / file)) << file;
    EXPECT_EQ(folder_entries(save.path()).size(), archive.files.size());
}

}  // namespace
}  // namespace kelvo::testing
