/*
 * Checks how a ZIP file's central directory is read, on two kinds of input. Archives made by the
 * zip program show that names, sizes, dates, part numbers and offsets come out as recorded, with
 * volumes and with ZIP64. Archives put together in memory reach field values and damage that zip
 * would not write: Header records go through encode() into build(), which also returns where each
 * record begins, so that put() can then overwrite single fields. Failures are compared by the text
 * of the ZipError, caught by zip_error_of(). The two BadArchive tests run over one table of
 * damaged files, first for the directory and then for the part count.
 */
#include "zip/zip_reader.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "storage/file_problems.hpp"
#include "support/fixtures.hpp"
#include "support/run_program.hpp"
#include "zip/zip_member_reader.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::zip;
using kelvo::testing::random_bytes;
using kelvo::testing::read_file;
using kelvo::testing::TempDir;
using kelvo::testing::write_file;

// A classic field holding all ones says that its real value stands in the ZIP64 records. build()
// and the tests write these two values to ask for that.
constexpr std::uint32_t sat32 = 0xffffffff;
constexpr std::uint16_t sat16 = 0xffff;

// Compares every field through tuples of references, so nothing is copied. A field left out here
// would let two differing entries pass as the same in all the tests that compare directories.
bool same_entry(const ZipEntry& a, const ZipEntry& b) {
    return std::tie(a.name, a.dos_time, a.dos_date, a.compressed_size, a.uncompressed_size, a.local_header_offset,
                    a.disk) == std::tie(b.name, b.dos_time, b.dos_date, b.compressed_size, b.uncompressed_size,
                                        b.local_header_offset, b.disk);
}

bool same_entries(const std::vector<ZipEntry>& a, const std::vector<ZipEntry>& b) {
    // The form of std::equal with both ends also compares the lengths, so a directory that is only
    // the beginning of the other counts as different.
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), same_entry);
}

// Runs the action and returns the text of its ZipError. Other exceptions pass through and fail the
// test. Without an error a marker text comes back, which matches no expected reason, yet is equal
// for two actions that both succeed; TheLastPartFailsOnlyWhereThePartCountDoes relies on that.
std::string zip_error_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const ZipError& error) {
        return error.what();
    }
    return "(no ZipError)";
}

// ---- archives made by zip ------------------------------------------------

using RealMember = kelvo::testing::ZipContent;

// Zips the members, dated as given, into folder/"{name}.zip" (and its volumes
// when options split it) with zip's options; returns the volumes, in order.
std::vector<fs::path> zip_members(const fs::path& folder, const std::string& name,
                                  const std::vector<RealMember>& members, const std::vector<std::string>& options) {
    const auto files = kelvo::testing::make_zip(folder, name, members, options);
    std::vector<fs::path> volumes;
    // Starts at 1 to leave out the first name, so the result is empty for an archive that was not
    // split. The tests reach the ".zip" by its own path, and a volume's index here is also its
    // part number.
    for (std::size_t i = 1; i < files.size(); ++i) volumes.push_back(folder / files[i]);
    return volumes;
}

// The DOS date and time fields of "YYYY-MM-DD hh:mm:ss".
std::pair<std::uint16_t, std::uint16_t> dos_fields(const std::string& when) {
    // The positions are fixed, so each number needs its leading zero: "2021-03-05" has the year at
    // 0, the month at 5 and the day at 8.
    const int year = std::stoi(when.substr(0, 4)), month = std::stoi(when.substr(5, 2));
    const int day = std::stoi(when.substr(8, 2)), hour = std::stoi(when.substr(11, 2));
    const int minute = std::stoi(when.substr(14, 2)), second = std::stoi(when.substr(17, 2));
    // The year takes the 7 bits above the month's 4 and the day's 5, counted from 1980. For
    // 2021-03-05 that is 41 << 9 | 3 << 5 | 5 = 0x5265, and 13:45:22 gives 13 << 11 | 45 << 5 | 11
    // = 0x6dab. Seconds are halved, so an odd second would be lost; the members used here have
    // even ones.
    return {static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day),
            static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2))};
}

// One run of zip and what must hold for its result. The three flags have to agree with the options
// given, since the test asserts the volumes and the ZIP64 locator against them before it reads any
// entry.
struct RealCase {
    std::string label;
    std::vector<std::string> options;
    std::vector<RealMember> members;
    bool stored;       // -0: compressed size equals the size
    bool split;        // at least two volumes expected
    bool zip64;        // a ZIP64 end record expected
};

// The test leans on this order and content: the second member is one repeated letter, so that its
// compressed size must be below its size, and the first one's date is checked again as 5 March
// 2021. The empty member covers a size of 0.
std::vector<RealMember> small_members() {
    return {{"kelvo.version", random_bytes(64, 7), "2021-03-05 13:45:22"},
            {"data/payload.bin", std::string(3000, 'k'), "1999-12-31 23:59:58"},
            {"empty.txt", "", "2008-02-29 00:00:00"}};
}

