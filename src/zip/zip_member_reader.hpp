// Reads one member's data from the parts of a split archive: the local
// header where the central directory places it, checked against the entry,
// then the member's compressed bytes, which may run on from one part into
// the next. Every offset is checked against the parts' sizes, so damaged or
// hostile parts end in a ZipError, never in a read out of bounds.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "zip/zip_reader.hpp"

namespace kelvo::zip {

// A place in the archive: a part and an offset in it.
struct ZipPosition {
    std::uint64_t part = 0;
    std::uint64_t offset = 0;
    auto operator<=>(const ZipPosition&) const = default;
};

inline constexpr ZipPosition zip_no_end{~std::uint64_t{0}, ~std::uint64_t{0}};

// The parts of one archive as the reader sees them, counted from 0: part k
// of a split "x.zip" is "x.z0{k+1}", the last part is "x.zip" itself.
struct ZipParts {
    std::vector<std::uint64_t> sizes;
    // Per part: why it cannot be read (a missing volume), empty when it can.
    std::vector<std::string> unreadable;
    // Member data ends before this place: the central directory starts
    // there (in the last part, or in an earlier one).
    ZipPosition data_end;
    // Fills `out` with the part's bytes from `offset` on; asked only for
    // bytes inside the part. May throw ZipError (a read error).
    std::function<void(std::uint64_t part, std::uint64_t offset, std::span<char> out)> read;

    std::uint64_t count() const { return sizes.size(); }
};

// Where each member's bytes (local header and data) must end, by index: at
// the next member's local header in the order of the archive, the last one
// at the central directory. Members never overlap in an archive that is
// whole, so this also bounds what a damaged or hostile one can make a
// reader read, and tells which parts a member can lie in.
std::vector<ZipPosition> zip_member_ends(const ZipArchive& archive);

// Where a member's data lies, found from its local header.
struct ZipMemberData {
    ZipPosition start;       // the first byte of the stored or compressed data
    std::uint64_t size = 0;  // the compressed size of the central directory
    bool encrypted = false;
    ZipPosition end = zip_no_end;  // the data must end before here
};

// Reads and checks the local header of `entry`, which with its data must end
// before `end`: its place, signature, name and method, and its CRC-32 and
// sizes where it records them. Throws ZipError.
ZipMemberData locate_member_data(const ZipParts& parts, const ZipEntry& entry, ZipPosition end = zip_no_end);

// Reads a member's data in pieces, in order, across the parts.
class ZipDataReader {
public:
    ZipDataReader(const ZipParts& parts, const ZipMemberData& data);

    // Fills the front of `out` with the next bytes and returns how many:
    // fewer than out.size() only at the end of a part or of the data, 0 once
    // all are read. Throws ZipError when the data runs past the end of the
    // last part, into the central directory, past its end or into an
    // unreadable part.
    std::size_t read(std::span<char> out);
    // Passes over the next n bytes (all that are left, at most) as read()
    // would take them, reading nothing, with the same checks; returns how
    // many it passed.
    std::uint64_t skip(std::uint64_t n);

    // The place of the next byte (it may be the end of a part).
    ZipPosition position() const { return at_; }
    // The bytes not read yet.
    std::uint64_t left() const { return left_; }
    // The last part that the reading reached (where the data ends, once all
    // is read).
    std::uint64_t part() const { return at_.part; }

private:
    std::uint64_t end_in(std::uint64_t part) const;
    // How many of the next bytes, at most `wanted`, lie in the part the
    // reading stands in, moving on to the next part at a part's end; 0 once
    // all are read. Throws where read() does.
    std::uint64_t next_run(std::uint64_t wanted);

    const ZipParts& parts_;
    ZipPosition at_;
    std::uint64_t left_;
    ZipPosition end_;
};

// The parts in these files: paths[k] is part k; the central directory
// starts at directory_start. The sizes are taken
// now; a file that is not there, or no regular file, is unreadable with the
// reason. Each read opens its file and reads with pread(), so any number of
// threads may read at once and no file stays open between reads.
ZipParts zip_part_files(const std::vector<std::filesystem::path>& paths, ZipPosition directory_start);

// A part that may not stand under its name yet: it is read from `path`, or,
// while that is not there, from `until_named`, the file that holds its
// content until it takes the name (which it may take at any moment, even
// between two reads). Empty `until_named`: `path` alone.
struct ZipPartFile {
    std::filesystem::path path;
    std::filesystem::path until_named = {};
};

// The same for such parts, for one reader at a time: the file of the part
// read last stays open until the next part is read or the parts are gone,
// and each read takes a block of the part ahead, so that reads close to each
// other (a local header's fixed fields, then its name) cost one system call.
// A file that cannot be opened or read throws ZipReadError. The sizes of
// many parts are taken on a few threads.
ZipParts zip_part_files_one_reader(const std::vector<ZipPartFile>& files, ZipPosition directory_start);

// The parts `sized` (made by the function above from the same files), with
// a reader of their own, for another thread; the sizes are not taken again.
ZipParts zip_part_files_another_reader(const std::vector<ZipPartFile>& files, const ZipParts& sized);

// Where the archive's central directory starts.
inline ZipPosition zip_directory_start(const ZipArchive& archive) {
    return {archive.directory_part, archive.directory_offset};
}

// The parts before the last of `parts`, for reading a directory that
// begins in one of them; a part that cannot be read throws its reason.
ZipEarlierParts zip_earlier_parts(const ZipParts& parts);

}  // namespace kelvo::zip
