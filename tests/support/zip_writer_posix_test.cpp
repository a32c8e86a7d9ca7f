// The in-process zip writer (the Windows fixtures' make_zip) against the
// real zip tool (the POSIX fixtures' make_zip): with -X and the same times,
// zip's bytes are reproducible, and the writer's must be the same bytes.
#include "support/zip_writer.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/fixtures.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* a_time = "2021-03-05 12:00";

struct SameBytesCase {
    const char* label;
    std::vector<std::string> options;
    std::vector<ZipContent> members;
};

std::vector<ZipContent> plain_members() {
    return {{"notes.txt", text_bytes(3000, 1), a_time},
            {"data/payload.bin", random_bytes(5000, 2), "1999-12-31 23:59"},
            {"empty.bin", "", a_time}};
}

// A first member that leaves 34 bytes of the first volume: the second
// member's local header (35 bytes) begins the next volume.
std::vector<ZipContent> header_past_a_volume_end() {
    return {{"a.bin", random_bytes(65491, 3), a_time}, {"b.bin", random_bytes(1000, 4), a_time}};
}

std::vector<ZipContent> members_across_volume_ends() {
    return {{"game.version", random_bytes(64, 5), a_time}, {"game.data", random_bytes(200000, 6), a_time}};
}

std::vector<ZipContent> long_directory() {
    std::vector<ZipContent> members = members_with_a_long_directory();
    for (auto& member : members) member.modified = a_time;
    return members;
}

// Random bytes of up to 32k do not get smaller, so zip stores them: these
// deflate-option cases are byte-identical too. (Larger ones zip keeps
// deflated, and its deflate's sizes are not zlib's: see ZipWriterDeflated.)
const SameBytesCase same_bytes_cases[] = {
    {"stored", {"-0"}, plain_members()},
    {"deflate_option_with_incompressible_members", {}, {{"r.bin", random_bytes(4000, 7), a_time}}},
    {"stored_split_members_across_volume_ends", {"-0", "-s", "64k"}, members_across_volume_ends()},
    {"stored_split_header_past_a_volume_end", {"-0", "-s", "64k"}, header_past_a_volume_end()},
    {"stored_split_directory_begins_before_the_zip", {"-0", "-s", "64k"}, long_directory()},
    {"split_in_one_piece", {"-0", "-s", "64k"}, {{"small.bin", random_bytes(100, 8), a_time}}},
    {"deflate_option_split_incompressible",
     {"-s", "64k"},
     {{"a.bin", random_bytes(30000, 10), a_time},
      {"b.bin", random_bytes(30000, 11), a_time},
      {"c.bin", random_bytes(30000, 12), a_time}}},
    {"zip64_stored", {"-0", "-fz"}, plain_members()},
    {"zip64_stored_split", {"-0", "-fz", "-s", "64k"}, members_across_volume_ends()},
    {"zip64_split_directory_begins_before_the_zip", {"-fz", "-0", "-s", "64k"}, long_directory()},
};

class ZipWriterSameBytes : public ::testing::TestWithParam<SameBytesCase> {};

TEST_P(ZipWriterSameBytes, AsZipMakesThem) {
    ::umask(022);  // zip records the staged files' mode; the writer records 0644
    const SameBytesCase& c = GetParam();
    TempDir by_zip;
    TempDir by_writer;
    const auto zip_files = make_zip(by_zip.path(), "archive", c.members, c.options);
    const auto writer_files = write_zip(by_writer.path(), "archive", c.members, zip_writer_options(c.options));
    ASSERT_EQ(writer_files, zip_files);
    for (const auto& file : zip_files) {
        const std::string expected = read_file(by_zip.path() / file);
        const std::string actual = read_file(by_writer.path() / file);
        ASSERT_EQ(actual.size(), expected.size()) << file;
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(actual[i], expected[i]) << file << " differs first at byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ZipWriterSameBytes, ::testing::ValuesIn(same_bytes_cases),
                         [](const auto& info) { return std::string(info.param.label); });

std::uint32_t le32(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return value;
}
std::uint16_t le16(const std::string& bytes, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                      (static_cast<unsigned char>(bytes[at + 1]) << 8));
}

