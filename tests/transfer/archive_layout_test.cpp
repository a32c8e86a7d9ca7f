// The structural check at an archive's end, through the batch downloader
// against the patch server on 127.0.0.1 with real `zip -s` archives: a page
// of a soft-404 server under a volume's name, another archive's volume of
// the same size, and such a volume left by an earlier run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "transfer/walk_fixture.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace walk;

std::string downloaded(const std::string& host, const std::vector<std::string>& suffixes) {
    std::string lines;
    for (const auto& suffix : suffixes) lines += downloaded_text(host, url(suffix));
    return lines;
}

std::vector<std::string> sorted(std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    return items;
}

// Stored members smaller than a volume, so that every 64k volume holds
// local headers; a seed gives other content of the same layout (names,
// sizes and places alike).
std::vector<ZipContent> members(std::uint64_t seed) {
    std::vector<ZipContent> contents{{"assets_kelvo_main.version", "230\n"}};
    for (int i = 0; i < 12; ++i) contents.push_back({"data/m" + std::to_string(i) + ".bin", random_bytes(20000, seed + i)});
    return contents;
}

// The archive on the server; its files, ".zip" first, then ".z01" ...
std::vector<std::string> serve(const TempDir& root) {
    return make_zip(server_archive_folder(root.path(), live_main, span), base, members(1), {"-0", "-s", "64k"});
}

// Another archive of the same layout in `folder`: its ".z02" has the size
// of the served one's.
fs::path other_volume_2(const TempDir& folder) {
    const auto files = make_zip(folder.path(), base, members(50), {"-0", "-s", "64k"});
    return folder.path() / files.at(2);
}

fs::path served(const TempDir& root, const std::string& suffix) {
    return server_archive_folder(root.path(), live_main, span) / (base + suffix);
}

// The save folder holds exactly these of the server's files, byte for byte.
void expect_exactly(const TempDir& save, const TempDir& root, const std::vector<std::string>& suffixes) {
    std::vector<std::string> names;
    for (const auto& suffix : suffixes) {
        names.push_back(base + suffix);
        EXPECT_TRUE(same_file_contents(save.path() / (base + suffix), served(root, suffix))) << suffix;
    }
    EXPECT_EQ(folder_entries(save.path()), sorted(names));
}

using ArchiveLayout = PatchFolderTest;

// The soft-404 server lacks ".z02" of 4 volumes and answers 200 with its
// page for every missing file: the walk stores the page, then fails at the
// volume past the last, and the check removes the page, which holds none
// of the data the directory places there. The next run, against a correct
// server, fetches ".z02" and ends complete.
TEST_F(ArchiveLayout, APageUnderAVolumesNameIsRemovedAndTheNextRunFetchesTheVolume) {
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(4));
    ASSERT_EQ(archive.files.size(), 5u);
    const std::string z02 = read_file(served(root, ".z02"));
    fs::remove(served(root, ".z02"));
    server.set_soft_not_found(true);

    const RunResult first = run_cli(server.host(), command(save));

    EXPECT_EQ(first.exit_status, 4) << first.err;
    EXPECT_EQ(without_progress(first.out),
              started + downloaded(server.host(), {".zip", ".z01", ".z02", ".z03", ".z04"}) +
                  "\nDownload failed: the server has more volumes than the archive's 4: it answered for volume 5 "
                  "with a file\n\n\n" +
                  base + ".z02 is not volume 2 of this archive (the member's data runs into the central directory); "
                         "it was removed, so that the next run fetches it again\n" +
                  expected_usage);
    expect_exactly(save, root, {".zip", ".z01", ".z03", ".z04"});

    write_file(served(root, ".z02"), z02);
    server.set_soft_not_found(false);
    server.clear_requests();

    const RunResult second = run_cli(server.host(), command(save));

    EXPECT_EQ(second.exit_status, 0) << second.err;
    EXPECT_EQ(without_progress(second.out),
              started + downloaded(server.host(), {".z02"}) + finished_text + expected_usage);
    EXPECT_EQ(server.requests(), urls({".z02", ".z05"}));
    expect_exactly(save, root, {".zip", ".z01", ".z02", ".z03", ".z04"});
}

// A server that serves another archive's ".z02" of the same size: its local
// headers record other CRC-32 values. It is fetched once more, and when it
// is still wrong the archive fails naming it, and it is removed. Over one
// connection and over four.
struct WrongVolumeCase {
    const char* name;
    std::vector<std::string> words;
};

void PrintTo(const WrongVolumeCase& c, std::ostream* os) { *os << c.name; }

class ArchiveLayoutWrongVolume : public PatchFolderTestWithParam<WrongVolumeCase> {};

