/*
 * Judges members in two ways that share one path into the parts. The full check finds a member's
 * data through its local header, pulls it through a ZipDataReader into a running Digest, inflating
 * on the way if need be, and compares the result with the directory entry. The layout check finds
 * the data the same way but only steps over it, then turns a failure into a list of suspect parts.
 * Both receive bad findings as ZipError from the reader and translate them into results, so an
 * exception is the normal route for damage.
 */
#include "zip/zip_check.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <numeric>
#include <memory>
#include <new>
#include <vector>

namespace kelvo::zip {

namespace {

constexpr std::uint16_t stored_method = 0;
constexpr std::uint16_t deflated_method = 8;
// Large enough that reads and inflate calls cost little per byte, small
// enough for one buffer pair per checking thread.
constexpr std::size_t in_chunk = std::size_t{1} << 20;
// Both chunk sizes are cast to zlib's uInt before an inflate call, so they must stay within its
// range.
constexpr std::size_t out_chunk = std::size_t{1} << 18;

std::string hex32(std::uint32_t value) {
    // Two characters for "0x", eight digits and the terminating null make 11.
    char text[11];
    std::snprintf(text, sizeof text, "0x%08x", static_cast<unsigned>(value));
    return text;
}

// The CRC-32 and size of what a member's data gives, summed as it comes.
struct Digest {
    // With a null buffer zlib returns the CRC's starting value, so a member with no bytes ends
    // with that value and size 0.
    std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, nullptr, 0));
    std::uint64_t size = 0;

    void add(const char* bytes, std::size_t n) {
        // crc32_z takes a size_t length, where crc32 takes the narrower uInt, so n needs no
        // splitting.
        crc = static_cast<std::uint32_t>(crc32_z(crc, reinterpret_cast<const Bytef*>(bytes), n));
        size += n;
    }
};

// Inflates raw deflate data, freeing zlib's state on every way out.
struct Inflater {
    // The braces zero the stream, and null allocator fields make zlib use its own allocation
    // functions.
    z_stream stream{};
    Inflater() {
        // Negative window bits mean raw deflate, without a zlib header or trailer, as ZIP stores
        // it. A throw from here skips the destructor, so inflateEnd does not run on a stream that
        // was never set up.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) throw std::bad_alloc();
    }
    ~Inflater() { inflateEnd(&stream); }
    // zlib's inner state points back at its z_stream, and a copy would also free that state a
    // second time.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
};

// The data's digest, or throws ZipError for data that is damaged on the way.
Digest digest_stored(ZipDataReader& reader, std::vector<char>& in) {
    Digest digest;
    while (const std::size_t n = reader.read(in)) digest.add(in.data(), n);
    return digest;
}

// The outer loop refills the input, the inner one empties the output buffer until the input is
// used up. It returns only if the deflate stream ends exactly where the compressed data ends.
Digest digest_deflated(ZipDataReader& reader, std::vector<char>& in, std::vector<char>& out,
                       std::uint64_t expected_size) {
    Digest digest;
    Inflater inflater;
    z_stream& z = inflater.stream;
    bool ended = false;
    while (!ended) {
        const std::size_t n = reader.read(in);
        // The reader gives 0 only once all compressed bytes are handed out, so the stream still
        // lacks its end mark. A deflated member with compressed size 0 ends here too.
        if (n == 0) throw ZipError("the deflated data is cut short");
        z.next_in = reinterpret_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(n);
        // The loop is left through its breaks or a throw: a full output buffer can leave data
        // pending inside zlib even when avail_in is 0, so one more call is needed to fetch it.
        while (z.avail_in > 0 || !ended) {
            z.next_out = reinterpret_cast<Bytef*>(out.data());
            z.avail_out = static_cast<uInt>(out.size());
            const int result = inflate(&z, Z_NO_FLUSH);
            // The buffer is reused from its start on each pass, so this call's output is what
            // avail_out fell by.
            digest.add(out.data(), out.size() - z.avail_out);
            // Bomb-proof: more than the directory promises is damage already.
            if (digest.size > expected_size) throw ZipError("the data inflates to more than the recorded size");
            if (result == Z_STREAM_END) {
                ended = true;
                break;
            }
            if (result == Z_MEM_ERROR) throw std::bad_alloc();
            if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
                throw ZipError(std::string("the deflated data is damaged (") + (z.msg ? z.msg : "bad data") + ")");
            }
            // Z_BUF_ERROR: all input taken and no room needed; read on.
            if (z.avail_in == 0 && z.avail_out > 0) break;
        }
        // Bytes can be left over in this input chunk or still in the reader. With a compressed
        // size of 100 and a stream that ends after 90, avail_in is 10 and the member is refused.
        if (ended && (z.avail_in > 0 || reader.left() > 0)) {
            throw ZipError("the deflated data ends before the member's compressed size");
        }
    }
    return digest;
}

}  // namespace