// The 150000 random bytes are stored uncompressed and fill more than two volumes of 64k (131072
// bytes), so "late.bin" begins in a part after the first and its entry must carry a part number
// above 0.
std::vector<RealMember> split_members() {
    return {{"kelvo.version", random_bytes(64, 7), "2021-03-05 13:45:22"},
            {"big.bin", random_bytes(150000, 8), "2019-07-14 08:30:10"},
            {"late.bin", random_bytes(20000, 9), "2030-01-01 12:00:00"}};
}

// GoogleTest finds this function through the type's namespace and prints the label for a failing
// case, where it would otherwise dump the object's raw bytes.
void PrintTo(const RealCase& c, std::ostream* out) { *out << c.label; }

class RealArchive : public ::testing::TestWithParam<RealCase> {};

// The ".zip" alone, its volumes moved away, gives every member as zip recorded
// it; each entry's disk and offset lead to the member's local header in the
// right part, which shows that both are read right.
TEST_P(RealArchive, ZipFileAloneGivesEveryMember) {
    const RealCase& c = GetParam();
    TempDir dir("kelvo-zip-real");
    const std::vector<fs::path> volumes = zip_members(dir.path(), "archive", c.members, c.options);
    ASSERT_EQ(!volumes.empty(), c.split);
    const fs::path moved = dir.path() / "parts";
    fs::create_directories(moved);
    for (const auto& volume : volumes) fs::rename(volume, moved / volume.filename());
    const fs::path zip_file = dir.path() / "archive.zip";
    // These four bytes are the signature of the ZIP64 end record's locator. Looking for them in
    // the raw file confirms that zip wrote the form the case is about, independently of the reader
    // under test.
    ASSERT_EQ(read_file(zip_file).find("PK\x06\x07") != std::string::npos, c.zip64);

    const std::vector<ZipEntry> entries = read_zip_directory(zip_file);

    ASSERT_EQ(entries.size(), c.members.size());
    std::uint32_t previous_disk = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const ZipEntry& entry = entries[i];
        const RealMember& member = c.members[i];
        SCOPED_TRACE(member.name);
        EXPECT_EQ(entry.name, member.name);
        EXPECT_EQ(entry.uncompressed_size, member.content.size());
        if (c.stored) { EXPECT_EQ(entry.compressed_size, member.content.size()); }
        const auto [date, time] = dos_fields(member.modified);
        EXPECT_EQ(entry.dos_date, date);
        EXPECT_EQ(entry.dos_time, time);
        // The members were added in order, so their data lies in the parts in the same order and
        // the part number can stay the same or rise, but not fall.
        EXPECT_GE(entry.disk, previous_disk);
        previous_disk = entry.disk;

        ASSERT_LE(entry.disk, volumes.size());
        // Parts are numbered from 0 and the ".zip" is the last one. With two volumes, 0 and 1 are
        // the moved volumes and 2 is the ".zip"; with none, 0 is already the ".zip".
        const fs::path part = entry.disk == volumes.size() ? zip_file : moved / volumes[entry.disk].filename();
        const std::string bytes = read_file(part);
        // A local header has 30 bytes before its name. The check comes first because substr()
        // throws when it starts past the end, which would hide the wrong offset behind another
        // exception.
        ASSERT_LE(entry.local_header_offset + 30 + member.name.size(), bytes.size());
        const std::size_t at = static_cast<std::size_t>(entry.local_header_offset);
        EXPECT_EQ(bytes.substr(at, 4), "PK\x03\x04");
        EXPECT_EQ(bytes.substr(at + 30, member.name.size()), member.name);
    }
    if (c.split) { EXPECT_GT(entries.back().disk, 0u); }
    // Looks at the second member only: the 64 random bytes of the first and the empty third cannot
    // be expected to shrink.
    if (!c.stored) { EXPECT_LT(entries[1].compressed_size, entries[1].uncompressed_size); }

    // The entry found is a pointer into the vector, so entries must outlive it.
    const ZipEntry* version = find_zip_entry(entries, "kelvo.version");
    ASSERT_NE(version, nullptr);
    const DosDate made = dos_date(version->dos_date);
    EXPECT_EQ(made.day, 5u);
    EXPECT_EQ(made.month, 3u);
    EXPECT_EQ(made.year, 2021u);

    EXPECT_TRUE(same_entries(read_zip_directory_from_bytes(read_file(zip_file)), entries));
    // The end record's part number counts the volumes before the ".zip".
    EXPECT_EQ(read_zip_archive(zip_file).last_part, volumes.size());
    EXPECT_EQ(read_zip_archive_from_bytes(read_file(zip_file)).last_part, volumes.size());
    EXPECT_EQ(read_zip_part_count(zip_file), volumes.size());
}

// The four rows combine split or not with ZIP64 or not. The split ones are stored with -0, so the
// sizes of the members alone decide how many volumes there are.
INSTANTIATE_TEST_SUITE_P(
    ByZip, RealArchive,
    ::testing::Values(RealCase{"plain", {}, small_members(), false, false, false},
                      RealCase{"split", {"-0", "-s", "64k"}, split_members(), true, true, false},
                      RealCase{"zip64", {"-fz"}, small_members(), false, false, true},
                      RealCase{"zip64_split", {"-0", "-fz", "-s", "64k"}, split_members(), true, true, true}),
    [](const ::testing::TestParamInfo<RealCase>& info) { return info.param.label; });

