// The member check over real archives that zip makes, whole and split,
// classic and ZIP64, and over parts damaged the ways a download can damage
// them; and the data reader's bounds over parts in memory.
#include "zip/zip_check.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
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

}  // namespace
