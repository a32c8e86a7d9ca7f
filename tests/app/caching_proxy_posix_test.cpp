// The batch downloader behind a caching proxy, as at a site with many
// machines: Debian's squid on 127.0.0.1 with the site's caching rules
// (packaging/proxy/kelvo-patch.conf), named by http_proxy, between the
// program and the patch server. A second machine is served from the cache,
// a stopped download resumes through it byte for byte, and an error answer
// the proxy keeps is never stored under a volume's name.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/caching_proxy.hpp"
#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace live_230;

class BehindACachingProxy : public PatchFolderTest {
protected:
    void start_proxy(const std::string& extra_settings = {}) {
        if (!CachingProxy::installed())
            GTEST_SKIP() << "squid is not installed (" << CachingProxy::program().string()
                         << "); bash scripts/install-deps.sh installs it";
        proxy = std::make_unique<CachingProxy>(extra_settings);
    }

    // A batch run into the folder through the proxy, as one machine of the
    // site runs it.
    RunResult run_through_proxy(const TempDir& folder, RunOptions options = {}) const {
        options.unset_environment = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy",
                                     "ALL_PROXY",  "no_proxy",   "NO_PROXY"};
        options.environment = {{"http_proxy", proxy->address()}};
        return run_cli(server.host(), command(folder), options);
    }

    // The proxy's answers for one file of the archive.
    std::vector<std::string> answers_for(const std::string& url_path) const {
        std::vector<std::string> results;
        for (const auto& answer : proxy->answers())
            if (answer.url == address(url_path)) results.push_back(answer.result);
        return results;
    }

    static void expect_same_files(const TempDir& folder, const ServedArchive& archive) {
        for (const auto& name : archive.files)
            EXPECT_TRUE(same_file_contents(folder.path() / name, archive.folder / name)) << name;
        EXPECT_EQ(folder_entries(folder.path()).size(), archive.files.size());
    }

    std::unique_ptr<CachingProxy> proxy;
};

TEST_F(BehindACachingProxy, ASecondMachineIsServedFromTheCache) {
    start_proxy();
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(4));
    ASSERT_EQ(archive.files.size(), 5u);

    const RunResult first = run_through_proxy(save);
    ASSERT_EQ(first.exit_status, 0) << first.out << first.err;
    expect_same_files(save, archive);

    TempDir other("kelvo-other-machine");
    const RunResult second = run_through_proxy(other);
    ASSERT_EQ(second.exit_status, 0) << second.out << second.err;
    expect_same_files(other, archive);

    // The origin saw each of the archive's files once, for both machines:
    // the second had them from the cache (TCP_HIT, TCP_MEM_HIT, ...).
    for (const auto& path : suffixed({".zip", ".z01", ".z02", ".z03", ".z04"})) {
        EXPECT_EQ(server.request_count(path), 1) << path;
        const std::vector<std::string> results = answers_for(path);
        ASSERT_EQ(results.size(), 2u) << path;
        EXPECT_NE(results[1].find("HIT/200"), std::string::npos) << path << ": " << results[1] << "\n"
                                                                 << proxy->configuration();
    }
}

