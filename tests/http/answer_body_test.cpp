// What an answer's body must be before it is stored as the file: the file's
// own bytes (no Content-Encoding), and, when no length says where it ends,
// an end the server confirms. The HTTP downloader through the engine against
// a patch server on 127.0.0.1, with files on a real disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "addressing/addresses.hpp"
#include "http/http_failure_texts.hpp"
#include "platform/interrupt.hpp"
#include "support/fixtures.hpp"
#include "support/patch_server.hpp"
#include "transfer/engine.hpp"
#include "transfer/fetch.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using transfer::FetchOutcome;

constexpr std::size_t file_size = 300 * 1000 + 17;
const std::string file_path = "/patch/p/file.bin";

class AnswerBody : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(root.path() / "patch" / "p");
        write_file(served(), random_bytes(file_size, 5));
    }
    void TearDown() override { platform::clear_interrupt(); }

    fs::path served() const { return root.path() / "patch" / "p" / "file.bin"; }
    transfer::FetchResult fetch() {
        return transfer::single_file_fetch(engine, "http://" + server.host() + file_path,
                                           addressing::local_path_of(save.str(), file_path), {});
    }
    std::vector<int> statuses() const {
        std::vector<int> seen;
        for (const auto& request : server.requests_seen()) seen.push_back(request.status);
        return seen;
    }
    // A first call that breaks off half way and keeps what came.
    void keep_half() {
        server.add_fault(file_path, Fault::break_body);
        ASSERT_EQ(fetch().outcome, FetchOutcome::connection_failure);
        ASSERT_EQ(partial_files(save.path()).size(), 1u);
        server.clear_requests();
    }

    TempDir root{"kelvo-root"};
    TempDir save{"kelvo-save"};
    PatchServer server{root.path()};
    transfer::Engine engine{transfer::EngineOptions{
        .downloader = http::DownloaderOptions{.stall_time = std::chrono::seconds(2), .server_error_retries = 0}}};
};

// ---------------------------------------------------------------------------
// Encoded answers: the client asks for the file's own bytes; a server that
// encodes them anyway gets a download failure, and nothing is stored (a
// kept part of the file is removed too: it cannot be continued with them).

struct EncodingCase {
    const char* name;
    Fault fault;
    bool ranged;  // the call continues a kept half, so the answer is a 206
    const char* encoding;
};

void PrintTo(const EncodingCase& c, std::ostream* os) { *os << c.name; }

class EncodedAnswer : public AnswerBody, public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(EncodedAnswer, IsAFailureAndNeverTheFile) {
    const EncodingCase& c = GetParam();
    if (c.ranged) keep_half();
    server.add_fault(file_path, c.fault);

    const auto result = fetch();

    EXPECT_EQ(result.outcome, FetchOutcome::other_failure);
    EXPECT_EQ(result.cause, http::FailureKind::server);
    EXPECT_EQ(result.error_text, "the server sent the file encoded (" + std::string(c.encoding) +
                                     "), which was not asked for");
    EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{});
    const auto seen = server.requests_seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].status, c.ranged ? 206 : 200);
    EXPECT_EQ(seen[0].accept_encoding, "identity");
    EXPECT_EQ(seen[0].range.empty(), !c.ranged);
}

