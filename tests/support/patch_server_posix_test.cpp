// The patch server's own behaviour, seen through the curl command-line tool
// (started through sh to find it: POSIX systems only).
#include <gtest/gtest.h>

#include "support/fixtures.hpp"
#include "support/patch_server.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// Fetches a path with the system's curl tool when present, else skips.
struct Fetched {
    // The tests rely on curl's own codes: 0 for success, 18 for fewer bytes than the announced
    // length, 22 for a status of 400 or above under -f, 28 for a timeout.
    int exit_status;
    std::string body;
    std::string err;
};

// The extra options follow the defaults, and curl keeps the last value of a repeated option, so a
// test can shorten the limit by passing its own --max-time.
Fetched fetch(const PatchServer& server, const std::string& path, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{"curl", "-sS", "--max-time", "10"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://" + server.host() + path);
    RunOptions options;
    // Longer than curl's 10 seconds, so that curl gives up first and reports its own status; a
    // child killed by run_process would leave -1.
    options.timeout = std::chrono::seconds(20);
    const RunResult result = run_process(argv, options);
    return {result.exit_status, result.out, result.err};
}

// Each test gets a fresh folder with one file of 300000 bytes, served as /patch/p/file.bin when
// the folder itself is the root.
class PatchServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // command is a shell builtin, hence the sh. GTEST_SKIP returns from SetUp, and the test
        // body then does not run.
        if (run_process({"sh", "-c", "command -v curl"}).exit_status != 0) GTEST_SKIP() << "no curl tool";
        fs::create_directories(root.path() / "patch" / "p");
        write_file(root.path() / "patch" / "p" / "file.bin", random_bytes(300000, 3));
    }
    TempDir root;
};

TEST_F(PatchServerTest, ServesFilesAndRecordsRequestsInOrder) {
    PatchServer server(root.path());
    const Fetched got = fetch(server, "/patch/p/file.bin");
    EXPECT_EQ(got.exit_status, 0) << got.err;
    EXPECT_EQ(got.body, read_file(root.path() / "patch" / "p" / "file.bin"));
    EXPECT_EQ(fetch(server, "/patch/p/missing.bin", {"-f"}).exit_status, 22);  // 404
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/patch/p/file.bin", "/patch/p/missing.bin"}));
    server.clear_requests();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PatchServerTest, SoftNotFoundAnswersEveryMissingPathWithAPage) {
    PatchServer server(root.path());
    server.set_soft_not_found(true);
    const Fetched missing = fetch(server, "/patch/p/missing.bin", {"-f"});
    EXPECT_EQ(missing.exit_status, 0) << missing.err;  // 200
    EXPECT_EQ(missing.body, soft_not_found_page);
    EXPECT_EQ(fetch(server, "/patch/p/file.bin").body, read_file(root.path() / "patch" / "p" / "file.bin"));
    server.set_soft_not_found(false);
    EXPECT_EQ(fetch(server, "/patch/p/missing.bin", {"-f"}).exit_status, 22);  // 404
}

TEST_F(PatchServerTest, RefusesPathsThatLeaveTheRoot) {
    write_file(root.path() / "secret", "secret");
    PatchServer server(root.path() / "patch");
    // Without --path-as-is curl would fold the dot segments itself, and the server would never see
    // a path that climbs out.
    EXPECT_EQ(fetch(server, "/../secret", {"-f", "--path-as-is"}).exit_status, 22);
    // Decoded, this is /p/../../secret: the first step up returns to the root and the second
    // leaves it, reaching the file written above.
    EXPECT_EQ(fetch(server, "/p/%2e%2e/../secret", {"-f", "--path-as-is"}).exit_status, 22);
}

TEST_F(PatchServerTest, FaultsHitTheNamedPathTheGivenNumberOfTimes) {
    PatchServer server(root.path());
    // The first two fetches use up the count, so the third gets the plain answer.
    server.add_fault("/patch/p/file.bin", Fault::unavailable, 2);
    EXPECT_EQ(fetch(server, "/patch/p/file.bin", {"-f"}).exit_status, 22);
    EXPECT_EQ(fetch(server, "/patch/p/file.bin", {"-f"}).exit_status, 22);
    EXPECT_EQ(fetch(server, "/patch/p/file.bin", {"-f"}).exit_status, 0);

    server.add_fault("/patch/p/file.bin", Fault::break_body);
    const Fetched broken = fetch(server, "/patch/p/file.bin");
    EXPECT_EQ(broken.exit_status, 18);  // partial file
    EXPECT_GT(broken.body.size(), 0u);
    EXPECT_LT(broken.body.size(), 300000u);

    // Without a length a client cannot tell the short body from a whole one.
    server.add_fault("/patch/p/file.bin", Fault::short_body);
    // "-D -" puts the header lines on standard output ahead of the body, so both land in
    // short_body.body and are parted below at the first blank line. Half of 300000 leaves 150000
    // bytes.
    const Fetched short_body = fetch(server, "/patch/p/file.bin", {"-f", "-D", "-"});
    EXPECT_EQ(short_body.exit_status, 0) << short_body.err;
    EXPECT_EQ(short_body.body.find("Content-Length"), std::string::npos);
    EXPECT_EQ(short_body.body.find("chunked"), std::string::npos);
    EXPECT_EQ(short_body.body.substr(short_body.body.find("\r\n\r\n") + 4).size(), 150000u);
}

TEST_F(PatchServerTest, StallHoldsTheBodyAndStoppingTheServerEndsIt) {
    // Held by pointer so that the destructor runs at a chosen moment and can be timed.
    auto server = std::make_unique<PatchServer>(root.path());
    server->add_fault("/patch/p/file.bin", Fault::stall);
    const Fetched stalled = fetch(*server, "/patch/p/file.bin", {"--max-time", "1"});
    EXPECT_EQ(stalled.exit_status, 28);  // curl's own time limit gave up
    EXPECT_TRUE(server->body_started("/patch/p/file.bin"));
    const auto before = std::chrono::steady_clock::now();
    server.reset();
    // The stall would last up to 60 seconds by itself, so ending within 10 shows that the
    // destructor woke it.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
}

TEST_F(PatchServerTest, Redirects) {
    PatchServer server(root.path());
    server.add_redirect("/old", "/patch/p/file.bin");
    // -L makes curl follow the Location, which is why the server records two requests for one
    // fetch.
    const Fetched got = fetch(server, "/old", {"-L"});
    EXPECT_EQ(got.exit_status, 0);
    EXPECT_EQ(got.body.size(), 300000u);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/old", "/patch/p/file.bin"}));
}

}  // namespace
}  // namespace kelvo::testing
