// The member check over real archives that zip makes, whole and split,
// classic and ZIP64, and over parts damaged the ways a download can damage
// them; and the data reader's bounds over parts in memory.
#include "zip/zip_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "zip/zip_member_reader.hpp"
#include "zip/zip_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::zip;
using kelvo::testing::random_bytes;
using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::text_bytes;
using kelvo::testing::write_file;
using kelvo::testing::ZipContent;

// An archive in a folder: its parts in the directory's order (the volumes,
// then the ".zip") and its directory.
struct Archive {
    std::vector<fs::path> parts;
    ZipArchive directory;

    std::vector<ZipMemberCheck> check() const {
        const ZipParts files = zip_part_files(parts, zip_directory_start(directory));
        std::vector<ZipMemberCheck> checks;
        const auto ends = zip_member_ends(directory);
        for (std::size_t i = 0; i < ends.size(); ++i) {
            checks.push_back(check_zip_member(files, directory.entries[i], ends[i]));
        }
        return checks;
    }
    // Where a member's data starts, found by the reader in the intact parts.
    ZipPosition data_start(std::size_t member) const {
        return locate_member_data(zip_part_files(parts, zip_directory_start(directory)), directory.entries[member]).start;
    }
};

Archive make_archive(const fs::path& folder, const std::vector<ZipContent>& members,
                     const std::vector<std::string>& options) {
    const auto files = kelvo::testing::make_zip(folder, "a", members, options);
    Archive archive;
    for (std::size_t i = 1; i < files.size(); ++i) archive.parts.push_back(folder / files[i]);
    archive.parts.push_back(folder / files.front());
    archive.directory = read_zip_archive(archive.parts.back());
    return archive;
}

// A small member, a deflated text member and an incompressible one, large
// enough that both span volumes of 64k.
std::vector<ZipContent> members() {
    return {{"a.version", "230\n"},
            {"data/text.txt", text_bytes(1000000, 3)},
            {"data/blob.bin", random_bytes(150000, 4)},
            {"empty.txt", ""}};
}

void change_byte(const fs::path& file, std::uint64_t offset, char value) {
    std::string bytes = read_file(file);
    bytes.at(offset) = value;
    write_file(file, bytes);
}

void flip_byte(const fs::path& file, std::uint64_t offset) {
    change_byte(file, offset, static_cast<char>(read_file(file).at(offset) ^ 0x5a));
}

struct IntactCase {
    const char* name;
    std::vector<std::string> options;
    bool split;
};

void PrintTo(const IntactCase& c, std::ostream* os) { *os << c.name; }

class IntactArchive : public ::testing::TestWithParam<IntactCase> {};

TEST_P(IntactArchive, EveryMemberIsIntactAndItsVolumesAreNamed) {
    const IntactCase& c = GetParam();
    TempDir folder;
    const Archive archive = make_archive(folder.path(), members(), c.options);
    ASSERT_EQ(archive.parts.size() > 1, c.split);
    const auto checks = archive.check();
    ASSERT_EQ(checks.size(), 4u);
    for (std::size_t i = 0; i < checks.size(); ++i) {
        EXPECT_EQ(checks[i].state, ZipMemberState::intact) << archive.directory.entries[i].name << ": "
                                                           << checks[i].reason;
        EXPECT_EQ(checks[i].first_part, archive.directory.entries[i].disk);
    }
    // The text member and the blob are larger than a volume.
    EXPECT_EQ(checks[1].last_part > checks[1].first_part, c.split);
    EXPECT_EQ(checks[2].last_part > checks[2].first_part, c.split);
    EXPECT_LE(checks[3].last_part, archive.directory.last_part);
}