// A directory too long for one volume begins in a volume before the ".zip":
// the directory cannot be read from the ".zip" alone, but the part count
// can, and the directory can with the volumes.
TEST(ZipReader, ADirectoryInAnEarlierPartNeedsThatPart) {
    TempDir dir("kelvo-zip-long-directory");
    const std::vector<fs::path> volumes =
        zip_members(dir.path(), "long", kelvo::testing::members_with_a_long_directory(), {"-0", "-s", "64k"});
    // With two volumes or more, the part where the directory begins and the last part are numbers
    // worth telling apart, and the count is not just 0 or 1.
    ASSERT_GE(volumes.size(), 2u);
    const fs::path zip_file = dir.path() / "long.zip";

    EXPECT_EQ(zip_error_of([&] { read_zip_archive(zip_file); }),
              "the central directory begins in an earlier part of the split archive");
    EXPECT_EQ(read_zip_part_count(zip_file), volumes.size());

    // With the earlier parts the directory is read from where it begins,
    // across the volumes into the ".zip".
    std::vector<fs::path> parts = volumes;
    // The ".zip" goes last, as the last part of the archive, so that an index in parts is the part
    // number the records use.
    parts.push_back(zip_file);
    const ZipParts files = zip_part_files(parts, ZipPosition{});
    const ZipArchive split = read_split_zip_archive(zip_file, zip_earlier_parts(files));
    const auto members = kelvo::testing::members_with_a_long_directory();
    ASSERT_EQ(split.entries.size(), members.size());
    for (std::size_t i = 0; i < members.size(); ++i) EXPECT_EQ(split.entries[i].name, members[i].name);
    EXPECT_EQ(split.last_part, volumes.size());
    // Proves that the case is the intended one: the directory did begin before the ".zip" and was
    // not simply read from it.
    EXPECT_LT(split.directory_part, split.last_part);
    EXPECT_TRUE(same_entries(read_split_zip_archive_from_bytes(read_file(zip_file), zip_earlier_parts(files)).entries,
                             split.entries));
    // A volume it needs that is not there is named as the reason.
    fs::remove(volumes[split.directory_part]);
    // Gathered again after the removal, so that this set is made with the volume already gone. The
    // index used to remove it is directory_part, the very part where reading the directory must
    // start.
    const ZipParts without = zip_part_files(parts, ZipPosition{});
    EXPECT_EQ(zip_error_of([&] { read_split_zip_archive(zip_file, zip_earlier_parts(without)); }),
              std::string(kelvo::storage::file_missing_text));

    // No end record, no count.
    write_file(dir.path() / "page.zip", "<html><body>Not Found</body></html>\n");
    EXPECT_EQ(zip_error_of([&] { read_zip_part_count(dir.path() / "page.zip"); }),
              "no end-of-central-directory record (not a ZIP archive, or cut short)");
}

// The walk's one read of the ".zip": the part count always, and the
// directory exactly where the ".zip" alone holds it.
TEST(ZipReader, TheLastPartGivesItsCountAndADirectoryThatLiesInIt) {
    TempDir dir("kelvo-zip-last-part");
    const std::vector<fs::path> split = zip_members(dir.path(), "split", split_members(), {"-0", "-s", "64k"});
    const std::vector<fs::path> long_directory =
        zip_members(dir.path(), "long", kelvo::testing::members_with_a_long_directory(), {"-0", "-s", "64k"});
    // Without a volume, last_part would be 0 and the comparison below could not tell a count that
    // was read from one left at its default.
    ASSERT_GE(split.size(), 1u);

    const ZipLastPart in_zip = read_zip_last_part(dir.path() / "split.zip");
    EXPECT_EQ(in_zip.last_part, split.size());
    // Asserted, not expected, because the optional is dereferenced in the lines that follow.
    ASSERT_TRUE(in_zip.archive.has_value());
    const ZipArchive whole = read_zip_archive(dir.path() / "split.zip");
    EXPECT_TRUE(same_entries(in_zip.archive->entries, whole.entries));
    EXPECT_EQ(in_zip.archive->last_part, whole.last_part);
    EXPECT_EQ(in_zip.archive->directory_offset, whole.directory_offset);

    // Begun in an earlier volume: the count alone, and no error.
    const ZipLastPart earlier = read_zip_last_part(dir.path() / "long.zip");
    EXPECT_EQ(earlier.last_part, long_directory.size());
    EXPECT_FALSE(earlier.archive.has_value());

    // No end record, no count.
    write_file(dir.path() / "page.zip", "<html><body>Not Found</body></html>\n");
    EXPECT_EQ(zip_error_of([&] { read_zip_last_part(dir.path() / "page.zip"); }),
              "no end-of-central-directory record (not a ZIP archive, or cut short)");
}