ZipMemberCheck check_zip_member(const ZipParts& parts, const ZipEntry& entry, ZipPosition end) {
    ZipMemberCheck check;
    // Set before anything can throw, so that a member whose header already fails still names the
    // part it starts in.
    check.first_part = check.last_part = entry.disk;
    // Returns a copy of check, so the part numbers recorded so far go out with the reason.
    const auto damaged = [&check](std::string reason) {
        check.state = ZipMemberState::damaged;
        check.reason = std::move(reason);
        return check;
    };
    try {
        const ZipMemberData data = locate_member_data(parts, entry, end);
        // The header has been checked by now, so a member with a bad header counts as damaged even
        // if its method could not be read here.
        if (data.encrypted || (entry.method != stored_method && entry.method != deflated_method)) {
            check.state = ZipMemberState::not_checkable;
            check.reason = data.encrypted ? "encrypted" : "compression method " + std::to_string(entry.method);
            return check;
        }
        if (entry.method == stored_method && entry.compressed_size != entry.uncompressed_size) {
            return damaged("a stored member's two sizes differ");
        }
        ZipDataReader reader(parts, data);
        // The buffer is no larger than the member needs: 500 compressed bytes take 500, anything
        // above 1 MiB takes 1 MiB, and an empty member takes 1.
        std::vector<char> in(static_cast<std::size_t>(std::min<std::uint64_t>(in_chunk, std::max<std::uint64_t>(data.size, 1))));
        Digest digest;
        // The reader is out of scope in the outer handler, so this inner one notes how far it came
        // and rethrows.
        try {
            if (entry.method == stored_method) {
                digest = digest_stored(reader, in);
            } else {
                std::vector<char> out(out_chunk);
                digest = digest_deflated(reader, in, out, entry.uncompressed_size);
            }
        } catch (const ZipError&) {
            check.last_part = reader.part();
            throw;
        }
        check.last_part = reader.part();
        // Only a deflated member that gives too few bytes gets here: too many throw while
        // inflating, and a stored member's sizes were compared above.
        if (digest.size != entry.uncompressed_size) {
            return damaged("the data gives " + std::to_string(digest.size) + " bytes, the directory records " +
                           std::to_string(entry.uncompressed_size));
        }
        if (digest.crc != entry.crc32) {
            return damaged("CRC-32 " + hex32(digest.crc) + ", the directory records " + hex32(entry.crc32));
        }
        return check;
    } catch (const ZipError& error) {
        return damaged(error.what());
    }
}

