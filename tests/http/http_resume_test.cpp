// Resuming a broken transfer: the HTTP downloader against a patch server on
// 127.0.0.1, with files on a real disk. What the server saw (Range, If-Range,
// status, bytes sent) shows what was asked and sent; the stored file must be
// the server's, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "http/http_downloader.hpp"
#include "http/http_resume_fixture.hpp"
#include "platform/interrupt.hpp"
#include "storage/partial_file.hpp"
#include "support/fixtures.hpp"
#include "support/patch_server.hpp"
#include "transfer/engine.hpp"
#include "transfer/fetch.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using transfer::FetchOutcome;


// ---------------------------------------------------------------------------
// What the second attempt asks for and how it ends, by what the server names
// and how it answers.

struct ResumeCase {
    const char* name;
    Validators validators;
    Fault first_fault;                  // how the first attempt ends
    bool old_file = false;              // the file was last changed an hour ago
    bool replaced = false;              // the server's copy changes between the attempts
    std::optional<Fault> second_fault;  // how the server answers the second attempt
    bool asks_range = false;            // the second attempt asks for the rest
    std::vector<int> statuses;          // the answers within the second call
};

void PrintTo(const ResumeCase& c, std::ostream* os) { *os << c.name; }

class HttpResumeCase : public HttpResume, public ::testing::WithParamInterface<ResumeCase> {};

TEST_P(HttpResumeCase, EndsWithTheServersFileByteForByte) {
    const ResumeCase& c = GetParam();
    server->set_validators(c.validators);
    if (c.old_file)
        fs::last_write_time(served("file.bin"), fs::file_time_type::clock::now() - std::chrono::hours(1));

    server->add_fault(file_path, c.first_fault);
    const auto broken = fetch();
    ASSERT_EQ(broken.outcome, FetchOutcome::connection_failure) << broken.error_text;
    EXPECT_FALSE(fs::exists(save.path() / "file.bin"));
    // Only what can be resumed is kept, hidden under a partial-file name.
    EXPECT_EQ(folder_entries(save.path()).size(), c.asks_range ? 1u : 0u);
    EXPECT_EQ(partial_files(save.path()).size(), folder_entries(save.path()).size());

    if (c.replaced) write_file(served("file.bin"), random_bytes(file_size + 1000, 77));
    if (c.second_fault) server->add_fault(file_path, *c.second_fault);
    const auto result = fetch();
    ASSERT_EQ(result.outcome, FetchOutcome::success) << result.error_text;
    expect_whole_file_and_nothing_else();

    const auto seen = server->requests_seen();
    ASSERT_EQ(seen.size(), 1 + c.statuses.size());
    const RequestSeen& first = seen[0];
    EXPECT_EQ(first.range, "");
    EXPECT_EQ(first.if_range, "");
    ASSERT_GT(first.sent, 0u);
    ASSERT_LT(first.sent, file_size);
    std::vector<int> statuses;
    for (std::size_t i = 1; i < seen.size(); ++i) statuses.push_back(seen[i].status);
    EXPECT_EQ(statuses, c.statuses);

    const RequestSeen& second = seen[1];
    if (c.asks_range) {
        // Exactly from the first byte that did not come, on the condition
        // that the copy is still the one those bytes came from.
        EXPECT_EQ(second.range, "bytes=" + std::to_string(first.sent) + "-");
        EXPECT_EQ(second.if_range, c.validators == Validators::strong ? first.etag : first.last_modified);
        EXPECT_FALSE(second.if_range.empty());
    } else {
        EXPECT_EQ(second.range, "");
        EXPECT_EQ(second.if_range, "");
    }
    if (second.status == 206 && c.statuses.size() == 1) {
        EXPECT_EQ(second.first, first.sent);
        EXPECT_EQ(second.sent, file_size - first.sent);  // only the rest came
    }
    // A refused resume is followed by one request for the whole file.
    if (c.statuses.size() == 2) {
        EXPECT_EQ(seen[2].range, "");
        EXPECT_EQ(seen[2].if_range, "");
    }
}