// Every prefix of a real archive is refused with a ZipError or read whole;
// nothing else (no crash, no other exception, no half result).
TEST(ZipReader, EveryPrefixOfARealArchiveIsAZipErrorOrTheWholeResult) {
    TempDir dir("kelvo-zip-prefix");
    const RealMember version{"kelvo.version", random_bytes(64, 3), "2021-03-05 13:45:22"};
    zip_members(dir.path(), "plain", {version, {"fill.bin", random_bytes(300, 4), "2020-01-01 00:00:00"}}, {});
    // Just over one volume, so that the ".zip" part stays small.
    const RealMember fill{"fill.bin", random_bytes(65536, 4), "2020-01-01 00:00:00"};
    // 65536 bytes of filling plus the 64 of the first member go just past one 64k volume. One
    // volume and a small ".zip" result, and that ".zip" alone is cut below.
    ASSERT_EQ(zip_members(dir.path(), "split", {version, fill}, {"-0", "-fz", "-s", "64k"}).size(), 1u);
    for (const std::string name : {"plain.zip", "split.zip"}) {
        const std::string whole = read_file(dir.path() / name);
        // The loop writes and reads a file for every length, so this bound keeps the number of
        // rounds small.
        ASSERT_LT(whole.size(), 1000u);
        const std::vector<ZipEntry> full = read_zip_directory(dir.path() / name);
        ASSERT_EQ(full.size(), 2u);
        const fs::path cut = dir.path() / "cut.zip";
        // Runs from the empty file up to and including the whole one, so the last round is the
        // uncut archive.
        for (std::size_t length = 0; length <= whole.size(); ++length) {
            write_file(cut, std::string_view(whole).substr(0, length));
            try {
                EXPECT_TRUE(same_entries(read_zip_directory(cut), full)) << name << " cut at " << length;
            } catch (const ZipError&) {
                // A refusal is right only for a file that was really cut; at the full length a
                // ZipError fails the test.
                EXPECT_LT(length, whole.size()) << name;
            }
        }
    }
}

// ---- archives written byte by byte ----------------------------------------

std::string le(std::uint64_t value, int width) {
    // Writes the low byte first, as all numbers in a ZIP file are: le(0x06054b50, 4) gives 50 4b
    // 05 06, "PK" and two more bytes. Bits above the width are dropped without notice, and the
    // width may be at most 8, since a longer shift of a 64-bit value is undefined.
    std::string bytes;
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
    return bytes;
}

// Overwrites a number in place. The length of the file does not change, so the offsets kept in a
// Built stay right after several calls.
void put(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    bytes.replace(at, static_cast<std::size_t>(width), le(value, width));
}

// The values of one central directory entry, with defaults that make a valid one. No local header
// or member data goes with it, so these archives serve for reading the directory, not the members.
struct Header {
    std::string name = "kelvo.version";
    std::uint16_t time = 0x6dab;  // 13:45:22
    std::uint16_t date = 0x5265;  // 5 March 2021
    std::uint32_t compressed = 64, uncompressed = 64;
    std::uint16_t disk = 0;
    std::uint32_t offset = 0;
    std::string extra, comment;
    std::optional<std::uint16_t> name_length;  // recorded instead of the real one
};

// Writes 46 bytes of numbers, then the name, the extra field and the comment. The default header
// thus takes 46 + 13 = 59 bytes, a number that the damaged archives below count on. The name's
// length is the one value here that can be made to lie.
std::string encode(const Header& h) {
    return le(0x02014b50, 4) + le(0x031e, 2) + le(20, 2) + le(0, 2) + le(0, 2) + le(h.time, 2) + le(h.date, 2) +
           le(0x12345678, 4) + le(h.compressed, 4) + le(h.uncompressed, 4) +
           le(h.name_length.value_or(static_cast<std::uint16_t>(h.name.size())), 2) + le(h.extra.size(), 2) +
           le(h.comment.size(), 2) + le(h.disk, 2) + le(0, 2) + le(0, 4) + le(h.offset, 4) + h.name + h.extra +
           h.comment;
}

// A ZIP64 extended-information field holding the given values, in order.
std::string zip64_extra(const std::vector<std::pair<std::uint64_t, int>>& values) {
    // The field is a two-byte id, a two-byte length and the data. The values {1, 8} and {2, 4}
    // give a length of 12 and a field of 16 bytes. The caller must put them in the format's order:
    // size, compressed size, offset, part.
    std::string data;
    for (const auto& [value, width] : values) data += le(value, width);
    return le(0x0001, 2) + le(data.size(), 2) + data;
}

struct Built {
    std::string bytes;
    // The ZIP64 offsets remain 0 in an archive built without zip64, so put() may use them only
    // after a build with it.
    std::size_t directory = 0, zip64_record = 0, locator = 0, end = 0;  // offsets of the records
};

// The default layout puts the directory at 100 and the end record at 159, in a file of 181 bytes.
struct Layout {
    std::string lead = std::string(100, 'd');  // stands for the members' data
    std::vector<Header> headers{Header{}};
    bool zip64 = false;
    // Without zip64 these are written in 16 bits, so a part number above 65535 needs zip64 set.
    std::uint32_t this_disk = 0, directory_disk = 0;
    std::string comment;
};