TEST_P(ArchiveLayoutWrongVolume, IsFetchedOnceMoreThenFailsTheArchiveAndIsRemoved) {
    const WrongVolumeCase& c = GetParam();
    const auto files = serve(root);
    ASSERT_GE(files.size(), 4u);
    TempDir other("kelvo-other");
    const fs::path wrong = other_volume_2(other);
    ASSERT_EQ(fs::file_size(wrong), fs::file_size(served(root, ".z02")));
    // Removed first: overwrite_existing fails on some systems' libraries.
    fs::remove(served(root, ".z02"));
    fs::copy_file(wrong, served(root, ".z02"));

    const RunResult run = run_cli(server.host(), command(save, c.words));

    std::vector<std::string> suffixes{".zip"};
    for (std::size_t k = 1; k < files.size(); ++k) suffixes.push_back(volume_suffix(k));
    const std::string not_volume_2 =
        base + ".z02 is not volume 2 of this archive (the local header and the central directory record different "
               "CRC-32 values)";
    EXPECT_EQ(run.exit_status, 4) << run.err;
    EXPECT_EQ(without_progress(run.out),
              started + downloaded(server.host(), suffixes) + "\n" + not_volume_2 + "; fetching it again.\n" +
                  downloaded(server.host(), {".z02"}) + "\nDownload failed: " + not_volume_2 +
                  "; it was removed, so that the next run fetches it again\n\n" + expected_usage);
    std::vector<std::string> requests = urls(suffixes);
    requests.push_back(url(volume_suffix(files.size())));
    requests.push_back(url(".z02"));
    if (c.words.empty()) {
        EXPECT_EQ(server.requests(), requests);
    } else {
        EXPECT_EQ(sorted(server.requests()), sorted(requests));
    }
    std::vector<std::string> kept = suffixes;
    kept.erase(std::find(kept.begin(), kept.end(), ".z02"));
    for (const auto& suffix : kept) {
        EXPECT_TRUE(same_file_contents(save.path() / (base + suffix), served(root, suffix))) << suffix;
    }
    EXPECT_FALSE(fs::exists(save.path() / (base + ".z02")));
    EXPECT_EQ(entries_but_kept_partials(save.path()).size(), kept.size());
}

INSTANTIATE_TEST_SUITE_P(Walks, ArchiveLayoutWrongVolume,
                         ::testing::Values(WrongVolumeCase{"in_order", {}}, WrongVolumeCase{"jobs_4", {"jobs=4"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Another archive's ".z02" that an earlier run left in the save folder is
// skipped as there, then found by the check: the archive fails naming it,
// and it is left for the user to remove. Once removed, the next run fetches
// it and ends complete.
TEST_F(ArchiveLayout, AWrongVolumeFromAnEarlierRunIsReportedAndLeft) {
    const auto files = serve(root);
    TempDir other("kelvo-other");
    const fs::path wrong = other_volume_2(other);
    fs::copy_file(wrong, save.path() / (base + ".z02"));

    const RunResult run = run_cli(server.host(), command(save));

    std::vector<std::string> suffixes{".zip"};
    for (std::size_t k = 1; k < files.size(); ++k) suffixes.push_back(volume_suffix(k));
    std::vector<std::string> fetched = suffixes;
    fetched.erase(std::find(fetched.begin(), fetched.end(), ".z02"));
    EXPECT_EQ(run.exit_status, 4) << run.err;
    EXPECT_EQ(without_progress(run.out),
              started + downloaded(server.host(), fetched) + "\nDownload failed: " + base +
                  ".z02 is not volume 2 of this archive (the local header and the central directory record "
                  "different CRC-32 values); remove it to fetch it again\n\n" +
                  expected_usage);
    std::vector<std::string> requests = urls(fetched);
    requests.push_back(url(volume_suffix(files.size())));
    EXPECT_EQ(server.requests(), requests);
    EXPECT_TRUE(same_file_contents(save.path() / (base + ".z02"), wrong));

    fs::remove(save.path() / (base + ".z02"));
    server.clear_requests();
    const RunResult again = run_cli(server.host(), command(save));

    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(without_progress(again.out),
              started + downloaded(server.host(), {".z02"}) + finished_text + expected_usage);
    expect_exactly(save, root, suffixes);
}

// A ".zip" whose end records read but whose directory does not cannot
// vouch for its volumes: the archive fails, and the ".zip" this run fetched
// is removed.
TEST_F(ArchiveLayout, AZipWhoseDirectoryDoesNotReadFailsTheArchiveAndIsRemoved) {
    const auto files = serve(root);
    // More entries than the directory can hold, in both counts of the end
    // record (which ends the file: zip writes no comment).
    std::string zip = read_file(served(root, ".zip"));
    const std::size_t end_record = zip.size() - 22;
    ASSERT_EQ(zip.substr(end_record, 4), "PK\x05\x06");
    for (const std::size_t field : {end_record + 8, end_record + 10}) zip.replace(field, 2, "\xfe\xff");
    write_file(served(root, ".zip"), zip);

    const RunResult run = run_cli(server.host(), command(save));

    std::vector<std::string> suffixes{".zip"};
    for (std::size_t k = 1; k < files.size(); ++k) suffixes.push_back(volume_suffix(k));
    EXPECT_EQ(run.exit_status, 4) << run.err;
    EXPECT_EQ(without_progress(run.out),
              started + downloaded(server.host(), suffixes) + "\nDownload failed: " + base +
                  ".zip holds a central directory that cannot be read (the entry count is larger than the central "
                  "directory can hold); it was removed, so that the next run fetches it again\n\n" +
                  expected_usage);
    suffixes.erase(suffixes.begin());
    expect_exactly(save, root, suffixes);
}

}  // namespace
}  // namespace kelvo::testing
