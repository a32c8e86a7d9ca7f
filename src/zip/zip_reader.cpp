#include "zip/zip_reader.hpp"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

#include "storage/file_access.hpp"
#include "platform/path_text.hpp"
#include "storage/file_problems.hpp"
#include "zip/zip_fields.hpp"

namespace kelvo::zip {

namespace fs = std::filesystem;

namespace {

using zip_fields::fail;
using zip_fields::Fields;
using zip_fields::saturated32;
using zip_fields::zip64_extra_id;

constexpr std::uint32_t end_record_signature = 0x06054b50;
constexpr std::uint32_t zip64_locator_signature = 0x07064b50;
constexpr std::uint32_t zip64_end_record_signature = 0x06064b50;
constexpr std::uint32_t central_header_signature = 0x02014b50;

constexpr std::uint64_t end_record_size = 22;
constexpr std::uint64_t zip64_locator_size = 20;
constexpr std::uint64_t zip64_end_record_size = 56;
constexpr std::uint64_t central_header_size = 46;
constexpr std::uint64_t max_comment_size = 0xffff;
// The end record with the longest comment, and the ZIP64 locator and record
// that normally stand right before it: one read finds them all.
constexpr std::uint64_t tail_size = max_comment_size + end_record_size + zip64_locator_size + zip64_end_record_size;

constexpr std::uint16_t saturated16 = 0xffff;

// Reads exactly `length` bytes at `offset`; the caller has checked that they
// lie inside the file.
using ReadAt = std::function<std::string(std::uint64_t offset, std::uint64_t length)>;

// The values of the end record that locate the directory, widened to 64 bits.
struct DirectoryPlace {
    std::uint64_t this_disk, directory_disk, entries_here, entries_total, size, offset;
};

// With a ZIP64 end record its values are taken throughout: it is the record
// written for exactly these values. A classic field that is not saturated must
// agree with it; when the two records disagree one of them is wrong, and
// there is no telling which.
template <typename Classic>
std::uint64_t combine(Classic classic, std::uint64_t wide, bool have_wide) {
    if (!have_wide) return classic;
    if (classic != std::numeric_limits<Classic>::max() && classic != wide) {
        fail("the end record and the ZIP64 end record disagree");
    }
    return wide;
}

// Takes the ZIP64 values for whatever the fixed fields saturate, in the
// order the format defines.
void apply_zip64_extra(Fields extra, ZipEntry& entry, bool wide_uncompressed, bool wide_compressed,
                       bool wide_offset, bool wide_disk) {
    std::uint64_t at = 0;
    const auto take = [&](std::size_t width) {
        if (extra.bytes.size() - at < width) fail("a ZIP64 extra field is too short for the values it replaces");
        const std::uint64_t value = extra.get(at, width);
        at += width;
        return value;
    };
    if (wide_uncompressed) entry.uncompressed_size = take(8);
    if (wide_compressed) entry.compressed_size = take(8);
    if (wide_offset) entry.local_header_offset = take(8);
    if (wide_disk) entry.disk = static_cast<std::uint32_t>(take(4));
}

std::vector<ZipEntry> parse_directory(Fields directory, std::uint64_t count) {
    std::vector<ZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::uint64_t at = 0;
    for (std::uint64_t n = 0; n < count; ++n) {
        const std::uint64_t left = directory.bytes.size() - at;
        if (left < central_header_size) fail("the central directory ends in the middle of an entry");
        if (directory.u32(at) != central_header_signature) {
            fail("a central-directory entry has a wrong signature");
        }
        ZipEntry entry;
        entry.flags = directory.u16(at + 8);
        entry.method = directory.u16(at + 10);
        entry.dos_time = directory.u16(at + 12);
        entry.dos_date = directory.u16(at + 14);
        entry.crc32 = directory.u32(at + 16);
        const std::uint32_t compressed = directory.u32(at + 20);
        const std::uint32_t uncompressed = directory.u32(at + 24);
        const std::uint16_t name_length = directory.u16(at + 28);
        const std::uint16_t extra_length = directory.u16(at + 30);
        const std::uint16_t comment_length = directory.u16(at + 32);
        const std::uint16_t disk = directory.u16(at + 34);
        const std::uint32_t offset = directory.u32(at + 42);
        entry.compressed_size = compressed;
        entry.uncompressed_size = uncompressed;
        entry.disk = disk;
        entry.local_header_offset = offset;

        std::uint64_t rest = left - central_header_size;
        if (name_length > rest) fail("a file name runs past the end of the central directory");
        rest -= name_length;
        if (extra_length > rest) fail("an extra field runs past the end of the central directory");
        rest -= extra_length;
        if (comment_length > rest) fail("a file comment runs past the end of the central directory");

        entry.name = std::string(directory.slice(at + central_header_size, name_length));
        const Fields extra{directory.slice(at + central_header_size + name_length, extra_length)};
        if (const auto zip64 = zip_fields::find_extra_field(extra, zip64_extra_id)) {
            apply_zip64_extra(Fields{*zip64}, entry, uncompressed == saturated32, compressed == saturated32,
                              offset == saturated32, disk == saturated16);
        }
        // Without a ZIP64 field a saturated value stays as recorded: it is
        // then the value itself (a member of exactly 4 GiB - 1 bytes).
        entries.push_back(std::move(entry));
        at += central_header_size + name_length + extra_length + comment_length;
    }
    // Bytes after the counted entries (a directory signature, say) are not
    // entries and are left alone.
    return entries;
}

// What to read: the whole directory, the end records alone, or the
// directory when it begins in this part and passes its checks (the end
// records alone else).
enum class Reach { directory, end_records, directory_if_here };

// The directory's bytes from the earlier part where it begins, on across
// the parts, to at most `limit` bytes into the last part (`last_bytes` reads
// those). Every size is checked before anything is read.
std::string directory_across_parts(const DirectoryPlace& place, const ZipEarlierParts& earlier,
                                   std::uint64_t limit, const ReadAt& last_bytes) {
    const std::uint64_t first_size = earlier.size(place.directory_disk);
    if (place.offset > first_size) fail("the central directory's offset lies past the end of its part");
    // What the parts hold from the directory's start to the end record;
    // counted until it suffices, so a hostile part number costs nothing.
    std::uint64_t available = first_size - place.offset;
    for (std::uint64_t part = place.directory_disk + 1; part < place.this_disk && available < place.size; ++part) {
        const std::uint64_t size = earlier.size(part);
        available = size > std::numeric_limits<std::uint64_t>::max() - available ? place.size : available + size;
    }
    if (available < place.size && place.size - available > limit) {
        fail("the central directory runs into the end record");
    }
    std::string directory;
    directory.reserve(static_cast<std::size_t>(place.size));
    std::uint64_t offset = place.offset;
    for (std::uint64_t part = place.directory_disk; part < place.this_disk && directory.size() < place.size; ++part) {
        const std::uint64_t size = part == place.directory_disk ? first_size : earlier.size(part);
        const std::uint64_t take = std::min<std::uint64_t>(place.size - directory.size(), size - offset);
        directory += earlier.read(part, offset, take);
        offset = 0;
    }
    if (directory.size() < place.size) directory += last_bytes(0, place.size - directory.size());
    return directory;
}

ZipLastPart parse(std::uint64_t file_size, const ReadAt& read_at, Reach reach = Reach::directory,
                  const ZipEarlierParts* earlier = nullptr) {
    if (file_size < end_record_size) fail("the file is too short to be a ZIP archive");
    const std::uint64_t tail_start = file_size - std::min(file_size, tail_size);
    const std::string tail_bytes = read_at(tail_start, file_size - tail_start);
    const Fields tail{tail_bytes};
    // Bytes [offset, offset + length) of the file, from the tail when it holds them.
    const auto bytes_at = [&](std::uint64_t offset, std::uint64_t length) -> std::string {
        if (offset >= tail_start) return std::string(tail.slice(offset - tail_start, length));
        return read_at(offset, length);
    };

    // The end record is the last signature whose comment fills the rest of
    // the file exactly; failing that, the last one whose comment fits with
    // bytes to spare (an archive with something appended).
    const std::uint64_t last = tail.bytes.size() - end_record_size;
    const std::uint64_t first = last > max_comment_size ? last - max_comment_size : 0;
    std::optional<std::uint64_t> exact, loose;
    bool any_signature = false;
    for (std::uint64_t pos = last + 1; pos-- > first;) {
        if (tail.u32(pos) != end_record_signature) continue;
        any_signature = true;
        const std::uint64_t rest = last - pos;
        const std::uint16_t comment = tail.u16(pos + 20);
        if (comment == rest) {
            exact = pos;
            break;
        }
        if (comment < rest && !loose) loose = pos;
    }
    if (!exact && !loose) {
        if (any_signature) fail("the end record's comment runs past the end of the file");
        fail("no end-of-central-directory record (not a ZIP archive, or cut short)");
    }
    const std::uint64_t end_pos = exact ? *exact : *loose;  // in the tail
    const std::uint64_t end_offset = tail_start + end_pos;   // in the file

    const std::uint16_t classic_this_disk = tail.u16(end_pos + 4);
    const std::uint16_t classic_directory_disk = tail.u16(end_pos + 6);
    const std::uint16_t classic_entries_here = tail.u16(end_pos + 8);
    const std::uint16_t classic_entries_total = tail.u16(end_pos + 10);
    const std::uint32_t classic_size = tail.u32(end_pos + 12);
    const std::uint32_t classic_offset = tail.u32(end_pos + 16);

    // The directory must end before the first end record.
    std::uint64_t directory_limit = end_offset;
    bool zip64 = false;
    DirectoryPlace wide{};
    if (end_pos >= zip64_locator_size && tail.u32(end_pos - zip64_locator_size) == zip64_locator_signature) {
        zip64 = true;
        const std::uint64_t locator_pos = end_pos - zip64_locator_size;
        const std::uint64_t locator_offset = tail_start + locator_pos;
        const std::uint32_t record_disk = tail.u32(locator_pos + 4);
        const std::uint64_t record_offset = tail.u64(locator_pos + 8);
        if (classic_this_disk != saturated16 && record_disk != classic_this_disk) {
            fail("the ZIP64 end record lies in another part of the split archive");
        }
        if (record_offset >= file_size || file_size - record_offset < zip64_end_record_size) {
            fail("the ZIP64 end-record locator points outside the file");
        }
        if (record_offset > locator_offset || locator_offset - record_offset < zip64_end_record_size) {
            fail("the ZIP64 end record overlaps its locator");
        }
        const std::string record_bytes = bytes_at(record_offset, zip64_end_record_size);
        const Fields record{record_bytes};
        if (record.u32(0) != zip64_end_record_signature) fail("no ZIP64 end record where its locator points");
        const std::uint64_t record_size = record.u64(4);  // counted after this field
        if (record_size < zip64_end_record_size - 12) fail("the ZIP64 end record is too short");
        if (record_size > locator_offset - record_offset - 12) fail("the ZIP64 end record overlaps its locator");
        wide.this_disk = record.u32(16);
        wide.directory_disk = record.u32(20);
        wide.entries_here = record.u64(24);
        wide.entries_total = record.u64(32);
        wide.size = record.u64(40);
        wide.offset = record.u64(48);
        if (wide.this_disk != record_disk) fail("the ZIP64 end record and its locator name different parts");
        directory_limit = record_offset;
    }

    DirectoryPlace place{};
    place.this_disk = combine(classic_this_disk, wide.this_disk, zip64);
    place.directory_disk = combine(classic_directory_disk, wide.directory_disk, zip64);
    place.entries_here = combine(classic_entries_here, wide.entries_here, zip64);
    place.entries_total = combine(classic_entries_total, wide.entries_total, zip64);
    place.size = combine(classic_size, wide.size, zip64);
    place.offset = combine(classic_offset, wide.offset, zip64);
    if (reach == Reach::end_records) return ZipLastPart{place.this_disk, std::nullopt};

    const auto read_directory = [&]() -> ZipArchive {
        // Offsets count from the start of the part where the directory starts.
        // One that starts in this file, the part holding the end record, is read
        // from it alone; one that starts earlier needs the earlier parts.
        const bool starts_earlier = place.directory_disk < place.this_disk;
        if (starts_earlier && earlier == nullptr) {
            fail("the central directory begins in an earlier part of the split archive");
        }
        if (place.directory_disk > place.this_disk) {
            fail("the end record places the central directory in a part after the last one");
        }
        // A directory that starts in the last part lies wholly in it, so the
        // entries of this part are all the entries.
        if (!starts_earlier && place.entries_here != place.entries_total) {
            fail("the end record's entry counts for this part and for the archive disagree");
        }
        if (place.entries_here > place.entries_total) {
            fail("the end record's entry counts for this part and for the archive disagree");
        }
        if (!starts_earlier && place.offset > file_size) {
            fail("the central directory's offset lies past the end of the file");
        }
        if (place.size > std::numeric_limits<std::uint64_t>::max() - place.offset) {
            fail("the central directory's size overflows");
        }
        if (!starts_earlier && place.offset + place.size > directory_limit) {
            fail("the central directory runs into the end record");
        }
        if (place.entries_total > place.size / central_header_size) {
            fail("the entry count is larger than the central directory can hold");
        }
        if (place.size > std::numeric_limits<std::size_t>::max()) fail("the central directory is too large to read");

        const std::string directory = starts_earlier
                                          ? directory_across_parts(place, *earlier, directory_limit, bytes_at)
                                          : bytes_at(place.offset, place.size);
        ZipArchive archive;
        archive.entries = parse_directory(Fields{directory}, place.entries_total);
        archive.last_part = place.this_disk;
        archive.directory_part = place.directory_disk;
        archive.directory_offset = place.offset;
        return archive;
    };
    if (reach == Reach::directory_if_here) {
        try {
            return ZipLastPart{place.this_disk, read_directory()};
        } catch (const ZipError&) {
            return ZipLastPart{place.this_disk, std::nullopt};
        }
    }
    return ZipLastPart{place.this_disk, read_directory()};
}

}  // namespace

DosDate dos_date(std::uint16_t raw) {
    return DosDate{raw & 0x1fu, (raw >> 5) & 0x0fu, 1980u + (raw >> 9)};
}

ZipArchive read_zip_archive_from_bytes(std::string_view whole_file) {
    return read_split_zip_archive_from_bytes(whole_file, {});
}

ZipArchive read_split_zip_archive_from_bytes(std::string_view last_part, const ZipEarlierParts& earlier) {
    return *parse(
                last_part.size(),
                [last_part](std::uint64_t offset, std::uint64_t length) {
                    return std::string(Fields{last_part}.slice(offset, length));
                },
                Reach::directory, earlier.read ? &earlier : nullptr)
                .archive;
}

namespace {

ZipLastPart parse_file(const fs::path& file, Reach reach, const ZipEarlierParts* earlier = nullptr) {
    std::error_code error;
    const fs::file_status status = fs::status(file, error);
    if (error) throw ZipError(error.message());
    if (fs::is_directory(status)) throw ZipError(std::make_error_code(std::errc::is_a_directory).message());
    if (!fs::is_regular_file(status)) throw ZipError("not a regular file");

    // What this machine cannot do (no descriptor left, an I/O error) is no
    // fault of the file's bytes: the caller must not judge the file by it.
    const auto cannot_read = [&file](const char* otherwise) {
        const int number = errno;
        return ZipReadError(platform::utf8_of(file.filename()), storage::system_error_text(number, otherwise));
    };
    errno = 0;
    const std::unique_ptr<std::FILE, decltype(&std::fclose)> input(storage::open_for_reading(file), std::fclose);
    if (!input) throw cannot_read("the file cannot be opened");
    errno = 0;
    const std::int64_t end = storage::seek_file_end(input.get());
    if (end < 0) throw cannot_read("the file's size cannot be found");

    return parse(static_cast<std::uint64_t>(end), [&input, &cannot_read](std::uint64_t offset, std::uint64_t length) {
        std::string bytes(static_cast<std::size_t>(length), '\0');
        errno = 0;
        const bool placed = storage::seek_file(input.get(), offset);
        const std::size_t got = placed ? std::fread(bytes.data(), 1, bytes.size(), input.get()) : 0;
        if (got != length) {
            // The size was measured first, so a short read is an I/O error or a
            // file that shrank meanwhile.
            if (!placed || std::ferror(input.get()) != 0) throw cannot_read("the file could not be read");
            throw ZipError("the file ended early while it was read");
        }
        return bytes;
    }, reach, earlier);
}

}  // namespace

ZipArchive read_zip_archive(const fs::path& file) { return *parse_file(file, Reach::directory).archive; }

ZipArchive read_split_zip_archive(const fs::path& last_part, const ZipEarlierParts& earlier) {
    return *parse_file(last_part, Reach::directory, &earlier).archive;
}

std::uint64_t read_zip_part_count(const fs::path& file) { return parse_file(file, Reach::end_records).last_part; }

ZipLastPart read_zip_last_part(const fs::path& file) { return parse_file(file, Reach::directory_if_here); }

std::vector<ZipEntry> read_zip_directory_from_bytes(std::string_view whole_file) {
    return read_zip_archive_from_bytes(whole_file).entries;
}

std::vector<ZipEntry> read_zip_directory(const fs::path& file) { return read_zip_archive(file).entries; }

const ZipEntry* find_zip_entry(const std::vector<ZipEntry>& entries, std::string_view name) {
    for (const auto& entry : entries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace kelvo::zip