// A consistent archive: the lead, the directory, with zip64 a ZIP64 end
// record and locator (the classic fields then saturated), and the end record.
Built build(const Layout& layout) {
    Built b;
    b.bytes = layout.lead;
    b.directory = b.bytes.size();
    for (const auto& h : layout.headers) b.bytes += encode(h);
    // Taken before anything else is appended, so that the size covers the directory entries and
    // nothing after them.
    const std::uint64_t size = b.bytes.size() - b.directory, count = layout.headers.size();
    if (layout.zip64) {
        b.zip64_record = b.bytes.size();
        // The record is 56 bytes long, but its length field leaves out the signature and itself:
        // 56 - 12 = 44. The count is written twice, for this part and for the whole archive, at 24
        // and 32; the size follows at 40 and the offset at 48.
        b.bytes += le(0x06064b50, 4) + le(44, 8) + le(0x031e, 2) + le(45, 2) + le(layout.this_disk, 4) +
                   le(layout.directory_disk, 4) + le(count, 8) + le(count, 8) + le(size, 8) + le(b.directory, 8);
        b.locator = b.bytes.size();
        // The last number is the total of parts, one more than the number of the last part because
        // parts count from 0. The part at 4 and the record's offset at 8 are the fields that the
        // damaged archives change.
        b.bytes += le(0x07064b50, 4) + le(layout.this_disk, 4) + le(b.zip64_record, 8) + le(layout.this_disk + 1, 4);
    }
    b.end = b.bytes.size();
    if (layout.zip64) {
        b.bytes += le(0x06054b50, 4) + le(sat16, 2) + le(sat16, 2) + le(sat16, 2) + le(sat16, 2) + le(sat32, 4) +
                   le(sat32, 4);
    } else {
        // Here the counts lie at 8 and 10, the directory's size at 12 and its offset at 16,
        // counted from the end record's start. The damaged archives overwrite them at these
        // places.
        b.bytes += le(0x06054b50, 4) + le(layout.this_disk, 2) + le(layout.directory_disk, 2) + le(count, 2) +
                   le(count, 2) + le(size, 4) + le(b.directory, 4);
    }
    b.bytes += le(layout.comment.size(), 2) + layout.comment;
    return b;
}

