// The word "verify" through the batch downloader, against a real patch
// server on 127.0.0.1 serving real split archives: the result line, one more
// fetch of a volume of this run that holds a damaged member, and the exit
// status.
#include "transfer/archive_verify.hpp"

#include <algorithm>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "addressing/addresses.hpp"
#include "http/http_downloader.hpp"
#include "platform/interrupt.hpp"
#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "transfer/walk_fixture.hpp"
#include "zip/zip_reader.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using namespace walk;

// A real archive on the server; returns its files, ".zip" first.
std::vector<std::string> serve_zip(const TempDir& root, const std::vector<ZipContent>& members,
                                   const std::vector<std::string>& options) {
    return make_zip(server_archive_folder(root.path(), live_main, span), base, members, options);
}

fs::path served(const TempDir& root, const std::string& suffix) {
    return server_archive_folder(root.path(), live_main, span) / (base + suffix);
}

// A small member, one that runs from ".z01" into ".z02" (64k volumes), and
// a text member that deflates (to more volumes when stored).
std::vector<ZipContent> members() {
    return {{"a.version", "230\n"}, {"data/blob.bin", random_bytes(100000, 5)}, {"data/text.txt", text_bytes(300000, 6)}};
}

std::vector<std::string> words(const TempDir& save, const std::string& verify_word = "verify") {
    return command(save, {verify_word});
}

// The console of a walk that fetches every file of the archive and ends at
// the volume after the last.
std::string walk_console(const std::string& host, const std::vector<std::string>& files) {
    std::string console = started;
    console += downloaded_text(host, url(".zip"));
    for (std::size_t n = 1; n < files.size(); ++n) console += downloaded_text(host, url(volume_suffix(n)));
    return console + finished_text;
}

// The walk's requests for these files: each of them, then the volume after the last.
std::vector<std::string> walk_requests(const std::vector<std::string>& files) {
    std::vector<std::string> requests{url(".zip")};
    for (std::size_t n = 1; n <= files.size(); ++n) requests.push_back(url(volume_suffix(n)));
    return requests;
}

std::string verified_text(const std::vector<std::string>& files) {
    return "Verified: " + std::to_string(files.size() - 1) + " volumes, 3 members, all intact\n";
}

void change_byte(const fs::path& file, std::size_t offset) {
    std::string bytes = read_file(file);
    bytes.at(offset) = static_cast<char>(bytes.at(offset) ^ 0x01);
    write_file(file, bytes);
}

struct IntactCase {
    const char* name;
    std::vector<std::string> options;
    std::string verify_word;
};

void PrintTo(const IntactCase& c, std::ostream* os) { *os << c.name; }

class VerifyIntact : public PatchFolderTestWithParam<IntactCase> {};

