/*
 * Finds a member's data behind its local header and hands out bytes that may run across several
 * parts. ZipDataReader keeps a place and a count of bytes left; next_run settles how far it may go
 * within one part, and read and skip then advance by that much. locate_member_data reads the
 * header through the same class, so a header split between parts obeys the same limits as data.
 * The limits come from the directory's start, the parts' sizes and the ends that zip_member_ends
 * derives. A reader refers to its ZipParts, which must outlive it.
 */
#include "zip/zip_member_reader.hpp"

#include <algorithm>
#include <array>

#include "zip/zip_fields.hpp"

namespace kelvo::zip {

namespace {

using zip_fields::fail;
using zip_fields::Fields;
using zip_fields::saturated32;

constexpr std::uint32_t local_header_signature = 0x04034b50;
// The fixed fields, up to where the name begins.
constexpr std::size_t local_header_size = 30;
constexpr std::uint16_t encrypted_flag = 0x0001;
// The CRC-32 and sizes follow the data, and the local header holds zeros.
constexpr std::uint16_t data_descriptor_flag = 0x0008;

// Where the bytes of a part that may hold member data end.
std::uint64_t data_end_of(const ZipParts& parts, std::uint64_t part) {
    // A part before the directory's counts whole, the directory's own part up to the directory, a
    // later one not at all. If the directory starts at offset 700, a part of 900 bytes ends at
    // 700, but one of only 400 ends at 400.
    const std::uint64_t size = parts.sizes[part];
    if (part < parts.data_end.part) return size;
    return part == parts.data_end.part ? std::min(size, parts.data_end.offset) : 0;
}

// Reads exactly out.size() bytes from the reader.
void read_exactly(ZipDataReader& reader, std::span<char> out) {
    // One read stops at a part's end, so a header lying across two parts takes two or more passes.
    for (std::size_t got = 0; got < out.size();) {
        const std::size_t n = reader.read(out.subspan(got));
        if (n == 0) fail("a local header is cut short");  // unreachable: the reader's size is out.size()
        got += n;
    }
}

// A value of the local header, checked against the central directory's
// when the local header records it.
void check_recorded(std::uint64_t local, std::uint64_t central, const char* reason) {
    if (local != central) fail(reason);
}

}  // namespace

ZipDataReader::ZipDataReader(const ZipParts& parts, const ZipMemberData& data)
    : parts_(parts), at_(data.start), left_(data.size), end_(data.end) {}

// Where the bytes the reader may take from a part end.
std::uint64_t ZipDataReader::end_in(std::uint64_t part) const {
    const std::uint64_t end = data_end_of(parts_, part);
    // Only the part that holds the member's end is narrowed; next_run refuses the parts after it.
    return part == end_.part ? std::min(end, end_.offset) : end;
}

// Moves at_ only from part to part; the caller advances the offset and left_ by the run it used.
// At offset 990 of a part that ends at 1000, with 40 bytes left and 64 wanted, it gives 10, and
// the next call starts the following part and gives 30.
std::uint64_t ZipDataReader::next_run(std::uint64_t wanted) {
    // Comes before the limit checks, so a reader that has finished exactly at its end, or has no
    // data, does not throw.
    if (left_ == 0 || wanted == 0) return 0;
    // A part ends where its data ends; the reading goes on at the start of
    // the next one.
    // The last member's bytes end where the directory starts.
    const char* past_end = end_ == parts_.data_end ? "the member's data runs into the central directory"
                                                   : "the member's data runs past the next member's local header";
    for (;;) {
        // Guards the indexing of unreadable and sizes below.
        if (at_.part >= parts_.count()) fail("the member's data runs past the end of the last part");
        if (at_.part > end_.part) fail(past_end);
        if (!parts_.unreadable[at_.part].empty()) throw ZipError(parts_.unreadable[at_.part]);
        const std::uint64_t end = end_in(at_.part);
        if (at_.offset < end) break;
        if (at_.part == end_.part) {
            // If the part stops short of the member's recorded end, the file is too small;
            // otherwise the data is too long for its place.
            if (end == end_.offset) fail(past_end);
            fail("its part ends before the next member's local header (the part is cut short)");
        }
        // There is no further part to go on in: this is the last one, or the one that holds the
        // directory.
        if (at_.part + 1 == parts_.count() || at_.part >= parts_.data_end.part) {
            if (parts_.sizes[at_.part] > end) fail("the member's data runs into the central directory");
            fail("the member's data runs past the end of the last part");
        }
        ++at_.part;
        at_.offset = 0;
    }
    // At least 1, since the loop ends only with the offset below the part's end.
    return std::min<std::uint64_t>({wanted, left_, end_in(at_.part) - at_.offset});
}

std::size_t ZipDataReader::read(std::span<char> out) {
    const std::size_t n = static_cast<std::size_t>(next_run(out.size()));
    if (n == 0) return 0;
    // Comes before the position moves, so if it throws, part() still names the part that failed.
    parts_.read(at_.part, at_.offset, out.first(n));
    at_.offset += n;
    left_ -= n;
    return n;
}

std::uint64_t ZipDataReader::skip(std::uint64_t n) {
    std::uint64_t passed = 0;
    // Ends when n bytes are passed or none are left, as next_run gives 0 for both.
    while (const std::uint64_t run = next_run(n - passed)) {
        at_.offset += run;
        left_ -= run;
        passed += run;
    }
    return passed;
}

std::vector<ZipPosition> zip_member_ends(const ZipArchive& archive) {
    const auto& entries = archive.entries;
    std::vector<std::size_t> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto place = [&](std::size_t i) { return ZipPosition{entries[i].disk, entries[i].local_header_offset}; };
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return place(a) < place(b); });
    std::vector<ZipPosition> ends(entries.size(), zip_directory_start(archive));
    // Members at (0,0), (0,500) and (1,20) with the directory at (1,300) end at (0,500), (1,20)
    // and (1,300). Of two members at the same place, the first ends where it starts, so reading
    // its header fails. The minimum keeps a member placed after the directory from extending
    // another's end past it.
    for (std::size_t k = 0; k + 1 < order.size(); ++k) ends[order[k]] = std::min(place(order[k + 1]), ends[order[k]]);
    return ends;
}