TEST(ZipReader, Zip64ValuesReplaceExactlyTheSaturatedFields) {
    Layout layout;
    layout.zip64 = true;
    // 70000 does not fit in 16 bits, so the right part number can only come from the ZIP64 end
    // record.
    layout.this_disk = layout.directory_disk = 70000;
    Header all;
    all.name = "huge.bin";
    all.compressed = all.uncompressed = all.offset = sat32;
    all.disk = sat16;
    // Another field first, which is skipped; then the four values in the format's order.
    all.extra = le(0x5455, 2) + le(5, 2) + "\x01" + le(0x60000000, 4) +
                zip64_extra({{5'000'000'000, 8}, {4'500'000'000, 8}, {0x100000010, 8}, {69999, 4}});
    // Only the compressed size is saturated, so the one value in the extra field belongs to it,
    // though the format lists the uncompressed size first. The value is 2 to the 32, the first
    // that needs more than 32 bits.
    Header compressed_only;
    compressed_only.name = "packed.bin";
    compressed_only.compressed = sat32;
    compressed_only.uncompressed = 1000;
    compressed_only.offset = 77;
    compressed_only.disk = 3;
    // A second ZIP64 field is not read.
    compressed_only.extra = zip64_extra({{4'294'967'296, 8}}) + zip64_extra({{9, 8}});
    // The extra field offers 1 and 2, but no classic field asks for them. Were they taken all the
    // same, the sizes would read 1 and 2 instead of 10.
    Header nothing_saturated;
    nothing_saturated.name = "small.bin";
    nothing_saturated.compressed = nothing_saturated.uncompressed = 10;
    nothing_saturated.offset = 500;
    nothing_saturated.extra = zip64_extra({{1, 8}, {2, 8}});
    layout.headers = {all, compressed_only, nothing_saturated};

    const std::vector<ZipEntry> entries = read_zip_directory_from_bytes(build(layout).bytes);

    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "huge.bin");
    EXPECT_EQ(entries[0].uncompressed_size, 5'000'000'000u);
    EXPECT_EQ(entries[0].compressed_size, 4'500'000'000u);
    EXPECT_EQ(entries[0].local_header_offset, 0x100000010u);
    EXPECT_EQ(entries[0].disk, 69999u);
    EXPECT_EQ(entries[0].dos_date, 0x5265);
    EXPECT_EQ(entries[1].compressed_size, 4'294'967'296u);
    EXPECT_EQ(entries[1].uncompressed_size, 1000u);
    EXPECT_EQ(entries[1].local_header_offset, 77u);
    EXPECT_EQ(entries[1].disk, 3u);
    EXPECT_EQ(entries[2].compressed_size, 10u);
    EXPECT_EQ(entries[2].local_header_offset, 500u);
}

TEST(ZipReader, EndRecordIsFoundBehindACommentAndBeforeAppendedBytes) {
    // The comment holds a stray end-record signature whose length field does
    // not reach the end: the real record, whose comment ends the file, wins.
    Layout layout;
    // The stray record is 4 + 16 + 2 = 22 bytes, as long as a real one, and claims a comment of 2
    // bytes while the 4 of "tail" follow. A search from the end of the file meets it before the
    // real record, so the signature alone must not decide.
    layout.comment = "built by the patch tool " + le(0x06054b50, 4) + std::string(16, '\0') + le(2, 2) + "tail";
    Built built = build(layout);
    std::vector<ZipEntry> entries = read_zip_directory_from_bytes(built.bytes);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].name, "kelvo.version");

    // Bytes appended after the comment: the record is still found.
    layout.comment = "short";
    // Now no record's comment ends exactly at the end of the file, so the strict match finds
    // nothing and the reader must accept a record whose comment ends earlier.
    entries = read_zip_directory_from_bytes(build(layout).bytes + std::string(300, '\0'));
    ASSERT_EQ(entries.size(), 1u);

    // The longest comment there can be.
    layout.comment = std::string(0xffff, 'c');
    // The record begins 65535 + 22 = 65557 bytes before the end, the farthest that its 16-bit
    // comment length allows. It is read from a file, so that the reading of a file's tail is
    // covered as well as the search in memory.
    TempDir dir("kelvo-zip-comment");
    write_file(dir.path() / "long.zip", build(layout).bytes);
    EXPECT_EQ(read_zip_directory(dir.path() / "long.zip").size(), 1u);
}

TEST(ZipReader, NamesAreKeptAsRecordedAndTheFirstExactMatchIsFound) {
    Layout layout;
    Header empty, odd, first, second;
    empty.name = "";
    // The length is given because the name holds a zero byte: without it the string would stop
    // after 5 of its 9 bytes.
    odd.name = std::string("dir/\xff\x00\x01 x", 9);
    first.date = 0x5265;
    second.date = 0x2821;
    layout.headers = {empty, odd, first, second};
    const std::vector<ZipEntry> entries = read_zip_directory_from_bytes(build(layout).bytes);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "");
    EXPECT_EQ(entries[1].name, std::string("dir/\xff\x00\x01 x", 9));

    // Two entries bear this name, so the address is compared: only the third entry, the first of
    // the two, is right.
    EXPECT_EQ(find_zip_entry(entries, "kelvo.version"), &entries[2]);
    // An empty name is a name like others and finds its entry; it does not mean that nothing was
    // found.
    EXPECT_EQ(find_zip_entry(entries, ""), &entries[0]);
    EXPECT_EQ(find_zip_entry(entries, "kelvo.versio"), nullptr);
    EXPECT_EQ(find_zip_entry(entries, "Kelvo.version"), nullptr);
    // These are the bytes before the zero in the second entry's name. A comparison that stopped at
    // the zero would take them for a match.
    EXPECT_EQ(find_zip_entry(entries, std::string("dir/\xff", 5)), nullptr);
}

TEST(ZipReader, ArchiveWithoutMembersHasAnEmptyDirectory) {
    Layout layout;
    // With neither data nor entries the file is the 22-byte end record alone, with a directory of
    // size 0 at offset 0: the smallest archive, one byte longer than the one refused as too short
    // below.
    layout.lead.clear();
    layout.headers.clear();
    EXPECT_TRUE(read_zip_directory_from_bytes(build(layout).bytes).empty());
}

TEST(ZipReader, DosDateIsDecodedWithoutValidation) {
    struct Case {
        std::uint16_t raw;
        unsigned day, month, year;
    };
    // 0xffff fills all the bits: day 31, month 15 and year 1980 + 127 = 2107. The raw 0 gives day
    // 0 and month 0, which no calendar has, and both come back as they are.
    for (const Case c : {Case{(41 << 9) | (3 << 5) | 5, 5, 3, 2021}, Case{0, 0, 0, 1980},
                         Case{0xffff, 31, 15, 2107}, Case{(20 << 9) | (12 << 5) | 31, 31, 12, 2000}}) {
        const DosDate date = dos_date(c.raw);
        EXPECT_EQ(date.day, c.day) << c.raw;
        EXPECT_EQ(date.month, c.month) << c.raw;
        EXPECT_EQ(date.year, c.year) << c.raw;
    }
}

// ---- files that are no readable directory -----------------------------------

struct BadCase {
    std::string label;
    // A function and not a string, so that the bytes are made when a case runs and not when the
    // table is set up.
    std::function<std::string()> bytes;  // the file's content; empty function: see `kind`
    std::string reason;                  // a part of the ZipError's text
    enum Kind { content, folder, missing } kind = content;
};

// Takes the layout by value, so the change applies to a copy and each case starts from the
// defaults.
Built with(Layout layout, const std::function<void(Layout&)>& change) {
    change(layout);
    return build(layout);
}

Built zip64_archive() { return with({}, [](Layout& l) { l.zip64 = true; }); }

// Most rows start from one of two archives and spoil one thing, so that the check named in the
// reason is the one that fires. The plain one has its directory at 100 and its end record at 159.
// With zip64 the ZIP64 record is at 159, its locator at 215 and the end record at 235, in 257
// bytes.
std::vector<BadCase> bad_cases() {
    using B = BadCase;
    return {
        B{"empty_file", [] { return std::string(); }, "too short"},
        B{"file_of_21_bytes", [] { return build({}).bytes.substr(0, 21); }, "too short"},
        B{"no_end_record", [] { return random_bytes(1000, 5); }, "no end-of-central-directory record"},
        B{"end_record_cut_in_its_comment",
          [] { return with({}, [](Layout& l) { l.comment = "comment"; }).bytes.substr(0, 100 + 59 + 22 + 3); },
          "comment runs past the end of the file"},
        B{"directory_offset_past_the_end",
          [] {
              // The offset 5000 lies far beyond the 181 bytes of the file.
              Built b = build({});
              put(b.bytes, b.end + 16, 5000, 4);
              return b.bytes;
          },
          "offset lies past the end of the file"},
        B{"directory_running_into_the_end_record",
          [] {
              // The directory has 59 bytes; a size of 60 makes it end at 160, one byte into the
              // end record at 159.
              Built b = build({});
              put(b.bytes, b.end + 12, 60, 4);
              return b.bytes;
          },
          "runs into the end record"},
        B{"directory_size_overflowing",
          [] {
              // The size is so near the top of 64 bits that adding the offset 100 wraps round to
              // 49. A plain test of the sum against the file's size would let it pass.
              Built b = zip64_archive();
              put(b.bytes, b.zip64_record + 40, std::numeric_limits<std::uint64_t>::max() - 50, 8);
              return b.bytes;
          },
          "size overflows"},
        B{"entry_count_far_beyond_the_directory",
          [] {
              // 0xfffe is the largest count that is not the ZIP64 marker, so it is taken as a real
              // number of entries. Both counts are changed, otherwise their difference would be
              // the fault found.
              Built b = build({});
              put(b.bytes, b.end + 8, 0xfffe, 2);
              put(b.bytes, b.end + 10, 0xfffe, 2);
              return b.bytes;
          },
          "larger than the central directory can hold"},
        B{"zip64_entry_count_of_2_to_the_60",
          [] {
              // At 46 bytes or more for each entry, this count times the entry size does not fit
              // in 64 bits. It must be refused before it is used to reserve memory or to multiply.
              Built b = zip64_archive();
              put(b.bytes, b.zip64_record + 24, std::uint64_t{1} << 60, 8);
              put(b.bytes, b.zip64_record + 32, std::uint64_t{1} << 60, 8);
              return b.bytes;
          },
          "larger than the central directory can hold"},
        B{"entry_counts_of_part_and_archive_differing",
          [] {
              // The count for this part becomes 1 while the count for the archive remains 2.
              Built b = with({}, [](Layout& l) { l.headers.push_back(Header{}); });
              put(b.bytes, b.end + 8, 1, 2);
              return b.bytes;
          },
          "entry counts"},
        B{"directory_in_an_earlier_part",
          [] { return with({}, [](Layout& l) { l.this_disk = 2;
              l.directory_disk = 1; }).bytes; },
          "earlier part of the split archive"},
        B{"directory_in_a_later_part",
          [] { return with({}, [](Layout& l) { l.this_disk = 1;
              l.directory_disk = 2; }).bytes; },
          "part after the last"},
        B{"directory_too_short_for_its_entries",
          [] {
              // The size passes the check of the count, since 2 * 46 = 92 fits in 100. The first
              // entry then uses 59 bytes and leaves 41, too few for the second.
              Built b = with({}, [](Layout& l) { l.headers.push_back(Header{}); });
              put(b.bytes, b.end + 12, 100, 4);  // room for two fixed headers, not for their names
              return b.bytes;
          },
          "ends in the middle of an entry"},
        B{"wrong_entry_signature",
          [] {
              Built b = build({});
              put(b.bytes, b.directory, 0x02014b51, 4);
              return b.bytes;
          },
          "wrong signature"},
        B{"name_running_past_the_directory",
          [] { return with({}, [](Layout& l) { l.headers[0].name_length = 500; }).bytes; },
          "file name runs past"},
        B{"extra_field_running_past_its_entry",
          [] { return with({}, [](Layout& l) { l.headers[0].extra = le(0x5455, 2) + le(100, 2) + "abcd"; }).bytes; },
          "extra field runs past its entry"},
        B{"extra_field_header_cut",
          [] { return with({}, [](Layout& l) { l.headers[0].extra = "\x01"; }).bytes; },
          "extra field runs past its entry"},
        B{"zip64_extra_too_short",
          [] {
              // Two saturated fields ask for 8 bytes each, 16 in all, but the extra field holds
              // 12: the first value can be read and the second cannot.
              return with({}, [](Layout& l) {
                         l.headers[0].uncompressed = sat32;
                         l.headers[0].offset = sat32;
                         l.headers[0].extra = zip64_extra({{1, 8}, {2, 4}});
                     })
                  .bytes;
          },
          "ZIP64 extra field is too short"},
        B{"zip64_locator_pointing_outside_the_file",
          [] {
              Built b = zip64_archive();
              put(b.bytes, b.locator + 8, b.bytes.size() + 100, 8);
              return b.bytes;
          },
          "locator points outside the file"},
        B{"zip64_locator_pointing_at_the_last_bytes",
          [] {
              // The record would begin inside the file, at 247, but only 10 bytes are left there
              // for its 56. Testing the start alone would not catch this.
              Built b = zip64_archive();
              put(b.bytes, b.locator + 8, b.bytes.size() - 10, 8);
              return b.bytes;
          },
          "locator points outside the file"},
        B{"zip64_record_overlapping_its_locator",
          [] {
              // From 179 the 56 bytes would end at 235, inside the file but past the locator's
              // start at 215.
              Built b = zip64_archive();
              put(b.bytes, b.locator + 8, b.zip64_record + 20, 8);
              return b.bytes;
          },
          "overlaps its locator"},
        B{"zip64_record_with_a_wrong_signature",
          [] {
              Built b = zip64_archive();
              put(b.bytes, b.zip64_record, 0x06064b51, 4);
              return b.bytes;
          },
          "no ZIP64 end record where its locator points"},
        B{"zip64_record_too_long_for_its_place",
          [] {
              // A length of 45 makes the record 57 bytes long, so it ends at 216, one byte into
              // the locator.
              Built b = zip64_archive();
              put(b.bytes, b.zip64_record + 4, 45, 8);
              return b.bytes;
          },
          "overlaps its locator"},
        B{"zip64_record_in_another_part",
          [] {
              // The locator now puts the ZIP64 record in part 1, while the record itself says that
              // it is in part 0.
              Built b = zip64_archive();
              put(b.bytes, b.locator + 4, 1, 4);
              return b.bytes;
          },
          "different parts"},
        B{"end_records_disagreeing",
          [] {
              // A classic count of 7 is not saturated, so it must agree with the ZIP64 record,
              // which says 1.
              Built b = zip64_archive();
              put(b.bytes, b.end + 10, 7, 2);
              return b.bytes;
          },
          "disagree"},
        B{"a_folder", {}, std::make_error_code(std::errc::is_a_directory).message(), B::folder},
        B{"a_missing_file", {}, std::make_error_code(std::errc::no_such_file_or_directory).message(), B::missing},
    };
}

void PrintTo(const BadCase& c, std::ostream* out) { *out << c.label; }

// Holds no state of its own. Each test with this fixture runs once for every row of bad_cases()
// and makes the file anew in its own folder.
class BadArchive : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadArchive, IsAZipErrorWithAReasonAndNoPath) {
    const BadCase& c = GetParam();
    TempDir dir("kelvo-zip-bad");
    const fs::path file = dir.path() / "archive.zip";
    // For a missing file neither branch makes anything, so the path leads nowhere.
    if (c.kind == BadCase::folder) fs::create_directory(file);
    std::string bytes;
    if (c.kind == BadCase::content) {
        bytes = c.bytes();
        write_file(file, bytes);
    }

    const std::string reason = zip_error_of([&] { read_zip_directory(file); });

    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    // The reason must leave out the folder, so that a caller can put it next to a file name of its
    // own choice, and must stay on one line.
    EXPECT_EQ(reason.find(dir.str()), std::string::npos) << reason;
    EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    if (c.kind == BadCase::content) {
        // The reader of bytes must give the very same text, which a folder or a missing file has
        // no counterpart for.
        EXPECT_EQ(zip_error_of([&] { read_zip_directory_from_bytes(bytes); }), reason);
    }
}

// The walk's read fails exactly where the part count does, with its reason;
// past sound end records a bad directory is no failure, only no directory.
TEST_P(BadArchive, TheLastPartFailsOnlyWhereThePartCountDoes) {
    const BadCase& c = GetParam();
    TempDir dir("kelvo-zip-bad");
    const fs::path file = dir.path() / "archive.zip";
    if (c.kind == BadCase::folder) fs::create_directory(file);
    if (c.kind == BadCase::content) write_file(file, c.bytes());

    std::optional<std::uint64_t> count;
    const std::string count_error = zip_error_of([&] { count = read_zip_part_count(file); });
    std::optional<ZipLastPart> last;
    const std::string last_error = zip_error_of([&] { last = read_zip_last_part(file); });

    // Where both calls succeed, both texts are the marker of zip_error_of(), so this compares the
    // outcome as well as the reason.
    EXPECT_EQ(last_error, count_error);
    ASSERT_EQ(last.has_value(), count.has_value());
    if (last) {
        EXPECT_EQ(last->last_part, *count);
        // No row has a readable directory, as the test before shows, so a count that could be read
        // comes without an archive. The row with its directory in part 1 of 2, for example, gives
        // the count 2 alone.
        EXPECT_FALSE(last->archive.has_value());
    }
}

// The labels become parts of test names, so they must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BadArchive, ::testing::ValuesIn(bad_cases()),
                         [](const ::testing::TestParamInfo<BadCase>& info) { return info.param.label; });

}  // namespace