TEST_P(VerifyIntact, PrintsOneLineAndAsksForNothingMore) {
    const IntactCase& c = GetParam();
    const auto files = serve_zip(root, members(), c.options);
    ASSERT_GE(files.size(), 3u);  // ".zip" and at least two volumes

    const RunResult run = run_cli(server.host(), words(save, c.verify_word));

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(without_progress(run.out), walk_console(server.host(), files) + verified_text(files) + expected_usage);
    EXPECT_EQ(server.requests(), walk_requests(files));
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyIntact,
                         ::testing::Values(IntactCase{"deflated", {"-s", "64k"}, "verify"},
                                           IntactCase{"stored", {"-0", "-s", "64k"}, "VERIFY"},
                                           IntactCase{"zip64", {"-fz", "-s", "64k"}, "Verify"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A body without a length that the server cuts short looks complete to every
// client; only the check finds it. The member that runs from ".z01" into the
// short ".z02" is damaged, and so is the one that starts in ".z02": both
// volumes are of this run, and each comes once more. Over four connections
// the check beside the walk sees volumes complete out of order, and the
// fetch again goes through the walk's own.
struct ShortVolumeCase {
    const char* name;
    std::vector<std::string> leading_words;
    bool requests_in_order;  // one connection asks in the walk's order
};

void PrintTo(const ShortVolumeCase& c, std::ostream* os) { *os << c.name; }

class VerifyShortVolume : public PatchFolderTestWithParam<ShortVolumeCase> {};

TEST_P(VerifyShortVolume, IsCaughtAndFetchedAgain) {
    const ShortVolumeCase& c = GetParam();
    const auto files = serve_zip(root, members(), {"-s", "64k"});
    ASSERT_EQ(files.size(), 3u);
    // Without a validator the client cannot ask whether the body ended early.
    server.set_validators(Validators::none);
    server.add_fault(url(".z02"), Fault::short_body);
    auto run_words = words(save);
    run_words.insert(run_words.begin(), c.leading_words.begin(), c.leading_words.end());

    const RunResult run = run_cli(server.host(), run_words);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string again;
    for (const std::string suffix : {".z01", ".z02"}) {
        again += "\n" + base + suffix + " holds a damaged member; fetching it again.\n" +
                 downloaded_text(server.host(), url(suffix));
    }
    EXPECT_EQ(without_progress(run.out),
              walk_console(server.host(), files) + again + verified_text(files) + expected_usage);
    auto requests = walk_requests(files);
    for (const std::string suffix : {".z01", ".z02"}) requests.push_back(url(suffix));
    auto seen = server.requests();
    if (!c.requests_in_order) {
        std::sort(requests.begin(), requests.end());
        std::sort(seen.begin(), seen.end());
    }
    EXPECT_EQ(seen, requests);
    for (const auto& file : files) {
        EXPECT_TRUE(same_file_contents(save.path() / file, served(root, file.substr(base.size())))) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, VerifyShortVolume,
                         ::testing::Values(ShortVolumeCase{"one_connection", {}, true},
                                           ShortVolumeCase{"four_connections", {"jobs=4"}, false}),
                         [](const auto& info) { return std::string(info.param.name); });

using Verify = PatchFolderTest;

// A directory too long for one volume begins in a volume before the ".zip";
// the check reads it from there on.
TEST_F(Verify, ReadsADirectoryThatBeginsInAnEarlierVolume) {
    const auto files = serve_zip(root, kelvo::testing::members_with_a_long_directory(), {"-0", "-s", "64k"});
    ASSERT_GE(files.size(), 3u);

    const RunResult run = run_cli(server.host(), words(save));

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(without_progress(run.out),
              walk_console(server.host(), files) + "Verified: " + std::to_string(files.size() - 1) + " volumes, " +
                  std::to_string(kelvo::testing::members_with_a_long_directory().size()) +
                  " members, all intact\n" + expected_usage);
    EXPECT_EQ(server.requests(), walk_requests(files));
}

// A ".zip" whose end record reads but whose directory does not: the walk
// still fetches every volume (the check beside it has nothing to check),
// and the check after it names the fault.
TEST_F(Verify, ADirectoryThatDoesNotReadFailsOnceTheWalkHasEnded) {
    const auto files = serve_zip(root, members(), {"-s", "64k"});
    // More entries than the directory can hold, in both counts of the end
    // record (which ends the file: zip writes no comment).
    std::string zip = read_file(served(root, ".zip"));
    const std::size_t end_record = zip.size() - 22;
    ASSERT_EQ(zip.substr(end_record, 4), "PK\x05\x06");
    for (const std::size_t field : {end_record + 8, end_record + 10}) zip.replace(field, 2, "\xfe\xff");
    write_file(served(root, ".zip"), zip);

    const RunResult run = run_cli(server.host(), words(save));

    EXPECT_EQ(run.exit_status, 4) << run.err;
    EXPECT_EQ(without_progress(run.out), walk_console(server.host(), files) + "\nDownload failed: " + base +
                                             ".zip is no readable ZIP archive: the entry count is larger than the "
                                             "central directory can hold\n\n" + expected_usage);
    EXPECT_EQ(server.requests(), walk_requests(files));
}

// Without the word the structural check at the archive's end still finds
// the short volume (the member from ".z01" runs past its end), and it comes
// once more; nothing is inflated, so no "Verified:" line.
TEST_F(Verify, WithoutTheWordTheStructuralCheckFetchesTheShortVolumeAgain) {
    const auto files = serve_zip(root, members(), {"-s", "64k"});
    server.set_validators(Validators::none);  // so the client cannot confirm the short body's end
    server.add_fault(url(".z02"), Fault::short_body);

    std::vector<std::string> plain = words(save);
    plain.erase(plain.begin());
    const RunResult run = run_cli(server.host(), plain);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::string console = walk_console(server.host(), files);
    console.insert(console.size() - finished_text.size(),
                   "\n" + base + ".z02 is not volume 2 of this archive (its part ends before the next member's "
                   "local header (the part is cut short)); fetching it again.\n" +
                       downloaded_text(server.host(), url(".z02")));
    EXPECT_EQ(without_progress(run.out), console + expected_usage);
    auto requests = walk_requests(files);
    requests.push_back(url(".z02"));
    EXPECT_EQ(server.requests(), requests);
    for (const auto& file : files) {
        EXPECT_TRUE(same_file_contents(save.path() / file, served(root, file.substr(base.size())))) << file;
    }
}

struct DamageCase {
    const char* name;
    std::vector<std::string> present;    // in the save folder before the run, the damaged ".z01" among them
    std::vector<std::string> requested;  // the walk's requests and then the fetches again
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class VerifyDamaged : public PatchFolderTestWithParam<DamageCase> {};

// A changed byte inside the member that spans ".z01" and ".z02": the volumes
// of this run that hold it come once more, the server's copy is damaged
// too, and the run fails naming the member and both volumes.
TEST_P(VerifyDamaged, FailsNamingTheMemberAndItsVolumes) {
    const DamageCase& c = GetParam();
    ASSERT_EQ(serve_zip(root, members(), {"-s", "64k"}).size(), 3u);
    change_byte(served(root, ".z01"), 40000);
    for (const auto& suffix : c.present) fs::copy_file(served(root, suffix), save.path() / (base + suffix));

    const RunResult run = run_cli(server.host(), words(save));

    EXPECT_EQ(run.exit_status, 4) << run.err;
    const std::string failure = "\nDownload failed: 1 of 3 members damaged: data/blob.bin in " + base + ".z01 and " +
                                base + ".z02 (CRC-32 0x";
    EXPECT_NE(run.out.find(failure), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find("Verified:"), std::string::npos);
    EXPECT_EQ(server.requests(), urls(c.requested));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyDamaged,
    ::testing::Values(DamageCase{"both_volumes_fetched", {}, {".zip", ".z01", ".z02", ".z03", ".z01", ".z02"}},
                      // A volume that was there before is not this run's to fetch again.
                      DamageCase{"damaged_volume_already_there", {".zip", ".z01"}, {".z02", ".z03", ".z02"}},
                      DamageCase{"all_there", {".zip", ".z01", ".z02"}, {".z03"}}),
    [](const auto& info) { return std::string(info.param.name); });

// In a range the word counts for every version after it, as the other
// settings do, and not after the range's version= word.
struct RangeCase {
    const char* name;
    std::vector<std::string> words;  // after save=
    std::size_t verified;            // "Verified:" lines
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class VerifyRange : public PatchFolderTestWithParam<RangeCase> {};

TEST_P(VerifyRange, ChecksEachArchiveOfTheRange) {
    const RangeCase& c = GetParam();
    for (const std::string range_span : {"229to230", "230to231"}) {
        serve_split_archive(root.path(), live_main, range_span, 100000);
    }
    std::vector<std::string> run_words{"save=" + save.str()};
    run_words.insert(run_words.end(), c.words.begin(), c.words.end());

    const RunResult run = run_cli(server.host(), run_words);

    EXPECT_EQ(run.exit_status, 0) << run.err;
    std::size_t verified = 0;
    const std::string line = "\nVerified: 1 volumes, 2 members, all intact\n";
    for (auto at = run.out.find(line); at != std::string::npos; at = run.out.find(line, at + 1)) ++verified;
    EXPECT_EQ(verified, c.verified) << run.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VerifyRange,
    ::testing::Values(RangeCase{"before_the_range", {"live", "verify", "ft=main", "pv=xtoy", "version=230-231"}, 2},
                      RangeCase{"after_the_range", {"live", "ft=main", "pv=xtoy", "version=230-231", "verify"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// verify_archive in-process, over an archive in a folder: the status line
// and what a Ctrl+C does.
class VerifyInProcess : public ::testing::Test {
protected:
    std::string transcript;  // the console, and status updates as "<status:...>"
    transfer::Engine engine;
    transfer::FetchContext context{transfer::Console{[this](std::string_view text) { transcript += text; }},
                                   [this](const std::string& text) { transcript += "<status:" + text + ">"; },
                                   engine, addressing::Hosts{"127.0.0.1:1", "127.0.0.1:1"},
                                   [](std::chrono::milliseconds) {}};
    TempDir folder;

    void TearDown() override { platform::clear_interrupt(); }

    transfer::ArchiveOutcome verify(const std::set<std::uint64_t>& fetched) {
        const zip::ZipArchive archive = zip::read_zip_archive(folder.path() / "a.zip");
        const transfer::VerifyRequest request{
            archive,
            [&](std::uint64_t part) {
                return (folder.path() / (part == archive.last_part ? "a.zip" : "a" + volume_suffix(part + 1))).string();
            },
            fetched,
            [](std::uint64_t) -> transfer::ArchiveOutcome { throw std::logic_error("no fetch expected"); }};
        return transfer::verify_archive(context, request);
    }
};

TEST_F(VerifyInProcess, ADamagedArchiveIsADownloadFailureOnTheStatusLine) {
    make_zip(folder.path(), "a", members(), {"-s", "64k"});
    change_byte(folder.path() / "a.z01", 40000);
    EXPECT_EQ(verify({}), transfer::ArchiveOutcome::failed);
    EXPECT_EQ(transcript.substr(0, transcript.find("\nDownload failed: ")),
              "<status:Download failed!\nSee console.>");
    EXPECT_NE(transcript.find("data/blob.bin in a.z01 and a.z02 (CRC-32"), std::string::npos) << transcript;
}

// A method the check cannot read is no damage: the line names the member.
TEST_F(VerifyInProcess, AMemberOfAnotherMethodIsNotCheckable) {
    make_zip(folder.path(), "a", members(), {});
    // Method 12 in the first member's local header and directory entry.
    const zip::ZipArchive archive = zip::read_zip_archive(folder.path() / "a.zip");
    std::string bytes = read_file(folder.path() / "a.zip");
    bytes.at(archive.entries[0].local_header_offset + 8) = 12;
    bytes.at(archive.directory_offset + 10) = 12;
    write_file(folder.path() / "a.zip", bytes);

    EXPECT_EQ(verify({0}), transfer::ArchiveOutcome::complete);
    EXPECT_EQ(transcript, "Verified: 0 volumes, 3 members, 2 intact, 1 not checkable: a.version (compression method 12)\n");
}

TEST_F(VerifyInProcess, CtrlCStopsTheCheck) {
    make_zip(folder.path(), "a", members(), {"-s", "64k"});
    platform::request_interrupt();
    EXPECT_EQ(verify({0, 1, 2}), transfer::ArchiveOutcome::stopped);
    EXPECT_EQ(transcript, "\nYou stopped the download!\n");
    EXPECT_FALSE(platform::interrupt_requested());
}

// Waits, within a bound, until the check beside the walk has ended this many checks.
bool checks_end(const transfer::CheckBesideWalk& beside, std::size_t count) {
    for (int i = 0; i < 3000 && beside.checks_ended() < count; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return beside.checks_ended() == count;
}

// The check beside the walk of "a.zip" and its volumes, with its directory
// read as the walk reads it.
transfer::CheckBesideWalk check_beside(const TempDir& folder) {
    auto archive = std::make_shared<const zip::ZipArchive>(zip::read_zip_archive(folder.path() / "a.zip"));
    const std::uint64_t last = archive->last_part;
    return transfer::CheckBesideWalk(std::move(archive), [&folder, last](std::uint64_t part) {
        return (folder.path() / (part == last ? "a.zip" : "a" + volume_suffix(part + 1))).string();
    });
}

// Members are checked as the volumes they lie in arrive under their final
// names; a member whose volume has not arrived is left alone.
TEST(CheckBesideWalk, ChecksEachMemberOnceItsVolumesAreThere) {
    TempDir folder;
    const auto files = make_zip(folder.path(), "a", members(), {"-s", "64k"});
    ASSERT_EQ(files, (std::vector<std::string>{"a.zip", "a.z01", "a.z02"}));
    // Under a name of its own, as a volume that is still coming.
    fs::rename(folder.path() / "a.z02", folder.path() / "a.z02.coming");
    transfer::CheckBesideWalk beside = check_beside(folder);
    beside.part_is_there(2);  // the ".zip"
    beside.part_is_there(0);
    // "a.version" lies in ".z01" alone; the others need ".z02".
    ASSERT_TRUE(checks_end(beside, 1));
    fs::rename(folder.path() / "a.z02.coming", folder.path() / "a.z02");
    beside.part_is_there(1);
    ASSERT_TRUE(checks_end(beside, 3));
    const auto found = beside.finish();
    ASSERT_EQ(found.size(), 3u);
    for (const auto& check : found) {
        ASSERT_TRUE(check.has_value());
        EXPECT_EQ(check->state, zip::ZipMemberState::intact);
    }
}

// A member found damaged beside the walk is not kept: the check after the
// walk reads it again (and may fetch its volumes again first).
TEST(CheckBesideWalk, KeepsOnlyIntactMembers) {
    TempDir folder;
    make_zip(folder.path(), "a", members(), {"-s", "64k"});
    change_byte(folder.path() / "a.z01", 40000);
    transfer::CheckBesideWalk beside = check_beside(folder);
    for (const std::uint64_t part : {2, 0, 1}) beside.part_is_there(part);
    ASSERT_TRUE(checks_end(beside, 3));
    const auto found = beside.finish();
    ASSERT_EQ(found.size(), 3u);
    EXPECT_TRUE(found[0].has_value());
    EXPECT_FALSE(found[1].has_value());  // data/blob.bin, damaged
    EXPECT_TRUE(found[2].has_value());
}

}  // namespace
}  // namespace kelvo::testing