// A machine stopped mid-volume keeps its partial file; its next run asks
// for the rest with Range and If-Range, which the proxy answers from the
// volume it fetched whole (206: the validator matched).
TEST_F(BehindACachingProxy, AStoppedDownloadResumesThroughTheCacheByteForByte) {
    start_proxy();
    // Volumes of 2 MiB: the program writes its partial file a MiB at a time.
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, 2 * 2097152 + 20000, "2m");
    ASSERT_EQ(archive.files.size(), 3u);
    const std::string z01 = suffixed({".z01"})[0];
    // Slow enough that the first volume takes four seconds; the machine is
    // stopped once the volume's partial file holds some of its bytes.
    server.set_body_rate(512 * 1024);
    RunOptions options;
    options.interrupt_when = [&](const std::string&) {
        if (!fs::exists(save.path() / (base + ".zip"))) return false;
        const std::vector<std::string> partial = partial_files(save.path());
        std::error_code ignored;
        return partial.size() == 1 && fs::file_size(save.path() / partial[0], ignored) > 0;
    };
    const RunResult stopped = run_through_proxy(save, options);
    ASSERT_TRUE(stopped.interrupted) << stopped.out << stopped.err;
    EXPECT_EQ(stopped.exit_status, 130) << stopped.err;
    ASSERT_EQ(partial_files(save.path()).size(), 1u) << without_progress(stopped.out);

    server.set_body_rate(0);
    const RunResult resumed = run_through_proxy(save);
    ASSERT_EQ(resumed.exit_status, 0) << resumed.out << resumed.err;
    expect_same_files(save, archive);
    EXPECT_TRUE(partial_files(save.path()).empty());
    EXPECT_TRUE(proxy->wait_for_answer([&](const ProxyAnswer& answer) {
        return answer.url == address(z01) && answer.result.ends_with("/206");
    })) << ::testing::PrintToString(answers_for(z01));
    // The origin never had to serve a range: the proxy fetched the volume whole.
    for (const auto& request : server.requests_seen())
        if (request.path == z01) EXPECT_EQ(request.range, "") << request.status;
}

// An answer that is no volume, kept by a proxy that caches errors and pages
// alike (negative_ttl): neither the machine that meets it first nor the
// one served it from the cache stores it under the volume's name.
struct CachedAnswerCase {
    const char* name;
    const char* volume;      // the suffix of the file whose answer the proxy keeps
    bool remove_from_server; // the server has no such file
    bool soft_not_found;     // the server answers a missing file with a page (200)
    bool unavailable;        // the server answers 503 for it
};

void PrintTo(const CachedAnswerCase& c, std::ostream* os) { *os << c.name; }

class BehindACachingProxyAnswers : public BehindACachingProxy,
                                   public ::testing::WithParamInterface<CachedAnswerCase> {};

TEST_P(BehindACachingProxyAnswers, AreNeverStoredUnderAVolumesName) {
    const CachedAnswerCase& c = GetParam();
    start_proxy("negative_ttl 1 hour\n");
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(3));
    ASSERT_EQ(archive.files.size(), 4u);
    const std::string name = base + c.volume;
    const std::string path = suffixed({c.volume})[0];
    if (c.remove_from_server) fs::remove(archive.folder / name);
    server.set_soft_not_found(c.soft_not_found);
    if (c.unavailable) server.add_fault(path, Fault::unavailable);

    TempDir other("kelvo-other-machine");
    for (const TempDir* folder : {&save, &other}) {
        const RunResult run = run_through_proxy(*folder);
        EXPECT_NE(run.exit_status, 0) << without_progress(run.out);
        EXPECT_NE(run.exit_status, 130);
        EXPECT_FALSE(fs::exists(folder->path() / name)) << without_progress(run.out);
        EXPECT_TRUE(partial_files(folder->path()).empty());
        // What it kept is the server's, byte for byte.
        for (const auto& kept : folder_entries(folder->path()))
            EXPECT_TRUE(same_file_contents(folder->path() / kept, archive.folder / kept)) << kept;
    }
    // The second machine had the answer from the cache.
    EXPECT_EQ(server.request_count(path), 1) << ::testing::PrintToString(answers_for(path));
}

INSTANTIATE_TEST_SUITE_P(
    Cached, BehindACachingProxyAnswers,
    ::testing::Values(CachedAnswerCase{"server_error_for_a_volume", ".z02", false, false, true},
                      CachedAnswerCase{"not_found_volume", ".z02", true, false, false},
                      CachedAnswerCase{"soft_404_page_for_a_volume", ".z02", true, true, false},
                      CachedAnswerCase{"soft_404_page_past_the_last_volume", ".z04", false, true, false},
                      CachedAnswerCase{"soft_404_page_for_the_zip", ".zip", true, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::testing