std::string inflated(std::string_view data, std::size_t size) {
    std::string out(size, '\0');
    z_stream stream{};
    inflateInit2(&stream, -MAX_WBITS);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = inflate(&stream, Z_FINISH);
    inflateEnd(&stream);
    EXPECT_EQ(status, Z_STREAM_END);
    return out;
}

// zlib's deflate and zip's own make different compressed bytes for "-6":
// for one deflated member, every byte but the compressed data, its size in
// the local header and the directory, and the directory's offset in the end
// record (which follows from that size) is zip's.
TEST(ZipWriterDeflated, EveryByteButTheCompressedDataIsZips) {
    ::umask(022);
    const std::vector<ZipContent> members{{"level/notes.txt", text_bytes(40000, 9), a_time}};
    TempDir by_zip;
    TempDir by_writer;
    make_zip(by_zip.path(), "archive", members, {});
    write_zip(by_writer.path(), "archive", members, zip_writer_options({}));
    const std::string expected = read_file(by_zip.path() / "archive.zip");
    const std::string actual = read_file(by_writer.path() / "archive.zip");

    const std::size_t header = 30 + members[0].name.size();
    ASSERT_EQ(le16(expected, 8), 8) << "zip deflated the member";
    EXPECT_EQ(actual.substr(0, 18), expected.substr(0, 18));
    EXPECT_EQ(actual.substr(22, header - 22), expected.substr(22, header - 22));
    const std::uint32_t zip_size = le32(expected, 18);
    const std::uint32_t writer_size = le32(actual, 18);
    EXPECT_EQ(inflated(std::string_view(actual).substr(header, writer_size), members[0].content.size()),
              members[0].content);
    const std::string zip_rest = expected.substr(header + zip_size);
    const std::string writer_rest = actual.substr(header + writer_size);
    ASSERT_EQ(writer_rest.size(), zip_rest.size());
    EXPECT_EQ(le32(writer_rest, 20), writer_size);
    const std::size_t end = writer_rest.size() - 22;
    for (std::size_t i = 0; i < zip_rest.size(); ++i) {
        const bool compressed_size = i >= 20 && i < 24;
        const bool directory_offset = i >= end + 16 && i < end + 20;
        if (compressed_size || directory_offset) continue;
        ASSERT_EQ(writer_rest[i], zip_rest[i]) << "after the data, byte " << i;
    }
    EXPECT_EQ(le32(writer_rest, end + 16), header + writer_size);
}

// zip's 12-byte encryption headers are random, so the enciphered data
// differs: every byte around it is zip's.
TEST(ZipWriterEncrypted, EveryByteButTheEncipheredDataIsZips) {
    ::umask(022);
    const std::vector<ZipContent> members{{"secret.bin", random_bytes(2000, 13), a_time}};
    const std::vector<std::string> options{"-0", "-P", "secret"};
    TempDir by_zip;
    TempDir by_writer;
    make_zip(by_zip.path(), "archive", members, options);
    write_zip(by_writer.path(), "archive", members, zip_writer_options(options));
    const std::string expected = read_file(by_zip.path() / "archive.zip");
    const std::string actual = read_file(by_writer.path() / "archive.zip");
    ASSERT_EQ(actual.size(), expected.size());
    const std::size_t data = 30 + members[0].name.size();
    const std::size_t data_end = data + 12 + members[0].content.size();
    EXPECT_EQ(actual.substr(0, data), expected.substr(0, data));
    EXPECT_EQ(actual.substr(data_end), expected.substr(data_end));
    EXPECT_NE(actual.substr(data + 12, members[0].content.size()), members[0].content);
}

TEST(ZipWriterOptions, ReadsZipsNotation) {
    EXPECT_EQ(zip_split_size("64k"), 65536u);
    EXPECT_EQ(zip_split_size("2m"), 2u * 1024 * 1024);
    EXPECT_THROW(zip_split_size("64"), std::invalid_argument);
    EXPECT_THROW(zip_writer_options({"-9"}), std::invalid_argument);
    EXPECT_EQ(dos_date_time("2021-03-05 12:00"), 0x52656000u);
    EXPECT_EQ(dos_date_time("2021-03-05 12:00:22"), 0x5265600bu);
}

}  // namespace
}  // namespace kelvo::testing