INSTANTIATE_TEST_SUITE_P(Cases, EncodedAnswer,
                         ::testing::Values(EncodingCase{"gzip", Fault::gzip_encoded, false, "gzip"},
                                           EncodingCase{"deflate", Fault::deflate_encoded, false, "deflate"},
                                           EncodingCase{"gzip_part", Fault::gzip_encoded, true, "gzip"},
                                           EncodingCase{"deflate_part", Fault::deflate_encoded, true, "deflate"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnswerBody, EveryRequestAsksForTheFilesOwnBytes) {
    keep_half();
    ASSERT_EQ(fetch().outcome, FetchOutcome::success);
    for (const auto& request : server.requests_seen()) EXPECT_EQ(request.accept_encoding, "identity");
    EXPECT_TRUE(same_file_contents(save.path() / "file.bin", served()));
}

// ---------------------------------------------------------------------------
// Bodies without a length: the end is asked for once more from the body's
// size with its validator; a matching 416 confirms it, a 206 continues it.

struct LengthCase {
    const char* name;
    std::vector<std::size_t> cuts;  // the next answers end after these many bytes, without a length
    bool close_delimited;           // every answer without a length
    bool ranges = true;             // the server serves ranges
    Validators validators = Validators::strong;
    std::vector<int> statuses;  // the answers, in order
    bool whole = true;          // the stored file is the server's
    bool unconfirmed = false;   // the fetch says nothing vouched for the length
};

void PrintTo(const LengthCase& c, std::ostream* os) { *os << c.name; }

class BodyWithoutALength : public AnswerBody, public ::testing::WithParamInterface<LengthCase> {};

TEST_P(BodyWithoutALength, IsConfirmedContinuedOrSaidToBeUnconfirmed) {
    const LengthCase& c = GetParam();
    server.set_validators(c.validators);
    server.set_range_support(c.ranges);
    server.set_close_delimited(c.close_delimited);
    for (const std::size_t cut : c.cuts) server.add_cut(file_path, cut);

    const auto result = fetch();

    ASSERT_EQ(result.outcome, FetchOutcome::success) << result.error_text;
    EXPECT_EQ(result.length_unconfirmed, c.unconfirmed);
    EXPECT_EQ(statuses(), c.statuses);
    EXPECT_EQ(same_file_contents(save.path() / "file.bin", served()), c.whole);
    if (!c.whole) EXPECT_EQ(fs::file_size(save.path() / "file.bin"), c.cuts.front());
    EXPECT_EQ(folder_entries(save.path()), std::vector<std::string>{"file.bin"});
    const auto seen = server.requests_seen();
    for (std::size_t i = 1; i < seen.size(); ++i) {
        // From the end of what stands, on the condition that it is the same copy.
        EXPECT_EQ(seen[i].if_range, seen[0].etag) << i;
        EXPECT_EQ(seen[i].range.rfind("bytes=", 0), 0u) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BodyWithoutALength,
    ::testing::Values(
        LengthCase{"whole_and_confirmed", {}, true, true, Validators::strong, {200, 416}},
        LengthCase{"cut_and_continued", {20000}, false, true, Validators::strong, {200, 206}},
        LengthCase{"cut_continued_cut_again_and_continued", {20000, 30000}, false, true, Validators::strong,
                   {200, 206, 206}},
        LengthCase{"every_answer_without_a_length", {20000}, true, true, Validators::strong, {200, 206}},
        LengthCase{"range_answered_with_the_whole_file", {20000}, false, false, Validators::strong, {200, 200},
                   false, true},
        LengthCase{"no_validator", {20000}, false, true, Validators::none, {200}, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A kept half continued by a 206 that names the file's end but has no
// length and ends early: continued again from where it ended.
TEST_F(AnswerBody, APartWithoutALengthCutShortIsContinued) {
    keep_half();
    server.set_close_delimited(true);
    server.add_cut(file_path, 10000);

    const auto result = fetch();

    ASSERT_EQ(result.outcome, FetchOutcome::success) << result.error_text;
    EXPECT_FALSE(result.length_unconfirmed);
    EXPECT_EQ(statuses(), (std::vector<int>{206, 206}));
    EXPECT_TRUE(same_file_contents(save.path() / "file.bin", served()));
}

// A server whose every answer ends early: a few rounds, then a failure,
// and nothing under the file's name.
TEST_F(AnswerBody, AnEndThatIsNeverConfirmedIsAFailure) {
    server.add_cut(file_path, 1000, 100);

    const auto result = fetch();

    EXPECT_EQ(result.outcome, FetchOutcome::other_failure);
    EXPECT_EQ(result.error_text, http::unconfirmed_end_text);
    EXPECT_FALSE(fs::exists(save.path() / "file.bin"));
    EXPECT_EQ(server.requests_seen().size(), 5u);
}

}  // namespace
}  // namespace kelvo::testing
