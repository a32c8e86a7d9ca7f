// The network settings through the real binary: hosts given with a scheme
// and a path prefix, https checked against a CA that the test makes, host
// values that cannot be used, and the proxy variables that libcurl honours.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "addressing/addresses.hpp"
#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/forward_proxy.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "support/test_certificates.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using namespace live_230;

bool all_start_with(const std::vector<std::string>& paths, const std::string& prefix) {
    return !paths.empty() &&
           std::all_of(paths.begin(), paths.end(), [&prefix](const std::string& p) { return p.rfind(prefix, 0) == 0; });
}

class HttpsHost : public ::testing::Test {
protected:
    TempDir keys_{"kelvo-keys"};
    TempDir root_{"kelvo-root"};
    TempDir save_{"kelvo-save"};
    TestCertificates certificates_ = make_test_certificates(keys_.path());
    // The files lie under a prefix, as on a mirror that keeps them in a folder of its own.
    ServedArchive archive_ = serve_split_archive(root_.path() / "mirror", live_main, span, 150000);
    PatchServer server_{root_.path(), certificates_.server};
};

TEST_F(HttpsHost, DownloadsUnderThePrefixTrustingTheNamedCaFile) {
    RunOptions options;
    options.environment = {{"KELVO_PATCH_CA_FILE", certificates_.ca.string()}};
    // The scheme in capitals and a "/" at the end: neither shows in the addresses.
    const std::string host = "HTTPS://" + server_.host() + "/mirror/";
    const RunResult run = run_cli(host, command(save_), options);

    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    ASSERT_GE(archive_.files.size(), 3u);
    for (const auto& name : archive_.files) {
        EXPECT_TRUE(same_file_contents(save_.path() / name, archive_.folder / name)) << name;
        const std::string url_path = "/mirror" + archive_url_path(live_main, span, fs::path(name).extension().string());
        EXPECT_NE(run.out.find("\nDownloaded: https://" + server_.host() + url_path + "\n"), std::string::npos)
            << url_path << "\n" << without_progress(run.out);
    }
    EXPECT_TRUE(all_start_with(server_.requests(), "/mirror/patch/"));
}

// A certificate that is not trusted ends the download as a failure (status
// 4) at once: asking again would give the same answer, so it must not read
// as a lost connection, which the walk tries again without end.
struct UntrustedCase {
    const char* name;
    bool other_ca;       // trust a CA that did not sign the server's certificate
    bool missing_file;   // name a CA file that is not there
    const char* reason;  // in the failure line
    bool by_name = false;  // trust the right CA, but ask for "localhost", a name the certificate is not for
};

class HttpsHostUntrusted : public HttpsHost, public ::testing::WithParamInterface<UntrustedCase> {};