ZipMemberData locate_member_data(const ZipParts& parts, const ZipEntry& entry, ZipPosition end) {
    if (entry.disk >= parts.count()) fail("the member starts in a part after the last one");
    // Without this, next_run would step over the part's end and look for the header at the start
    // of the next part. An unreadable part is left to the reader, which throws the recorded
    // reason.
    if (parts.unreadable[entry.disk].empty() && entry.local_header_offset >= data_end_of(parts, entry.disk)) {
        fail("the member's local header lies past the end of its part");
    }
    // The fixed header is treated as a 30-byte piece of data, bounded by the member's end.
    ZipDataReader reader(parts, {{entry.disk, entry.local_header_offset}, local_header_size, false, end});
    std::array<char, local_header_size> fixed{};
    read_exactly(reader, fixed);
    const Fields header{std::string_view(fixed.data(), fixed.size())};
    if (header.u32(0) != local_header_signature) fail("no local header where the central directory places the member");
    const std::uint16_t flags = header.u16(6);
    if (header.u16(8) != entry.method) {
        fail("the local header and the central directory name different compression methods");
    }
    // Only the encryption bit has to agree; other flag bits may differ between the two records.
    if ((flags & encrypted_flag) != (entry.flags & encrypted_flag)) {
        fail("the local header and the central directory disagree on encryption");
    }
    const std::uint32_t crc = header.u32(14);
    const std::uint32_t compressed = header.u32(18);
    const std::uint32_t uncompressed = header.u32(22);
    const std::uint16_t name_length = header.u16(26);
    const std::uint16_t extra_length = header.u16(28);

    // The name and extra fields follow, possibly in the next part.
    std::string variable(std::size_t{name_length} + extra_length, '\0');
    // Starts where the fixed fields ended, which may be the very end of a part; the reader then
    // goes on in the next one. Both lengths are 16-bit, so their sum cannot overflow.
    ZipDataReader rest(parts, {reader.position(), variable.size(), false, end});
    read_exactly(rest, variable);
    const Fields fields{variable};
    if (fields.slice(0, name_length) != entry.name) fail("the local header names another file");

    // The local header's own flag decides, because it tells whether these local fields hold
    // values.
    if ((flags & data_descriptor_flag) == 0) {
        check_recorded(crc, entry.crc32, "the local header and the central directory record different CRC-32 values");
        const char* sizes_differ = "the local header and the central directory record different sizes";
        // Saturated sizes stand in the local ZIP64 field: uncompressed, then compressed.
        const auto zip64 = zip_fields::find_extra_field(Fields{fields.slice(name_length, extra_length)},
                                                        zip_fields::zip64_extra_id);
        const bool wide = compressed == saturated32 || uncompressed == saturated32;
        // Sixteen bytes hold both sizes, so both are compared from the ZIP64 field even if only
        // one of them is saturated.
        if (wide && zip64 && zip64->size() >= 16) {
            check_recorded(Fields{*zip64}.u64(0), entry.uncompressed_size, sizes_differ);
            check_recorded(Fields{*zip64}.u64(8), entry.compressed_size, sizes_differ);
        } else if (!wide) {
            check_recorded(uncompressed, entry.uncompressed_size, sizes_differ);
            check_recorded(compressed, entry.compressed_size, sizes_differ);
        }
    }
    // The size is the directory's, since the local one may be zero or saturated.
    return {rest.position(), entry.compressed_size, (flags & encrypted_flag) != 0, end};
}

// Both callbacks hold a reference to parts, so it must outlive the returned object.
ZipEarlierParts zip_earlier_parts(const ZipParts& parts) {
    ZipEarlierParts earlier;
    earlier.size = [&parts](std::uint64_t part) {
        if (part >= parts.count()) fail("the central directory begins in a part after the last one");
        if (!parts.unreadable[part].empty()) throw ZipError(parts.unreadable[part]);
        return parts.sizes[part];
    };
    // Does not check the range itself: offset and length must lie within what size gave for the
    // part.
    earlier.read = [&parts](std::uint64_t part, std::uint64_t offset, std::uint64_t length) {
        std::string bytes(static_cast<std::size_t>(length), '\0');
        parts.read(part, offset, bytes);
        return bytes;
    };
    return earlier;
}

}  // namespace kelvo::zip
