// The single-file fetch over the real HTTP downloader, against a patch
// server on 127.0.0.1 and files on a real disk.
#include "transfer/engine.hpp"
#include "transfer/fetch.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "http/http_downloader.hpp"
#include "platform/interrupt.hpp"
#include "storage/partial_file.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "transfer/fetch_fixture.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using transfer::FetchOutcome;

// ---------------------------------------------------------------------------
// The classifier looks at the text alone, case-sensitively, inside words too.

struct MarkerCase {
    // Compared as it stands: a match needs the same letters in the same case.
    const char* text;
    bool connection;
};

// No fixture state is needed here: the classifier is called on a plain text, without server,
// engine or folder.
class FetchConnectionMarker : public ::testing::TestWithParam<MarkerCase> {};

TEST_P(FetchConnectionMarker, DecidesTheClassByTheTextAlone) {
    EXPECT_EQ(transfer::has_connection_marker(GetParam().text), GetParam().connection) << GetParam().text;
}

// Without a name generator GoogleTest numbers these cases by position, so a case put in the middle
// renumbers those after it. The pairs mark the edges of the match: "the connection broke off"
// counts while "Connection refused" does not, and an empty text is no connection failure.
INSTANTIATE_TEST_SUITE_P(
    Texts, FetchConnectionMarker,
    ::testing::Values(MarkerCase{"getaddrinfo failed: Name or service not known", true},
                      MarkerCase{"Netzwerk ist nicht erreichbar", true},
                      MarkerCase{"Verbindung abgelehnt", true},
                      MarkerCase{"the connection broke off", true},
                      MarkerCase{"networking trouble", true},  // inside a longer word
                      MarkerCase{"Connection refused", false},  // capital C only
                      MarkerCase{"Couldn't connect to server", false},
                      MarkerCase{"Could not resolve host: example", false},
                      MarkerCase{"NETWORK unreachable", false},
                      MarkerCase{"HTTP 404 Not Found", false},
                      MarkerCase{"", false}));

// ---------------------------------------------------------------------------
// Transfers.


TEST_F(FetchSingleFile, StoresTheWholeBodyUnderTheLastPathSegment) {
    // Starting at -1 makes a callback that is never called show up: the size check below would
    // then compare -1 with 3000017. The check of total against current alone would pass, since
    // both would still be -1.
    std::int64_t last_current = -1;
    std::int64_t last_total = -1;
    const std::string url = address("/patch/p/file.bin");
    // Called directly because the fixture's fetch() passes a callback that ignores its arguments.
    const auto result = transfer::single_file_fetch(engine, url, saved(url),
                                                    [&](transfer::TransferProgress&, std::int64_t current, std::int64_t total, int) {
                                                        last_current = current;
                                                        last_total = total;
                                                    });
    EXPECT_EQ(result.outcome, FetchOutcome::success) << result.error_text;
    EXPECT_TRUE(same_file_contents(save.path() / "file.bin", served("file.bin")));
    // The exact list also proves that no partial file is left beside the finished one.
    EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{"file.bin"});
    // The last progress call shows the whole body.
    EXPECT_EQ(last_current, static_cast<std::int64_t>(fs::file_size(served("file.bin"))));
    EXPECT_EQ(last_total, last_current);
}