namespace {

constexpr std::uint16_t data_descriptor_flag = 0x0008;
// A data descriptor without its optional signature: CRC-32 and two sizes.
constexpr std::uint64_t smallest_data_descriptor = 12;
constexpr std::uint64_t local_header_fixed_size = 30;

// The parts the member's local header spans, as far as its name.
std::vector<std::uint64_t> header_parts(const ZipParts& parts, const ZipEntry& entry) {
    // Indexes sizes by entry.disk, so the caller must first have ruled out a start after the last
    // part.
    std::vector<std::uint64_t> blamed{entry.disk};
    const std::uint64_t length = local_header_fixed_size + entry.name.size();
    const std::uint64_t size = parts.sizes[entry.disk];
    // The next part is blamed only if the header crosses into it. In a part of 1000 bytes, a
    // header at 980 with a 10-byte name needs 40 bytes and finds 20, so both parts are named.
    if (entry.disk + 1 < parts.count() && entry.local_header_offset < size && size - entry.local_header_offset < length) {
        blamed.push_back(entry.disk + 1);
    }
    return blamed;
}

// Of the parts first to last that data does not fit in, the likely ones.
std::vector<std::uint64_t> data_parts(const ZipParts& parts, std::uint64_t first, std::uint64_t last) {
    // With part sizes 100, 100, 60 and 30 and a member spanning parts 1 to 3, the largest is 100,
    // the final part is passed over and part 2 alone is blamed. Were part 2 also 100, parts 1 and
    // 2 would both be blamed.
    const std::uint64_t final_part = parts.count() - 1;
    std::uint64_t largest = 0;
    for (std::uint64_t part = 0; part < final_part; ++part) {
        if (parts.unreadable[part].empty()) largest = std::max(largest, parts.sizes[part]);
    }
    std::vector<std::uint64_t> smaller, before_last;
    for (std::uint64_t part = first; part <= last; ++part) {
        if (part == final_part) continue;
        before_last.push_back(part);
        if (parts.sizes[part] < largest) smaller.push_back(part);
    }
    if (!smaller.empty()) return smaller;
    if (!before_last.empty()) return before_last;
    return {final_part};
}

}  // namespace

std::vector<std::size_t> zip_layout_order(const ZipArchive& archive) {
    const auto& entries = archive.entries;
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    // Stable, so members recorded at the same place keep their directory order, as they do in
    // zip_member_ends.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return ZipPosition{entries[a].disk, entries[a].local_header_offset} <
               ZipPosition{entries[b].disk, entries[b].local_header_offset};
    });
    return order;
}

std::vector<ZipLayoutFault> check_zip_layout(const ZipParts& parts, const ZipArchive& archive) {
    return check_zip_layout(parts, archive, zip_layout_order(archive), zip_member_ends(archive));
}

// ends is indexed by a member's directory index, not by its position in members, so a thread given
// a slice of the order still passes the whole vector.
std::vector<ZipLayoutFault> check_zip_layout(const ZipParts& parts, const ZipArchive& archive,
                                             std::span<const std::size_t> members,
                                             const std::vector<ZipPosition>& ends) {
    std::vector<ZipLayoutFault> faults;
    const auto& entries = archive.entries;
    // Without parts, count() - 1 below would wrap to a huge number.
    if (parts.count() == 0) return faults;
    const std::uint64_t final_part = parts.count() - 1;
    for (const std::size_t i : members) {
        const ZipEntry& entry = entries[i];
        if (entry.disk > final_part) {
            faults.push_back({i, "the member starts in a part after the last one", {final_part}});
            continue;
        }
        // The end comes from the directory and may name a part beyond those present, so it is
        // clamped before it serves as an index.
        const std::uint64_t last = std::min(ends[i].part, final_part);
        bool readable = true;
        for (std::uint64_t part = entry.disk; part <= last && readable; ++part) readable = parts.unreadable[part].empty();
        if (!readable) continue;
        ZipMemberData data;
        try {
            data = locate_member_data(parts, entry, ends[i]);
        } catch (const ZipReadError&) {
            // Must come before the ZipError handler, or a file that could not be read would be
            // reported as a fault of the archive.
            throw;
        } catch (const ZipError& error) {
            faults.push_back({i, error.what(), header_parts(parts, entry)});
            continue;
        }
        try {
            if (entry.flags & data_descriptor_flag) {
                // The size comes from the directory, and one near the 64-bit limit would wrap to a
                // small number that seems to fit.
                if (data.size > std::numeric_limits<std::uint64_t>::max() - smallest_data_descriptor) {
                    throw ZipError("the member's data runs past the end of the last part");
                }
                // A member of 500 compressed bytes must therefore have room for 512.
                data.size += smallest_data_descriptor;
            }
            // The returned count can be ignored, since skip throws when the bytes do not fit.
            ZipDataReader(parts, data).skip(data.size);
        } catch (const ZipReadError&) {
            throw;
        } catch (const ZipError& error) {
            faults.push_back({i, error.what(), data_parts(parts, entry.disk, last)});
        }
    }
    return faults;
}

}  // namespace kelvo::zip