constexpr auto strong = Validators::strong;
constexpr auto breaks = Fault::break_body;

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpResumeCase,
    ::testing::Values(
        ResumeCase{"strong_etag", strong, breaks, false, false, {}, true, {206}},
        ResumeCase{"stalled_body", strong, Fault::stall, false, false, {}, true, {206}},
        ResumeCase{"last_modified_only", Validators::last_modified, breaks, true, false, {}, true, {206}},
        // A date this close to the answer's own may name two copies.
        ResumeCase{"recent_last_modified", Validators::last_modified, breaks, false, false, {}, false, {200}},
        ResumeCase{"weak_etag", Validators::weak, breaks, true, false, {}, false, {200}},
        // A field sent twice is not trusted, and no date stands in for it.
        ResumeCase{"etag_sent_twice", Validators::repeated_etag, breaks, true, false, {}, false, {200}},
        ResumeCase{"no_validators", Validators::none, breaks, true, false, {}, false, {200}},
        ResumeCase{"file_replaced", strong, breaks, false, true, {}, true, {200}},
        ResumeCase{"server_ignores_ranges", strong, breaks, false, false, Fault::ignore_range, true, {200}},
        ResumeCase{"range_refused", strong, breaks, false, false, Fault::refuse_range, true, {416, 200}},
        ResumeCase{"range_starts_elsewhere", strong, breaks, false, false, Fault::shift_range, true, {206, 200}},
        ResumeCase{"range_total_overflows", strong, breaks, false, false, Fault::overflow_range, true, {206, 200}},
        ResumeCase{"multipart_answer", strong, breaks, false, false, Fault::multipart_range, true, {206, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The progress line goes on from where it stopped.

TEST_F(HttpResume, ProgressOfAResumedTransferCountsTheWholeFile) {
    Progress broken;
    server->add_fault(file_path, Fault::break_body);
    ASSERT_EQ(fetch(file_path, {}, &broken).outcome, FetchOutcome::connection_failure);
    const std::size_t kept = server->requests_seen().at(0).sent;

    Progress resumed;
    ASSERT_EQ(fetch(file_path, {}, &resumed).outcome, FetchOutcome::success);
    ASSERT_EQ(server->requests_seen().at(1).status, 206);
    EXPECT_GE(resumed.first_current, static_cast<std::int64_t>(kept));
    EXPECT_GE(resumed.least_current, static_cast<std::int64_t>(kept));
    ASSERT_FALSE(resumed.totals.empty());
    for (const auto total : resumed.totals) EXPECT_EQ(total, static_cast<std::int64_t>(file_size));
    for (const auto total : broken.totals) EXPECT_EQ(total, static_cast<std::int64_t>(file_size));
    expect_whole_file_and_nothing_else();
}

// ---------------------------------------------------------------------------
// When the kept file goes.

// The partial file belongs to its final name: fetching another file, or the
// same one into another folder, leaves it for the next fetch of its own.
TEST_F(HttpResume, ACallForAnotherFileOrFolderKeepsThePartialForItsOwnName) {
    TempDir elsewhere("kelvo-elsewhere");
    const std::vector<std::pair<std::string, std::string>> others{{"/patch/p/other.bin", save.str()},
                                                                  {file_path, elsewhere.str()}};
    for (const auto& [path, folder] : others) {
        fs::remove_all(save.path() / "other.bin");
        fs::remove_all(elsewhere.path() / "file.bin");
        server->clear_requests();
        break_first_attempt();
        const std::size_t kept = server->requests_seen().at(0).sent;
        ASSERT_EQ(fetch(path, folder).outcome, FetchOutcome::success) << path << " " << folder;
        EXPECT_EQ(partial_files(save.path()).size(), 1u) << path << " " << folder;
        EXPECT_TRUE(partial_files(elsewhere.path()).empty());
        ASSERT_EQ(fetch().outcome, FetchOutcome::success);
        EXPECT_EQ(server->requests_seen().back().range, "bytes=" + std::to_string(kept) + "-");
        EXPECT_TRUE(same_file_contents(save.path() / "file.bin", served("file.bin")));
        EXPECT_TRUE(partial_files(save.path()).empty());
        fs::remove(save.path() / "file.bin");
    }
}

struct DiscardCase {
    const char* name;
    Fault fault;     // how the server answers the attempt after the break
    bool interrupt;  // Ctrl+C while that attempt's body arrives
    FetchOutcome outcome;
};

void PrintTo(const DiscardCase& c, std::ostream* os) { *os << c.name; }

class HttpResumeDiscard : public HttpResume, public ::testing::WithParamInterface<DiscardCase> {};

TEST_P(HttpResumeDiscard, AnEndOtherThanALostConnectionRemovesTheKeptFile) {
    const DiscardCase& c = GetParam();
    break_first_attempt();
    server->add_fault(file_path, c.fault);
    const auto result = transfer::single_file_fetch(engine, address(file_path), saved(file_path),
                                                    [&c](transfer::TransferProgress&, std::int64_t, std::int64_t, int) {
                                                        if (c.interrupt) platform::request_interrupt();
                                                    });
    EXPECT_EQ(result.outcome, c.outcome) << result.error_text;
    EXPECT_TRUE(folder_entries(save.path()).empty());
    platform::clear_interrupt();
    ASSERT_EQ(fetch().outcome, FetchOutcome::success);
    EXPECT_EQ(server->requests_seen().back().range, "");
    expect_whole_file_and_nothing_else();
}

INSTANTIATE_TEST_SUITE_P(
    Ends, HttpResumeDiscard,
    ::testing::Values(DiscardCase{"server_error", Fault::unavailable, false, FetchOutcome::other_failure},
                      DiscardCase{"not_found", Fault::forbidden, false, FetchOutcome::not_found}),
    [](const auto& info) { return std::string(info.param.name); });

// Ctrl+C, like a lost connection, keeps what came: an accidental press must
// not cost a large volume.
TEST_F(HttpResume, CtrlCKeepsThePartialForTheNextCall) {
    server->add_fault(file_path, Fault::stall);
    const auto stopped = transfer::single_file_fetch(engine, address(file_path), saved(file_path),
                                                     [](transfer::TransferProgress&, std::int64_t current,
                                                        std::int64_t, int) {
                                                         if (current > 0) platform::request_interrupt();
                                                     });
    ASSERT_EQ(stopped.outcome, FetchOutcome::user_interrupt) << stopped.error_text;
    EXPECT_EQ(partial_files(save.path()).size(), 1u);
    EXPECT_EQ(folder_entries(save.path()).size(), 1u);
    platform::clear_interrupt();
    ASSERT_EQ(fetch().outcome, FetchOutcome::success);
    EXPECT_NE(server->requests_seen().back().range, "");
    EXPECT_EQ(server->requests_seen().back().status, 206);
    expect_whole_file_and_nothing_else();
}

// The partial file outlives the downloader that wrote it: a new one (as a
// later run) continues it.
TEST_F(HttpResume, ThePartialOutlivesItsDownloader) {
    {
        transfer::Engine short_lived{
            transfer::EngineOptions{.downloader = http::DownloaderOptions{.stall_time = std::chrono::seconds(2)}}};
        server->add_fault(file_path, Fault::break_body);
        ASSERT_EQ(transfer::single_file_fetch(short_lived, address(file_path), saved(file_path), {}).outcome,
                  FetchOutcome::connection_failure);
    }
    EXPECT_EQ(partial_files(save.path()).size(), 1u);
    const std::size_t kept = server->requests_seen().at(0).sent;
    ASSERT_EQ(fetch().outcome, FetchOutcome::success);
    EXPECT_EQ(server->requests_seen().back().range, "bytes=" + std::to_string(kept) + "-");
    expect_whole_file_and_nothing_else();
}

// ---------------------------------------------------------------------------
// Resuming over a server that was away for a while.

TEST_F(HttpResume, ANoConnectionInBetweenKeepsTheFileForTheNextAttempt) {
    break_first_attempt();
    const std::size_t kept = server->requests_seen().at(0).sent;
    const int port = server->port();
    const std::string url = address(file_path);
    server.reset();
    EXPECT_EQ(transfer::single_file_fetch(engine, url, saved(file_path), {}).outcome,
              FetchOutcome::connection_failure);
    EXPECT_EQ(partial_files(save.path()).size(), 1u);

    server = std::make_unique<PatchServer>(root.path(), port);
    ASSERT_EQ(fetch().outcome, FetchOutcome::success);
    const auto seen = server->requests_seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].range, "bytes=" + std::to_string(kept) + "-");
    EXPECT_EQ(seen[0].status, 206);
    expect_whole_file_and_nothing_else();
}

// A part of the file to a request for the whole is no file to store.
TEST_F(HttpResume, AnUnaskedPartIsAFailureAndStoresNothing) {
    server->add_fault(file_path, Fault::unasked_part);
    const auto result = fetch();
    EXPECT_EQ(result.outcome, FetchOutcome::other_failure) << result.error_text;
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

}  // namespace
}  // namespace kelvo::testing
