// Reads the central directory of a ZIP file. It serves for the ".zip" part
// of a split archive on its own: the directory is found from the
// end-of-central-directory record, disk numbers do not stop it, and no
// member data is read (platform/zip_member_reader reads that).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::zip {

// The file is no readable ZIP directory; what() says why, in one line,
// without the file's path (the caller names the file).
struct ZipError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file could not be opened or read (no descriptor left, an I/O error): a
// failure of this machine, not a fault of the archive's bytes. what() is
// "cannot read {file name}: {cause}".
struct ZipReadError : ZipError {
    ZipReadError(const std::string& file_name, std::string why)
        : ZipError("cannot read " + file_name + ": " + why), cause(std::move(why)) {}
    std::string cause;  // the system's text, without the file's name
};

// One central-directory entry, as recorded (ZIP64 values where present).
struct ZipEntry {
    std::string name;  // the recorded bytes, unchanged
    std::uint16_t flags = 0;   // the general-purpose bits (bit 0: encrypted)
    std::uint16_t method = 0;  // compression method: 0 stored, 8 deflated
    std::uint16_t dos_time = 0;
    std::uint16_t dos_date = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;
    std::uint64_t local_header_offset = 0;
    std::uint32_t disk = 0;  // the part in which the member's data starts
};

struct DosDate {
    unsigned day, month, year;
};

// Year 1980 plus bits 9 to 15, month in bits 5 to 8, day in bits 0 to 4.
DosDate dos_date(std::uint16_t raw);

// What the part holding the end record tells of the whole archive.
struct ZipArchive {
    std::vector<ZipEntry> entries;  // the central directory, in recorded order
    // The number of the part that holds the end record, counted from 0: a
    // split archive "x.zip" with "x.z01" to "x.zN" has N here, a whole one 0.
    std::uint64_t last_part = 0;
    // Where the central directory starts: in this part, at this offset. It
    // is the last part unless the directory begins in an earlier one (zip
    // splits wherever a volume fills up).
    std::uint64_t directory_part = 0;
    std::uint64_t directory_offset = 0;
};

// The parts before the last of a split archive, for a central directory
// that begins in one of them.
struct ZipEarlierParts {
    // The size of part k (k below the last part); throws ZipError when the
    // part cannot be read.
    std::function<std::uint64_t(std::uint64_t part)> size;
    // Exactly `length` bytes of part k from `offset`, which lie inside it;
    // throws ZipError.
    std::function<std::string(std::uint64_t part, std::uint64_t offset, std::uint64_t length)> read;
};

// The directory and the part count of the archive whose last part is
// `file`. Throws ZipError, after the same checks as read_zip_directory.
ZipArchive read_zip_archive(const std::filesystem::path& file);
ZipArchive read_zip_archive_from_bytes(std::string_view whole_file);

// The same, but a directory that begins in an earlier part is read from
// there on, across the parts, with the same checks. Throws ZipError.
ZipArchive read_split_zip_archive(const std::filesystem::path& last_part, const ZipEarlierParts& earlier);
ZipArchive read_split_zip_archive_from_bytes(std::string_view last_part, const ZipEarlierParts& earlier);

// The part number of the end record (ZipArchive::last_part) of the archive
// whose last part is `file`, from its end records alone. Throws ZipError
// when the file is no ZIP archive's last part; the directory is not read,
// so one that begins in an earlier part of a split archive does not count.
std::uint64_t read_zip_part_count(const std::filesystem::path& file);

// The last part of an archive read once for both uses a walk has: its part
// count, and its directory where that can be read from it alone.
struct ZipLastPart {
    std::uint64_t last_part = 0;  // as ZipArchive::last_part
    // The directory, as read_zip_archive gives it; nullopt when it begins in
    // an earlier part or fails a check (read_split_zip_archive reads it
    // across the parts, or says what is wrong).
    std::optional<ZipArchive> archive;
};

// The end records of `file`, and its directory when that begins in it.
// Throws ZipError only where read_zip_part_count does: a directory that
// cannot be read is no error here.
ZipLastPart read_zip_last_part(const std::filesystem::path& file);

// Every entry of the central directory, in recorded order. Throws ZipError.
// The directory must begin in this file, the part that holds the end record;
// it is then wholly here, and nothing of the other parts is needed. With a
// ZIP64 end record, its values are taken and must agree with every classic
// field that is not saturated.
std::vector<ZipEntry> read_zip_directory(const std::filesystem::path& file);

// The same for a whole file already in memory; read_zip_directory runs the
// same checks over the file's bytes. Throws ZipError.
std::vector<ZipEntry> read_zip_directory_from_bytes(std::string_view whole_file);

// The first entry whose name equals `name` exactly; nullptr if none.
const ZipEntry* find_zip_entry(const std::vector<ZipEntry>& entries, std::string_view name);

}  // namespace kelvo::zip
