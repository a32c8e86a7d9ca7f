// Local limits through the batch downloader: a range of many small archives
// under a low descriptor limit completes, and a limit so low that no
// connection can be opened is told as a local failure, never as a lost
// connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

using namespace live_230;
namespace fs = std::filesystem;

constexpr int first_version = 230;

std::string span_of(int version) { return std::to_string(version - 1) + "to" + std::to_string(version); }

// Real split archives of `versions` versions from 230 on, each 4 volumes
// of 64k and its ".zip".
std::vector<ServedArchive> serve_range(const fs::path& root, int versions) {
    std::vector<ServedArchive> archives;
    for (int v = first_version; v < first_version + versions; ++v)
        archives.push_back(serve_split_archive(root, live_main, span_of(v), content_for_volumes(4), "64k",
                                               static_cast<std::uint64_t>(v)));
    return archives;
}

std::vector<std::string> range_words(const TempDir& save, int versions, const std::vector<std::string>& more = {}) {
    std::vector<std::string> words{"live", "ft=main", "pv=xtoy", "save=" + save.str()};
    words.insert(words.end(), more.begin(), more.end());
    words.push_back("version=" + std::to_string(first_version) + "-" + std::to_string(first_version + versions - 1));
    return words;
}

void expect_every_file_whole(const TempDir& save, const std::vector<ServedArchive>& archives) {
    for (const auto& archive : archives) {
        for (const auto& file : archive.files) {
            EXPECT_TRUE(same_file_contents(save.path() / file, archive.folder / file)) << file;
        }
    }
    EXPECT_TRUE(partial_files(save.path()).empty());
}

// The end of a long console, where a failure is told.
std::string tail_of(const std::string& console) { return console.substr(console.size() - std::min<std::size_t>(console.size(), 1500)); }

struct LimitCase {
    const char* name;
    std::vector<std::string> words;
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.name; }

class UnderADescriptorLimit : public PatchFolderTestWithParam<LimitCase> {};

// 60 versions of 5 files each: far more finished files than descriptors,
// while their syncs wait.
TEST_P(UnderADescriptorLimit, ARangeCompletesWithEveryFileWhole) {
    constexpr int versions = 60;
    const auto archives = serve_range(root.path(), versions);
    RunOptions options;
    options.open_file_limit = 32;

    const RunResult run = run_cli(server.host(), range_words(save, versions, GetParam().words), options);

    EXPECT_EQ(run.exit_status, 0) << run.err << without_progress(run.out);
    EXPECT_EQ(without_progress(run.out).find("Connection"), std::string::npos);
    EXPECT_NE(run.out.find(all_finished_text), std::string::npos);
    expect_every_file_whole(save, archives);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnderADescriptorLimit,
                         ::testing::Values(LimitCase{"one_connection", {}}, LimitCase{"four_connections", {"jobs=4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

#if defined(__SANITIZE_ADDRESS__)
constexpr bool built_with_sanitizers = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool built_with_sanitizers = true;
#else
constexpr bool built_with_sanitizers = false;
#endif
#else
constexpr bool built_with_sanitizers = false;
#endif

using NoDescriptorLeft = PatchFolderTest;

// So few descriptors that, once the program has started, no socket can be
// opened: a local failure, told as one, and nothing under a final name.
TEST_F(NoDescriptorLeft, TheRunFailsSayingSoNotAsALostConnection) {
    // The sanitizers' runtime tests memory through a pipe of its own, which
    // so low a limit refuses too: it then reports a fault that is not there.
    if (built_with_sanitizers) GTEST_SKIP() << "the sanitizers' runtime needs descriptors of its own";
    const auto archives = serve_range(root.path(), 1);
    RunOptions options;
    options.open_file_limit = 4;

    const RunResult run = run_cli(server.host(), range_words(save, 1), options);

    EXPECT_EQ(run.exit_status, 4) << run.err << run.out;
    const std::string console = without_progress(run.out);
    EXPECT_EQ(console.find("Connection lost"), std::string::npos) << console;
    EXPECT_EQ(console.find("No Connection"), std::string::npos) << console;
    EXPECT_NE(console.find("\nDownload failed: cannot open a socket: Too many open files\n"), std::string::npos)
        << console;
    EXPECT_TRUE(entries_but_kept_partials(save.path()).empty());
}

}  // namespace
}  // namespace kelvo::testing