TEST_F(FetchSingleFile, NotFoundIsNoConnectionFailureAndLeavesNoFile) {
    const auto result = fetch(address("/patch/p/missing.bin"));
    EXPECT_EQ(result.outcome, FetchOutcome::not_found);
    // The error text must not read as a lost connection either, or a caller that classifies by
    // text would disagree with the outcome.
    EXPECT_FALSE(transfer::has_connection_marker(result.error_text)) << result.error_text;
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

struct FaultCase {
    const char* name;
    Fault fault;
    // Outcome of the first, faulty fetch; the second fetch in the test has to succeed for every
    // case.
    FetchOutcome outcome;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// FetchSingleFile already brings in ::testing::Test, so only the parameter interface is added.
// TestWithParam would bring a second Test base.
class FetchFault : public FetchSingleFile, public ::testing::WithParamInterface<FaultCase> {};

// A broken-off or frozen body is a lost connection; a server error is not.
// Neither leaves a file under the final name; a lost connection leaves at
// most its hidden partial file, for the next attempt to resume.
TEST_P(FetchFault, IsClassifiedAndLeavesNoFile) {
    server.add_fault("/patch/p/file.bin", GetParam().fault);
    // The fixture's engine shapes this result. With server_error_retries at 0 an unavailable
    // answer is reported at once instead of being asked again, and with a stall_time of 2 seconds
    // the frozen body ends soon.
    const auto result = fetch(address("/patch/p/file.bin"));
    EXPECT_EQ(result.outcome, GetParam().outcome) << result.error_text;
    EXPECT_FALSE(result.error_text.empty());
    EXPECT_FALSE(fs::exists(save.path() / "file.bin"));
    const auto left = folder_entries(save.path());
    // At most one entry after a lost connection and none after a server error, which brought no
    // part of the body worth keeping. The upper bound leaves room for a break that leaves nothing
    // behind.
    EXPECT_LE(left.size(), GetParam().outcome == FetchOutcome::connection_failure ? 1u : 0u);
    for (const auto& name : left) EXPECT_TRUE(storage::is_partial_file_name(name)) << name;
    // The same downloader then completes the file.
    const auto again = fetch(address("/patch/p/file.bin"));
    EXPECT_EQ(again.outcome, FetchOutcome::success) << again.error_text;
    EXPECT_TRUE(same_file_contents(save.path() / "file.bin", served("file.bin")));
    // Whatever partial file the first attempt left must be gone by now, used up or removed by the
    // second.
    EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{"file.bin"});
}

INSTANTIATE_TEST_SUITE_P(Faults, FetchFault,
                         ::testing::Values(FaultCase{"broken_body", Fault::break_body, FetchOutcome::connection_failure},
                                           FaultCase{"stall", Fault::stall, FetchOutcome::connection_failure},
                                           FaultCase{"server_error", Fault::unavailable, FetchOutcome::other_failure}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FetchSingleFile, ServerNotListeningIsAConnectionFailure) {
    // Nothing listens on the port, so the connection itself fails and no HTTP answer is involved.
    const auto result = fetch("http://127.0.0.1:" + std::to_string(closed_port()) + "/patch/p/file.bin");
    EXPECT_EQ(result.outcome, FetchOutcome::connection_failure) << result.error_text;
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

TEST_F(FetchSingleFile, UnknownHostIsAConnectionFailure) {
    // ".invalid" never resolves; the resolver answers without the network.
    const auto result = fetch("http://no-such-host.invalid/patch/p/file.bin");
    EXPECT_EQ(result.outcome, FetchOutcome::connection_failure) << result.error_text;
}

TEST_F(FetchSingleFile, MissingFolderIsAnOtherFailure) {
    // The target lies in a subfolder of the save folder that the test never creates. The fixture's
    // saved() always points into the save folder itself, hence the direct call. The address is a
    // good one, so the failure comes from the local side.
    const auto result = transfer::single_file_fetch(engine, address("/patch/p/other.bin"),
                                                    addressing::local_path_of((save.path() / "missing").string(),
                                                                              "/patch/p/other.bin"),
                                                    [](transfer::TransferProgress&, std::int64_t, std::int64_t, int) {});
    EXPECT_EQ(result.outcome, FetchOutcome::other_failure) << result.error_text;
    EXPECT_FALSE(result.error_text.empty());
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

TEST_F(FetchSingleFile, CtrlCDuringTheBodyGivesUserInterruptAndNoFile) {
    // The body freezes half way, so the transfer is surely running when the
    // progress callback raises the flag.
    server.add_fault("/patch/p/file.bin", Fault::stall);
    // The fixture's engine gives up on a stalled body after 2 seconds, which could end the
    // transfer as a lost connection. Here the stall limit is 20 seconds and the test allows 10, so
    // only the interrupt can end the fetch in time.
    transfer::Engine patient{
        transfer::EngineOptions{.downloader = http::DownloaderOptions{.stall_time = std::chrono::seconds(20)}}};
    const auto started = std::chrono::steady_clock::now();
    const std::string url = address("/patch/p/file.bin");
    const auto result = transfer::single_file_fetch(patient, url, saved(url),
                                                    [](transfer::TransferProgress&, std::int64_t current, std::int64_t, int) {
                                                        // A current above 0 means part of the body has
                                                        // arrived. Raised before the transfer, the flag
                                                        // would make the fetch throw instead of returning an
                                                        // outcome.
                                                        if (current > 0) platform::request_interrupt();
                                                    });
    EXPECT_EQ(result.outcome, FetchOutcome::user_interrupt) << result.error_text;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_TRUE(entries_but_kept_partial(save.path()).empty());  // what came stays hidden for a later run
}

TEST_F(FetchSingleFile, FollowsARedirectAndStoresUnderTheAskedName) {
    server.add_redirect("/patch/p/old.bin", "/patch/p/other.bin");
    const auto result = fetch(address("/patch/p/old.bin"));
    EXPECT_EQ(result.outcome, FetchOutcome::success) << result.error_text;
    // The local name comes from the asked address, the contents from the target of the redirect.
    EXPECT_TRUE(same_file_contents(save.path() / "old.bin", served("other.bin")));
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/patch/p/old.bin", "/patch/p/other.bin"}));
}

TEST_F(FetchSingleFile, RefusesARedirectToAnotherScheme) {
    // Followed, this redirect would copy a local file into the save folder as old.bin.
    server.add_redirect("/patch/p/old.bin", "file:///etc/passwd");
    const auto result = fetch(address("/patch/p/old.bin"));
    EXPECT_EQ(result.outcome, FetchOutcome::other_failure) << result.error_text;
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

TEST_F(FetchSingleFile, EveryFetchStartsAFreshTransferClock) {
    // A success, a failure and a success again: the third round shows that neither earlier
    // transfer hands its clock on.
    for (const std::string path : {"/patch/p/other.bin", "/patch/p/missing.bin", "/patch/p/other.bin"}) {
        // These keep what the first progress call of a round sees. The -1 doubles as the sign that
        // no call came.
        std::optional<std::int64_t> seen_zeitx;
        std::int64_t seen_sekunden = -1;
        const std::int64_t before = transfer::current_second();
        // Clears the file of the first round before the third fetches it again. When there is
        // nothing to remove, this does nothing and does not throw.
        fs::remove(save.path() / "other.bin");
        transfer::single_file_fetch(engine, address(path), saved(path),
                                    [&](transfer::TransferProgress& progress, std::int64_t, std::int64_t, int) {
                                        // Only the first call counts, because each call overwrites
                                        // the clock afterwards. If that clock carried over, the
                                        // next round would start with 7 in sekunden instead of 0.
                                        if (seen_sekunden < 0) {
                                            seen_zeitx = progress.zeitx;
                                            seen_sekunden = progress.sekunden;
                                        }
                                        // What one transfer does to its clock is not the next one's.
                                        progress = transfer::TransferProgress{12345, 7};
                                    });
        const std::int64_t after = transfer::current_second();
        if (seen_sekunden >= 0) {
            EXPECT_EQ(seen_sekunden, 0) << path;
            // An ASSERT, because the next lines dereference the value.
            ASSERT_TRUE(seen_zeitx.has_value()) << path;
            EXPECT_GE(*seen_zeitx, before) << path;
            EXPECT_LE(*seen_zeitx, after) << path;
        } else {
            EXPECT_EQ(path, "/patch/p/missing.bin");  // an error answer draws no progress
        }
    }
}

TEST_F(FetchSingleFile, ControlCharactersInTheAddressNeverReachTheServer) {
    // The last entry would, if sent raw, end the request line and add a header of its own.
    const std::vector<std::string> controls{"\n", "\r", "\t", "\x01", "\x7f", "\r\nX-Injected: 1"};
    for (const auto& bad : controls) {
        const auto result = fetch(address("/patch/p/file" + bad + ".bin"));
        EXPECT_EQ(result.outcome, FetchOutcome::other_failure) << result.error_text;
    }
    // The refusal has to come before any request is sent, not as an error answer from the server.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

TEST_F(FetchSingleFile, RefusesAFileNameThatIsNoPlainSegment) {
    // The last segments are ".", ".." and an empty one, none of which can name a file. Which
    // failure is reported stays open, as long as it is not told as a lost connection.
    for (const std::string path : {"/patch/p/.", "/patch/p/..", "/patch/"}) {
        const auto result = fetch(address(path));
        EXPECT_NE(result.outcome, FetchOutcome::success) << path;
        EXPECT_NE(result.outcome, FetchOutcome::connection_failure) << path << ": " << result.error_text;
    }
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

TEST_F(FetchSingleFile, ACtrlCFromBeforeTheTransferPassesOnAndNothingIsAsked) {
    platform::request_interrupt();
    // An interrupt that is already pending is thrown, while one during the body comes back as the
    // outcome user_interrupt. The throw also uses up the flag, so the next fetch on the same
    // engine runs normally.
    EXPECT_THROW(fetch(address("/patch/p/other.bin")), platform::UserInterrupt);
    EXPECT_FALSE(platform::interrupt_requested());
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(fetch(address("/patch/p/other.bin")).outcome, FetchOutcome::success);
}

TEST_F(FetchSingleFile, FollowsFiveRedirectsButNotSix) {
    // Builds the chain r1 to r2 and so on up to r6, which leads to other.bin. From r2 the
    // redirects taken are those of r2, r3, r4, r5 and r6, which makes five; starting at r1 adds a
    // sixth.
    for (int i = 1; i <= 6; ++i)
        server.add_redirect("/patch/p/r" + std::to_string(i), i < 6 ? "/patch/p/r" + std::to_string(i + 1)
                                                                    : "/patch/p/other.bin");
    EXPECT_EQ(fetch(address("/patch/p/r2")).outcome, FetchOutcome::success);  // five hops
    const auto result = fetch(address("/patch/p/r1"));                         // six hops
    EXPECT_EQ(result.outcome, FetchOutcome::other_failure) << result.error_text;
    // Checks r1 alone, since the successful fetch before it has left r2 in the folder.
    EXPECT_FALSE(fs::exists(save.path() / "r1"));
}

TEST_F(FetchSingleFile, CtrlCDuringTheWaitBeforeAServerErrorIsAskedAgainIsAnInterrupt) {
    server.add_fault("/patch/p/other.bin", Fault::unavailable, 100);
    // Retries are on here, unlike in the fixture's engine, and the 20 second delay gives the
    // interrupt a long wait to fall into.
    transfer::Engine retrying{transfer::EngineOptions{
        .downloader = http::DownloaderOptions{.server_error_retries = 3, .server_error_delay = std::chrono::seconds(20)}}};
    std::thread presser([] {
        // Leaves time for the first answer to arrive. A flag raised before the fetch begins would
        // be thrown as UserInterrupt instead of becoming the outcome.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        platform::request_interrupt();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto result = fetch(address("/patch/p/other.bin"), retrying);
    // Joined before the checks, so the flag cannot be raised after TearDown has cleared it and
    // reach the next test.
    presser.join();
    EXPECT_EQ(result.outcome, FetchOutcome::user_interrupt) << result.error_text;
    // Ten seconds is half the retry delay, so passing means the wait was cut short and not sat
    // through.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    // One request only: the interrupted wait must not be followed by another try.
    EXPECT_EQ(server.request_count("/patch/p/other.bin"), 1);
}

}  // namespace
}  // namespace kelvo::testing
