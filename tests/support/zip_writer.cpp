/*
 * Builds ZIP archives byte by byte in memory, in the layout the zip program gives them, and writes
 * them to disk. Option words are turned into settings first; then each member is packed,
 * checksummed, perhaps encrypted, and sent through one volume buffer that cuts the output into
 * parts, while its directory entry is kept back. After the last member come the directory and the
 * end records. Positions are asked from the volume buffer just before a record is put, since a put
 * moves them.
 */
#include "support/zip_writer.hpp"

#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace kelvo::testing {

namespace fs = std::filesystem;

namespace {

constexpr std::uint16_t made_by_unix_3_0 = 0x031e;
constexpr std::uint16_t needs_stored = 10;
constexpr std::uint16_t needs_deflated = 20;
constexpr std::uint16_t needs_zip64 = 45;
constexpr std::uint32_t unix_regular_file_0644 = 0100644u << 16;
// In a 32-bit field this tells a reader to look for the true value in the ZIP64 data.
constexpr std::uint32_t all_ones_32 = 0xffffffffu;

// ZIP numbers are little-endian: 300 becomes 2c 01. Bits above the field's width are dropped
// without a check.
void put16(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 2; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
void put32(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}
void put64(std::string& out, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

// The archive as zip writes it: records never cross a volume's end (one
// that does not fit in what is left of a volume begins the next, leaving
// the volume short), member data does.
class Volumes {
public:
    explicit Volumes(std::uint64_t split_size) : split_size_(split_size) {}

    void put_record(std::string_view record) {
        if (split_size_ != 0 && current_.size() + record.size() > split_size_) next_volume();
        current_ += record;
    }
    // With volumes of 100 bytes and 90 used, 130 bytes go out as 10, 100 and 20. Fullness is
    // checked before writing, so data that ends exactly at the limit does not open an empty
    // volume.
    void put_data(std::string_view data) {
        while (!data.empty()) {
            if (split_size_ != 0 && current_.size() == split_size_) next_volume();
            const std::size_t room = split_size_ == 0 ? data.size() : split_size_ - current_.size();
            const std::size_t take = std::min(room, data.size());
            current_.append(data.substr(0, take));
            data.remove_prefix(take);
        }
    }
    // Where the next byte goes when it is part of a record that fits.
    std::uint32_t disk_for(std::size_t record_size) const {
        // Uses the same test as put_record without changing anything, so the answer holds for a
        // record of this size put next, and not after another put.
        return static_cast<std::uint32_t>(done_.size()) + (fits(record_size) ? 0 : 1);
    }
    std::uint64_t offset_for(std::size_t record_size) const { return fits(record_size) ? current_.size() : 0; }
    std::uint32_t disk() const { return static_cast<std::uint32_t>(done_.size()); }
    std::vector<std::string> finish() {
        done_.push_back(std::move(current_));
        return std::move(done_);
    }

private:
    bool fits(std::size_t record_size) const {
        return split_size_ == 0 || current_.size() + record_size <= split_size_;
    }
    void next_volume() {
        done_.push_back(std::move(current_));
        current_.clear();
    }

    std::uint64_t split_size_;
    std::vector<std::string> done_;
    std::string current_;
};

struct Packed {
    std::string data;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    bool text = false;
};

// zip's "-6" with zlib's deflate. zip stores a member that does not get
// smaller when it has all of it at hand (up to 32k; above, zip has written
// the deflated data already and keeps it, larger or not), and keeps the
// text-or-binary guess that deflating made.
Packed pack(const std::string& content, bool store) {
    Packed packed;
    if (store || content.empty()) {
        packed.data = content;
        return packed;
    }
    z_stream stream{};
    // Negative window bits give raw deflate data without zlib's own head and checksum, which is
    // what a ZIP member holds.
    if (deflateInit2(&stream, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2 failed");
    // The bound is large enough for the whole result, so one call with Z_FINISH must reach
    // Z_STREAM_END; any other status is an error.
    std::string out(deflateBound(&stream, static_cast<uLong>(content.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    stream.avail_in = static_cast<uInt>(content.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    packed.text = stream.data_type == Z_TEXT;
    deflateEnd(&stream);
    if (status != Z_STREAM_END) throw std::runtime_error("deflate failed");
    constexpr std::size_t stored_when_no_smaller_up_to = 32768;
    // Equal size counts as not smaller: 100 bytes that deflate to 100 are stored, whereas 40000
    // that grow to 40010 stay deflated.
    if (out.size() < content.size() || content.size() > stored_when_no_smaller_up_to) {
        packed.data = std::move(out);
        packed.method = 8;
    } else {
        packed.data = content;
    }
    return packed;
}

std::uint32_t crc_of(const std::string& content) {
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t done = 0;
    while (done < content.size()) {
        // zlib takes the length as an unsigned int, so long content goes in pieces of at most 1
        // GiB; carrying the checksum on gives the same value as one pass.
        const std::size_t chunk = std::min<std::size_t>(content.size() - done, 1u << 30);
        crc = crc32(crc, reinterpret_cast<const Bytef*>(content.data() + done), static_cast<uInt>(chunk));
        done += chunk;
    }
    return static_cast<std::uint32_t>(crc);
}

// Traditional PKWARE encryption: the member's data behind a 12-byte header
// whose last byte is the check byte, all of it enciphered with keys that
// the password and the plain bytes so far make.
class TraditionalCipher {
public:
    explicit TraditionalCipher(const std::string& password) {
        for (const char c : password) update(static_cast<unsigned char>(c));
    }
    std::string encrypt(std::string_view plain) {
        std::string out(plain.size(), '\0');
        for (std::size_t i = 0; i < plain.size(); ++i) {
            const auto byte = static_cast<unsigned char>(plain[i]);
            // The key stream byte is taken before the plain byte enters the keys; a reader knows
            // that byte only after deciphering it, so the order cannot be turned round.
            out[i] = static_cast<char>(byte ^ stream_byte());
            update(byte);
        }
        return out;
    }

private:
    static std::uint32_t crc_step(std::uint32_t crc, unsigned char byte) {
        return static_cast<std::uint32_t>(get_crc_table()[(crc ^ byte) & 0xff]) ^ (crc >> 8);
    }
    // Each key feeds on the new value of the one before, so the order matters; the sums wrap
    // modulo 2 to the 32nd.
    void update(unsigned char byte) {
        keys_[0] = crc_step(keys_[0], byte);
        keys_[1] = (keys_[1] + (keys_[0] & 0xff)) * 134775813u + 1;
        keys_[2] = crc_step(keys_[2], static_cast<unsigned char>(keys_[1] >> 24));
    }
    unsigned char stream_byte() const {
        // Cut to 16 bits, so the product below fits in 32.
        const std::uint32_t temp = (keys_[2] | 2) & 0xffff;
        return static_cast<unsigned char>(((temp * (temp ^ 1)) >> 8) & 0xff);
    }
    std::uint32_t keys_[3] = {0x12345678u, 0x23456789u, 0x34567890u};
};

}  // namespace

std::uint64_t zip_split_size(std::string_view text) {
    std::uint64_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    // Exactly one character must follow the digits: "64k" passes and gives 65536, "64" and "64kb"
    // are refused. The check also ensures that *end exists for the switch.
    if (error != std::errc{} || end + 1 != text.data() + text.size() || number == 0)
        throw std::invalid_argument("not a split size: " + std::string(text));
    switch (*end) {
        case 'k': case 'K': return number << 10;
        case 'm': case 'M': return number << 20;
        case 'g': case 'G': return number << 30;
        default: throw std::invalid_argument("not a split size: " + std::string(text));
    }
}

// Words are read from left to right and a repeated option overwrites the earlier one. "-P" or "-s"
// as the last word has no value to take and is refused like an unknown option.
ZipWriterOptions zip_writer_options(const std::vector<std::string>& options) {
    ZipWriterOptions result;
    for (std::size_t i = 0; i < options.size(); ++i) {
        if (options[i] == "-0") {
            result.store = true;
        } else if (options[i] == "-fz") {
            result.force_zip64 = true;
        } else if (options[i] == "-P" && i + 1 < options.size()) {
            result.password = options[++i];
        } else if (options[i] == "-s" && i + 1 < options.size()) {
            result.split_size = zip_split_size(options[++i]);
        } else {
            throw std::invalid_argument("the zip writer does not make option " + options[i]);
        }
    }
    return result;
}

// Packs a time into the DOS form, date in the upper half, time in the lower. 2024-05-06 07:08:09
// gives 44, 5, 6 as 0x58a6 and 7, 8, 4 as 0x3904, together 0x58a63904. Empty text means the
// present local time.
std::uint32_t dos_date_time(std::string_view modified) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (modified.empty()) {
        const std::time_t now = std::time(nullptr);
        const std::tm* local = std::localtime(&now);
        year = local->tm_year + 1900;
        month = local->tm_mon + 1;
        day = local->tm_mday;
        hour = local->tm_hour;
        minute = local->tm_min;
        second = local->tm_sec;
    } else {
        const std::string text(modified);
        const int fields =
            std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute, &second);
        // Five fields are enough, the seconds then stay 0. Years before 1980 cannot be expressed,
        // as the date counts from there.
        if ((fields != 5 && fields != 6) || second > 59 || year < 1980 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59)
            throw std::invalid_argument("not a time as YYYY-MM-DD HH:MM: " + text);
    }
    const auto date = static_cast<std::uint32_t>(((year - 1980) << 9) | (month << 5) | day);
    const auto time = static_cast<std::uint32_t>((hour << 11) | (minute << 5) | (second / 2));
    return (date << 16) | time;
}

std::vector<ZipFile> zip_archive_files(const std::string& name, const std::vector<ZipContent>& members,
                                       const ZipWriterOptions& options) {
    Volumes volumes(options.split_size);
    if (options.split_size != 0) volumes.put_record(std::string_view("PK\x07\x08", 4));

    std::vector<std::string> central;
    for (const auto& member : members) {
        Packed packed = pack(member.content, options.store);
        const std::uint32_t crc = crc_of(member.content);
        const std::uint32_t stamp = dos_date_time(member.modified);
        const bool zip64 = options.force_zip64;
        const bool encrypted = !options.password.empty();
        const std::uint16_t needs = zip64 ? needs_zip64 : packed.method == 8 ? needs_deflated : needs_stored;
        // Encrypted: bit 0; bit 3, a data descriptor follows the data.
        const std::uint16_t flags = encrypted ? 0x0009 : 0;
        if (encrypted) {
            std::string header = random_bytes(11, crc);
            header += static_cast<char>((stamp >> 8) & 0xff);  // with bit 3, the time's high byte checks
            TraditionalCipher cipher(options.password);
            packed.data = cipher.encrypt(header) + cipher.encrypt(packed.data);
        }

        std::string local("PK\x03\x04", 4);
        put16(local, needs);
        put16(local, flags);
        put16(local, packed.method);
        put32(local, stamp);
        put32(local, crc);
        put32(local, zip64 ? all_ones_32 : packed.data.size());
        put32(local, zip64 ? all_ones_32 : member.content.size());
        put16(local, member.name.size());
        // Tag and length of 2 bytes each, then two sizes of 8: 20 bytes.
        put16(local, zip64 ? 20 : 0);
        local += member.name;
        if (zip64) {
            put16(local, 0x0001);
            put16(local, 16);
            put64(local, member.content.size());
            put64(local, packed.data.size());
        }
        // Asked before the header is put: afterwards both would point behind it. The directory
        // entry needs the place where the header begins.
        const std::uint32_t disk = volumes.disk_for(local.size());
        const std::uint64_t offset = volumes.offset_for(local.size());
        volumes.put_record(local);
        volumes.put_data(packed.data);
        if (encrypted) {
            std::string descriptor("PK\x07\x08", 4);
            put32(descriptor, crc);
            put32(descriptor, packed.data.size());
            put32(descriptor, member.content.size());
            volumes.put_record(descriptor);
        }

        // The directory's ZIP64 field holds the uncompressed size only: the
        // other sizes and offsets fit in their own fields.
        std::string entry("PK\x01\x02", 4);
        put16(entry, made_by_unix_3_0);
        put16(entry, needs);
        put16(entry, flags);
        put16(entry, packed.method);
        put32(entry, stamp);
        put32(entry, crc);
        put32(entry, packed.data.size());
        put32(entry, zip64 ? all_ones_32 : member.content.size());
        put16(entry, member.name.size());
        put16(entry, zip64 ? 12 : 0);
        put16(entry, 0);
        put16(entry, disk);
        put16(entry, packed.text ? 1 : 0);
        put32(entry, unix_regular_file_0644);
        put32(entry, offset);
        entry += member.name;
        if (zip64) {
            put16(entry, 0x0001);
            put16(entry, 8);
            put64(entry, member.content.size());
        }
        central.push_back(std::move(entry));
    }

    std::uint64_t directory_size = 0;
    for (const auto& entry : central) directory_size += entry.size();
    // The directory starts where its first entry goes, which may be a new volume; an archive
    // without members takes the position for a record of size 0.
    const std::uint32_t directory_disk = central.empty() ? volumes.disk_for(0) : volumes.disk_for(central[0].size());
    const std::uint64_t directory_offset =
        central.empty() ? volumes.offset_for(0) : volumes.offset_for(central[0].size());
    std::uint64_t entries_on_last_disk = 0;
    std::uint32_t entry_disk = directory_disk;
    // zip's count of a volume's entries leaves out the entry that began it.
    for (const auto& entry : central) {
        // Two entries on one volume and two on the next give 1: the third resets the count to 0,
        // the fourth raises it.
        const std::uint32_t disk = volumes.disk_for(entry.size());
        if (disk != entry_disk) {
            entries_on_last_disk = 0;
        } else {
            ++entries_on_last_disk;
        }
        entry_disk = disk;
        volumes.put_record(entry);
    }

    constexpr std::size_t zip64_end_size = 56;
    constexpr std::size_t locator_size = 20;
    constexpr std::size_t end_size = 22;
    if (options.force_zip64) {
        const std::uint32_t end_disk = volumes.disk_for(zip64_end_size);
        // If the end record itself opens a volume, that volume has no entries. The same check
        // follows for the last record below.
        if (end_disk != entry_disk) entries_on_last_disk = 0;
        entry_disk = end_disk;
        const std::uint64_t end_offset = volumes.offset_for(zip64_end_size);
        std::string record("PK\x06\x06", 4);
        // The size field leaves out the signature and itself, 4 + 8 bytes, so it says 44.
        put64(record, zip64_end_size - 12);
        put16(record, made_by_unix_3_0);
        put16(record, needs_zip64);
        put32(record, end_disk);
        put32(record, directory_disk);
        put64(record, entries_on_last_disk);
        put64(record, central.size());
        put64(record, directory_size);
        put64(record, directory_offset);
        volumes.put_record(record);

        std::string locator("PK\x06\x07", 4);
        const std::uint32_t locator_disk = volumes.disk_for(locator_size);
        put32(locator, end_disk);
        put64(locator, end_offset);
        // Disks are numbered from 0 and this field is a count, hence the one more.
        put32(locator, locator_disk + 1);
        volumes.put_record(locator);
    }
    const std::uint32_t last_disk = volumes.disk_for(end_size);
    if (last_disk != entry_disk) entries_on_last_disk = 0;
    std::string end("PK\x05\x06", 4);
    put16(end, last_disk);
    put16(end, directory_disk);
    put16(end, entries_on_last_disk);
    put16(end, central.size());
    put32(end, directory_size);
    // All ones send a reader to the ZIP64 record by way of the locator.
    put32(end, options.force_zip64 ? all_ones_32 : directory_offset);
    put16(end, 0);
    volumes.put_record(end);

    std::vector<std::string> parts = volumes.finish();
    std::vector<ZipFile> files;
    // The last volume gets the .zip name because it holds the end record, where reading starts;
    // the earlier ones take suffixes numbered from 1.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) files.push_back({name + volume_suffix(i + 1), std::move(parts[i])});
    files.push_back({name + ".zip", std::move(parts.back())});
    return files;
}

// Returns the .zip name first, then the other volumes in order. The old files go before the new
// archive is built, so an exception on a bad member time leaves neither.
std::vector<std::string> write_zip(const fs::path& folder, const std::string& name,
                                   const std::vector<ZipContent>& members, const ZipWriterOptions& options) {
    std::error_code ignored;
    fs::remove(folder / (name + ".zip"), ignored);
    // Stops at the first number that is missing or cannot be removed. Without this, volumes of an
    // earlier, more finely split archive would stay beside the new one.
    for (std::uint64_t n = 1; fs::remove(folder / (name + volume_suffix(n)), ignored); ++n) {
    }
    std::vector<ZipFile> files = zip_archive_files(name, members, options);
    std::vector<std::string> names{files.back().name};
    for (const auto& file : files) write_file(folder / file.name, file.bytes);
    for (std::size_t i = 0; i + 1 < files.size(); ++i) names.push_back(files[i].name);
    return names;
}

}  // namespace kelvo::testing