INSTANTIATE_TEST_SUITE_P(Cases, IntactArchive,
                         ::testing::Values(IntactCase{"whole_deflated", {}, false},
                                           IntactCase{"split_deflated", {"-s", "64k"}, true},
                                           IntactCase{"split_stored", {"-0", "-s", "64k"}, true},
                                           IntactCase{"zip64_split_deflated", {"-fz", "-s", "64k"}, true},
                                           IntactCase{"zip64_split_stored", {"-fz", "-0", "-s", "64k"}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

struct DamageCase {
    const char* name;
    std::vector<std::string> options;
    std::size_t member;  // the member damaged
    std::function<void(const Archive&)> damage;
    ZipMemberState state;
    std::string reason;  // a part of the reason
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

// A byte this far into a member's data, in whatever part it lies.
void flip_in_data(const Archive& archive, std::size_t member, std::uint64_t into) {
    ZipPosition at = archive.data_start(member);
    for (;; ++at.part, at.offset = 0) {
        const std::uint64_t size = fs::file_size(archive.parts.at(at.part));
        if (size - at.offset > into) break;
        into -= size - at.offset;
    }
    flip_byte(archive.parts[at.part], at.offset + into);
}

std::vector<DamageCase> damage_cases() {
    const std::vector<std::string> split{"-s", "64k"};
    const auto local_header_of = [](const Archive& archive, std::size_t member) {
        const ZipEntry& entry = archive.directory.entries[member];
        return std::make_pair(archive.parts[entry.disk], entry.local_header_offset);
    };
    return {
        {"deflated_byte_changed", split, 1, [](const Archive& a) { flip_in_data(a, 1, a.directory.entries[1].compressed_size / 2); },
         ZipMemberState::damaged, ""},
        {"stored_byte_changed", split, 2, [](const Archive& a) { flip_in_data(a, 2, 100000); },
         ZipMemberState::damaged, "CRC-32"},
        {"volume_cut_short", split, 1,
         [](const Archive& a) { fs::resize_file(a.parts[0], fs::file_size(a.parts[0]) / 2); },
         ZipMemberState::damaged, ""},
        // The blob's directory entry points into the text member's data (as
        // in an archive of overlapping members): the text member runs past
        // the place of the next local header.
        {"members_overlap", {}, 1,
         [](const Archive& a) {
             const std::uint64_t into_text = a.directory.entries[1].local_header_offset + 100;
             std::string bytes = read_file(a.parts.back());
             const std::string central_signature("PK\x01\x02", 4);
             std::size_t blob_entry = a.directory.directory_offset;
             for (int n = 0; n < 2; ++n) blob_entry = bytes.find(central_signature, blob_entry + 4);
             for (int i = 0; i < 4; ++i) bytes.at(blob_entry + 42 + i) = static_cast<char>((into_text >> (8 * i)) & 0xff);
             write_file(a.parts.back(), bytes);
         },
         ZipMemberState::damaged, "runs past the next member's local header"},
        {"volume_missing", split, 2, [](const Archive& a) { fs::remove(a.parts.at(a.data_start(2).part + 1)); },
         ZipMemberState::damaged, "the file is missing"},
        {"local_header_overwritten", split, 2,
         [local_header_of](const Archive& a) {
             const auto [file, offset] = local_header_of(a, 2);
             change_byte(file, offset, 'X');
         },
         ZipMemberState::damaged, "no local header"},
        {"local_name_changed", split, 0,
         [local_header_of](const Archive& a) {
             const auto [file, offset] = local_header_of(a, 0);
             change_byte(file, offset + 30, 'b');
         },
         ZipMemberState::damaged, "names another file"},
        {"unknown_method", {}, 0,
         [local_header_of](const Archive& a) {
             // Method 12 in the local header and in the member's directory entry.
             const auto [file, offset] = local_header_of(a, 0);
             change_byte(file, offset + 8, 12);
             change_byte(a.parts.back(), a.directory.directory_offset + 10, 12);
         },
         ZipMemberState::not_checkable, "compression method 12"},
        {"encrypted", {"-P", "secret"}, 1, [](const Archive&) {}, ZipMemberState::not_checkable, "encrypted"},
    };
}

class DamagedArchive : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchive, TheMemberIsFoundDamagedOrNotCheckable) {
    const DamageCase& c = GetParam();
    TempDir folder;
    const Archive archive = make_archive(folder.path(), members(), c.options);
    c.damage(archive);
    Archive reread = archive;
    reread.directory = read_zip_archive(archive.parts.back());
    const auto checks = reread.check();
    const ZipMemberCheck& check = checks.at(c.member);
    EXPECT_EQ(check.state, c.state) << check.reason;
    EXPECT_NE(check.reason.find(c.reason), std::string::npos) << check.reason;
    EXPECT_FALSE(check.reason.empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, DamagedArchive, ::testing::ValuesIn(damage_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// A changed byte in a member that spans two volumes names both.
TEST(ZipCheck, DamageInAMemberAcrossAVolumeEndNamesBothVolumes) {
    TempDir folder;
    const Archive archive = make_archive(folder.path(), members(), {"-0", "-s", "64k"});
    const ZipPosition start = archive.data_start(2);
    flip_in_data(archive, 2, 10);
    const ZipMemberCheck check = archive.check().at(2);
    EXPECT_EQ(check.state, ZipMemberState::damaged);
    EXPECT_EQ(check.first_part, archive.directory.entries[2].disk);
    EXPECT_EQ(check.first_part, start.part);
    // 150000 bytes from some offset of a 64k volume end two or three volumes on.
    EXPECT_GE(check.last_part, start.part + 2);
}

// Parts in memory: the reader goes on across part ends and stops at the
// directory's start in the last part.
struct MemoryParts {
    std::vector<std::string> bytes;
    ZipParts parts;

    MemoryParts(std::vector<std::string> contents, std::uint64_t data_limit) : bytes(std::move(contents)) {
        for (const auto& part : bytes) {
            parts.sizes.push_back(part.size());
            parts.unreadable.emplace_back();
        }
        parts.data_end = ZipPosition{bytes.size() - 1, data_limit};
        parts.read = [this](std::uint64_t part, std::uint64_t offset, std::span<char> out) {
            bytes.at(part).copy(out.data(), out.size(), offset);
        };
    }
};

std::string read_all(const ZipParts& parts, ZipMemberData data, std::uint64_t& last_part) {
    ZipDataReader reader(parts, data);
    std::string got;
    char buffer[3];
    while (const std::size_t n = reader.read(buffer)) got.append(buffer, n);
    last_part = reader.part();
    return got;
}

TEST(ZipDataReader, ReadsAcrossPartEndsAndStopsAtTheDirectory) {
    const MemoryParts memory({"..abcd", "efg", "", "hiDIR"}, 2);
    std::uint64_t last = 0;
    EXPECT_EQ(read_all(memory.parts, {{0, 2}, 9}, last), "abcdefghi");
    EXPECT_EQ(last, 3u);
    EXPECT_EQ(read_all(memory.parts, {{0, 6}, 3}, last), "efg");  // from a part's end
    EXPECT_EQ(last, 1u);
    const auto error_of = [&](ZipMemberData data) {
        try {
            read_all(memory.parts, data, last);
        } catch (const ZipError& error) {
            return std::string(error.what());
        }
        return std::string("(no ZipError)");
    };
    EXPECT_EQ(error_of({{0, 2}, 10}), "the member's data runs into the central directory");
    EXPECT_EQ(error_of({{4, 0}, 1}), "the member's data runs past the end of the last part");
    // Where the next member starts, this one's bytes end.
    EXPECT_EQ(read_all(memory.parts, {{0, 2}, 5, false, {1, 1}}, last), "abcde");
    EXPECT_EQ(error_of({{0, 2}, 6, false, {1, 1}}), "the member's data runs past the next member's local header");
    EXPECT_EQ(error_of({{0, 2}, 8, false, {1, 1}}), "the member's data runs past the next member's local header");
    // A part shorter than the place of the next member is cut short.
    EXPECT_EQ(error_of({{0, 2}, 8, false, {1, 5}}),
              "its part ends before the next member's local header (the part is cut short)");

    MemoryParts missing({"abc", "", "def"}, 3);
    missing.parts.unreadable[1] = "the file is missing";
    EXPECT_EQ(read_all(missing.parts, {{0, 0}, 3}, last), "abc");
    try {
        read_all(missing.parts, {{0, 0}, 4}, last);
        ADD_FAILURE() << "read into a missing part";
    } catch (const ZipError& error) {
        EXPECT_STREQ(error.what(), "the file is missing");
    }
}

// ---------------------------------------------------------------------------
// The structural check over parts in memory: a real split archive (64k
// volumes, members smaller than a volume, so that every volume holds local
// headers, and one that runs across several), changed the ways a server can
// get a volume wrong.

// Stored members: twelve of 20000 bytes, then one of 150000 that spans volumes.
std::vector<ZipContent> layout_members(std::uint64_t seed) {
    std::vector<ZipContent> members;
    for (int i = 0; i < 12; ++i) members.push_back({"m" + std::to_string(i) + ".bin", random_bytes(20000, seed + i)});
    members.push_back({"big.bin", random_bytes(150000, seed + 100)});
    return members;
}

// An archive's parts in memory, in the directory's order (volumes, then the
// ".zip"), and its directory.
struct LayoutArchive {
    std::vector<std::string> parts;
    ZipArchive directory;
};

LayoutArchive layout_archive(const fs::path& folder, std::uint64_t seed, const std::vector<std::string>& options) {
    const auto files = kelvo::testing::make_zip(folder, "a" + std::to_string(seed), layout_members(seed), options);
    LayoutArchive archive;
    for (std::size_t i = 1; i < files.size(); ++i) archive.parts.push_back(read_file(folder / files[i]));
    archive.parts.push_back(read_file(folder / files.front()));
    archive.directory = read_zip_archive_from_bytes(archive.parts.back());
    return archive;
}

// The part that holds the local header of the member of this name.
std::uint64_t part_of(const LayoutArchive& archive, const std::string& name) {
    return find_zip_entry(archive.directory.entries, name)->disk;
}

struct LayoutCase {
    const char* name;
    std::vector<std::string> options;
    // Changes the parts of `archive`; `other` is an archive of the same
    // layout with other content. Returns the parts expected at fault, in the
    // order of the faults, and the start of the first fault's reason.
    std::function<std::pair<std::vector<std::vector<std::uint64_t>>, std::string>(
        LayoutArchive& archive, const LayoutArchive& other, std::vector<std::string>& unreadable)>
        change;
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

using Faults = std::pair<std::vector<std::vector<std::uint64_t>>, std::string>;

std::vector<LayoutCase> layout_cases() {
    const std::vector<std::string> stored{"-0", "-s", "64k"};
    return {
        {"intact", stored, [](LayoutArchive&, const LayoutArchive&, std::vector<std::string>&) { return Faults{}; }},
        {"intact_zip64", {"-0", "-fz", "-s", "64k"},
         [](LayoutArchive&, const LayoutArchive&, std::vector<std::string>&) { return Faults{}; }},
        {"intact_deflated", {"-s", "64k"},
         [](LayoutArchive&, const LayoutArchive&, std::vector<std::string>&) { return Faults{}; }},
        // A soft-404 page under the name of a volume that holds only the
        // middle of the big member: its data no longer fits.
        {"page_for_a_volume_of_data", stored,
         [](LayoutArchive& a, const LayoutArchive&, std::vector<std::string>&) {
             const std::uint64_t middle = part_of(a, "big.bin") + 1;
             a.parts.at(middle) = std::string(128, '<');
             return Faults{{{middle}}, "the member's data runs into the central directory"};
         }},
        // Another archive's volume of the same size: its local headers
        // record other CRC-32 values, at the same places.
        {"other_archives_volume", stored,
         [](LayoutArchive& a, const LayoutArchive& other, std::vector<std::string>&) {
             a.parts.at(1) = other.parts.at(1);
             std::vector<std::vector<std::uint64_t>> blamed;
             for (const auto& entry : a.directory.entries) {
                 if (entry.disk == 1) blamed.push_back({1});
             }
             return Faults{blamed, "the local header and the central directory record different CRC-32 values"};
         }},
        {"volume_cut_short", stored,
         [](LayoutArchive& a, const LayoutArchive&, std::vector<std::string>&) {
             a.parts.at(0).resize(30000);
             // m1's data runs past the cut; the members after it in the
             // volume have no header where the directory places them.
             std::vector<std::vector<std::uint64_t>> blamed;
             for (const auto& entry : a.directory.entries) {
                 const bool past_cut = entry.local_header_offset + 30 + entry.name.size() + 20000 > 30000;
                 if (entry.disk == 0 && past_cut) blamed.push_back({0});
             }
             return Faults{blamed, "its part ends before the next member's local header"};
         }},
        {"local_header_overwritten", stored,
         [](LayoutArchive& a, const LayoutArchive&, std::vector<std::string>&) {
             const ZipEntry& entry = *find_zip_entry(a.directory.entries, "m5.bin");
             a.parts.at(entry.disk).at(entry.local_header_offset) = 'X';
             return Faults{{{entry.disk}}, "no local header where the central directory places the member"};
         }},
        {"local_name_changed", stored,
         [](LayoutArchive& a, const LayoutArchive&, std::vector<std::string>&) {
             const ZipEntry& entry = *find_zip_entry(a.directory.entries, "m7.bin");
             a.parts.at(entry.disk).at(entry.local_header_offset + 31) = '9';
             return Faults{{{entry.disk}}, "the local header names another file"};
         }},
        // A part that is not there is not judged, nor the members in it;
        // the others are.
        {"volume_missing", stored,
         [](LayoutArchive& a, const LayoutArchive& other, std::vector<std::string>& unreadable) {
             unreadable.at(1) = "the file is missing";
             a.parts.at(0) = other.parts.at(0);
             std::vector<std::vector<std::uint64_t>> blamed;
             for (const auto& entry : a.directory.entries) {
                 if (entry.disk == 0 && zip_member_ends(a.directory)[&entry - a.directory.entries.data()].part == 0) {
                     blamed.push_back({0});
                 }
             }
             return Faults{blamed, "the local header and the central directory record different CRC-32 values"};
         }},
        // A data descriptor follows the data where the flag says so: with
        // the flag set and none there, the data and its descriptor do not
        // fit before the next local header.
        {"descriptor_without_room", stored,
         [](LayoutArchive& a, const LayoutArchive&, std::vector<std::string>&) {
             ZipEntry& entry = a.directory.entries.at(0);
             entry.flags |= 0x0008;
             a.parts.at(entry.disk).at(entry.local_header_offset + 6) |= 0x08;
             return Faults{{{entry.disk}}, "the member's data runs past the next member's local header"};
         }},
        {"member_in_a_part_after_the_last", stored,
         [](LayoutArchive& a, const LayoutArchive&, std::vector<std::string>&) {
             // The directory is the last part's: it is at fault.
             a.directory.entries.at(2).disk = 40;
             return Faults{{{a.parts.size() - 1}}, "the member starts in a part after the last one"};
         }},
    };
}

class ZipLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ZipLayout, FindsThePartsAtFault) {
    const LayoutCase& c = GetParam();
    TempDir folder;
    LayoutArchive archive = layout_archive(folder.path(), 1, c.options);
    const LayoutArchive other = layout_archive(folder.path(), 7, c.options);
    ASSERT_EQ(archive.parts.size(), other.parts.size());
    ASSERT_GE(archive.parts.size(), 5u);
    std::vector<std::string> unreadable(archive.parts.size());
    const auto [expected, reason] = c.change(archive, other, unreadable);

    MemoryParts memory(archive.parts, archive.directory.directory_offset);
    memory.parts.unreadable = unreadable;
    for (std::size_t k = 0; k < unreadable.size(); ++k) {
        if (!unreadable[k].empty()) memory.parts.sizes[k] = 0;
    }
    const std::vector<ZipLayoutFault> faults = check_zip_layout(memory.parts, archive.directory);

    std::vector<std::vector<std::uint64_t>> blamed;
    for (const auto& fault : faults) blamed.push_back(fault.parts);
    EXPECT_EQ(blamed, expected);
    // In runs of the archive's order, as on several threads, the same faults.
    const std::vector<std::size_t> order = zip_layout_order(archive.directory);
    const auto ends = zip_member_ends(archive.directory);
    std::vector<std::vector<std::uint64_t>> in_runs;
    for (std::size_t first = 0; first < order.size(); first += 5) {
        const auto run = std::span(order).subspan(first, std::min<std::size_t>(5, order.size() - first));
        for (const auto& fault : check_zip_layout(memory.parts, archive.directory, run, ends)) in_runs.push_back(fault.parts);
    }
    EXPECT_EQ(in_runs, expected);
    if (!faults.empty()) {
        EXPECT_EQ(faults.front().reason.substr(0, reason.size()), reason);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipLayout, ::testing::ValuesIn(layout_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// What the structural check passes and only the full check finds: a changed
// byte inside a member's data.
TEST(ZipLayout, LeavesTheDataItselfToTheFullCheck) {
    TempDir folder;
    LayoutArchive archive = layout_archive(folder.path(), 1, {"-0", "-s", "64k"});
    const ZipEntry& big = *find_zip_entry(archive.directory.entries, "big.bin");
    archive.parts.at(big.disk + 1).at(1000) ^= 0x20;
    MemoryParts memory(archive.parts, archive.directory.directory_offset);
    EXPECT_TRUE(check_zip_layout(memory.parts, archive.directory).empty());
    const auto ends = zip_member_ends(archive.directory);
    const std::size_t index = static_cast<std::size_t>(&big - archive.directory.entries.data());
    EXPECT_EQ(check_zip_member(memory.parts, big, ends[index]).state, ZipMemberState::damaged);
}

// A part that cannot be read is a failure of the machine, not a fault of
// the archive: it passes on, and no part is blamed for it.
TEST(ZipLayout, PassesOnAPartThatCannotBeRead) {
    TempDir folder;
    const LayoutArchive archive = layout_archive(folder.path(), 1, {"-0", "-s", "64k"});
    MemoryParts memory(archive.parts, archive.directory.directory_offset);
    memory.parts.read = [](std::uint64_t, std::uint64_t, std::span<char>) {
        throw ZipReadError("a.z01", "Too many open files");
    };
    EXPECT_THROW(check_zip_layout(memory.parts, archive.directory), ZipReadError);
}

// The parts of one reader: a part whose commit waits is read from its
// partial file, and from its name once it has taken it (even between two
// reads); one that is in neither place is unreadable.
TEST(ZipPartFilesOneReader, ReadsAPartFromItsPartialFileUntilItIsNamed) {
    TempDir folder;
    const fs::path named = folder.path() / "a.z01", waiting = folder.path() / "a.z02",
                   partial = folder.path() / ".partial-a.z02", missing = folder.path() / "a.zip";
    write_file(named, "0123456789");
    write_file(partial, random_bytes(10000, 3));
    const std::vector<ZipPartFile> files{{named}, {waiting, partial}, {missing, folder.path() / ".partial-a.zip"}};
    const ZipParts parts = zip_part_files_one_reader(files, {2, 0});
    EXPECT_EQ(parts.sizes, (std::vector<std::uint64_t>{10, 10000, 0}));
    EXPECT_EQ(parts.unreadable, (std::vector<std::string>{"", "", "the file is missing"}));
    const auto read = [](const ZipParts& p, std::uint64_t part, std::uint64_t offset, std::size_t n) {
        std::string out(n, '\0');
        p.read(part, offset, out);
        return out;
    };
    EXPECT_EQ(read(parts, 0, 3, 4), "3456");
    EXPECT_EQ(read(parts, 1, 9000, 1000), random_bytes(10000, 3).substr(9000));
    fs::rename(partial, waiting);  // its commit ends
    EXPECT_EQ(read(parts, 1, 5000, 10), random_bytes(10000, 3).substr(5000, 10));
    const ZipParts other = zip_part_files_another_reader(files, parts);
    EXPECT_EQ(other.sizes, parts.sizes);
    EXPECT_EQ(read(other, 1, 0, 8), random_bytes(10000, 3).substr(0, 8));
    fs::remove(named);
    EXPECT_THROW(read(other, 0, 0, 1), ZipReadError);
}

// The data reader's skip passes over what read() would read, with its checks.
TEST(ZipDataReader, SkipsAcrossPartEndsWithTheChecksOfARead) {
    const MemoryParts memory({"..abcd", "efg", "", "hiDIR"}, 2);
    ZipDataReader reader(memory.parts, {{0, 2}, 9});
    EXPECT_EQ(reader.skip(5), 5u);
    EXPECT_EQ(reader.position(), (ZipPosition{1, 1}));
    EXPECT_EQ(reader.skip(100), 4u);
    EXPECT_EQ(reader.position(), (ZipPosition{3, 2}));
    EXPECT_EQ(reader.skip(1), 0u);
    ZipDataReader too_long(memory.parts, {{0, 2}, 10});
    EXPECT_THROW(too_long.skip(10), ZipError);
}

}  // namespace