TEST_P(HttpsHostUntrusted, IsADownloadFailureThatNamesTheCertificateProblem) {
    const UntrustedCase& c = GetParam();
    TempDir other_keys("kelvo-keys");
    RunOptions options;
    options.unset_environment = {"KELVO_PATCH_CA_FILE"};
    if (c.other_ca) {
        options.environment = {{"KELVO_PATCH_CA_FILE", make_test_certificates(other_keys.path()).ca.string()}};
    } else if (c.missing_file) {
        options.environment = {{"KELVO_PATCH_CA_FILE", (other_keys.path() / "absent.pem").string()}};
    } else if (c.by_name) {
        options.environment = {{"KELVO_PATCH_CA_FILE", certificates_.ca.string()}};
    }
    options.timeout = std::chrono::seconds(30);
    const std::string host = c.by_name ? "localhost:" + std::to_string(server_.port()) : server_.host();
    const RunResult run = run_cli("https://" + host + "/mirror", command(save_), options);

    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.exit_status, 4) << run.out << run.err;
    const std::string console = without_progress(run.out);
    EXPECT_NE(console.find(std::string("\nDownload failed: ") + c.reason), std::string::npos) << console;
    EXPECT_EQ(console.find(lost_text), std::string::npos) << console;
    EXPECT_EQ(console.find(no_connection_text), std::string::npos) << console;
    EXPECT_TRUE(folder_entries(save_.path()).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Ca, HttpsHostUntrusted,
    ::testing::Values(UntrustedCase{"system_certificates", false, false, "the server's certificate was not accepted"},
                      UntrustedCase{"another_ca", true, false, "the server's certificate was not accepted"},
                      UntrustedCase{"missing_ca_file", false, true, "the certificates to trust could not be read"},
                      UntrustedCase{"another_name", false, false,
                                    "the server's certificate was not accepted: it was not made for the server's name",
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// A host value that cannot be used ends the run with one line naming the
// variable and what is wrong, before any request. Which values cannot be
// used, and the words of the error, are tested in-process (addresses_test);
// here the program's report of one for each variable.
struct MalformedCase {
    const char* name;
    const char* variable;
    std::string value;  // "{host}" stands for the server's host:port
    const char* reason;
};

class MalformedHost : public PatchFolderTestWithParam<MalformedCase> {};

TEST_P(MalformedHost, EndsTheRunWithOneLineAndNoRequest) {
    const MalformedCase& c = GetParam();
    serve_split_archive(root.path(), live_main, span, 1000);
    std::string value = c.value;
    if (const auto at = value.find("{host}"); at != std::string::npos) value.replace(at, 6, server.host());
    RunOptions options;
    options.environment = {{"KELVO_PATCH_HOST", server.host()}, {"KELVO_MANIFEST_HOST", server.host()}};
    options.environment.emplace_back(c.variable, value);
    const RunResult run = run_kelvo_patch(command(save), options);

    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.rfind(std::string("kelvo-patch: error: ") + c.variable + " is not a usable host: ", 0), 0u)
        << run.err;
    EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.find("secret"), std::string::npos) << "a password is not repeated: " << run.err;
    EXPECT_TRUE(server.requests().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Values, MalformedHost,
    ::testing::Values(
        // The password is not repeated on the error stream either.
        MalformedCase{"user_and_password", "KELVO_PATCH_HOST", "https://me:secret@{host}/", "user name or password"},
        // Checked though the batch downloader asks nothing of the manifest host.
        MalformedCase{"manifest_host", "KELVO_MANIFEST_HOST", "gopher://{host}", "the scheme \"gopher\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MalformedHostInTheWindowMode, EndsTheStartWithOneLineBeforeAnyWindow) {
    DataFolder working("kelvo-working");
    RunOptions options;
    options.working_folder = working.path();
    // No display either: the host is told first.
    options.unset_environment = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    options.environment = {{"KELVO_PATCH_HOST", "ftp://127.0.0.1/"}};
    const RunResult run = run_kelvo_patch({}, options);
    EXPECT_EQ(run.exit_status, 1);
    EXPECT_EQ(run.out, "KELVO Patch Downloader\n\n");
    EXPECT_EQ(run.err.rfind("kelvo-patch: error: KELVO_PATCH_HOST is not a usable host: ", 0), 0u) << run.err;
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
}

// libcurl takes its proxy from http_proxy (lower case only, for http),
// https_proxy and no_proxy; the batch downloader sets none of its own.
struct ProxyCase {
    const char* name;
    const char* no_proxy;  // nullptr: unset
    bool through_proxy;
};

class ProxyVariables : public PatchFolderTestWithParam<ProxyCase> {};

TEST_P(ProxyVariables, SendTheRequestsThroughTheProxyUnlessNoProxyNamesTheHost) {
    const ProxyCase& c = GetParam();
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, 150000);
    ForwardProxy proxy;
    RunOptions options;
    options.unset_environment = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                                 "no_proxy", "NO_PROXY"};
    options.environment = {{"http_proxy", proxy.address()}};
    if (c.no_proxy != nullptr) options.environment.emplace_back("no_proxy", c.no_proxy);
    const RunResult run = run_cli(server.host(), command(save), options);

    EXPECT_EQ(run.exit_status, 0) << run.out << run.err;
    for (const auto& name : archive.files)
        EXPECT_TRUE(same_file_contents(save.path() / name, archive.folder / name)) << name;
    // The console names the server's addresses either way.
    EXPECT_NE(run.out.find(downloaded_text(server.host(), archive_url_path(live_main, span, ".zip"))),
              std::string::npos)
        << without_progress(run.out);
    const std::vector<std::string> targets = proxy.targets();
    if (c.through_proxy) {
        // One absolute-form request a file, and the walk's last ask (not found).
        EXPECT_EQ(targets.size(), archive.files.size() + 1);
        EXPECT_TRUE(all_start_with(targets, "http://" + server.host() + "/patch/")) << targets.front();
    } else {
        EXPECT_TRUE(targets.empty());
    }
    EXPECT_EQ(server.requests().size(), archive.files.size() + 1);
}

INSTANTIATE_TEST_SUITE_P(Proxy, ProxyVariables,
                         ::testing::Values(ProxyCase{"http_proxy", nullptr, true},
                                           ProxyCase{"no_proxy_names_the_host", "127.0.0.1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::testing
