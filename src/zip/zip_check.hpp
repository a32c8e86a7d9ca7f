// Checks one member of an archive: reads its data across the parts,
// inflates it (zlib) where it is deflated, and compares its CRC-32 and
// sizes with the central directory's. And the structural half of that for
// every member at once, without inflating: whether the parts are the ones
// the directory describes.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "zip/zip_member_reader.hpp"
#include "zip/zip_reader.hpp"

namespace kelvo::zip {

enum class ZipMemberState {
    intact,
    damaged,
    // Stored in a way this check cannot read (a compression method other
    // than stored or deflated, or encrypted); not a fault of the archive.
    not_checkable,
};

struct ZipMemberCheck {
    ZipMemberState state = ZipMemberState::intact;
    std::string reason;  // what is wrong, or why it cannot be checked; empty when intact
    // The parts that hold the member, as far as its reading came.
    std::uint64_t first_part = 0;
    std::uint64_t last_part = 0;
};

// `end`: where the member's bytes must end (zip_member_ends). Never throws
// for what it finds in the parts (a damaged member says why); only
// std::bad_alloc passes on.
ZipMemberCheck check_zip_member(const ZipParts& parts, const ZipEntry& entry, ZipPosition end);

// A member whose place in the parts does not agree with the directory.
struct ZipLayoutFault {
    std::size_t member = 0;  // its index in the directory
    std::string reason;
    // The parts that can be at fault, in order, never empty. A local header
    // that is not there blames the part(s) it should stand in. Data that does
    // not fit blames the parts it spans (the last part, whose data end the
    // directory fixes, only when it is the only one); of those, the ones
    // smaller than the largest part before the last, when there are such:
    // the parts of a split archive before its last have one size, and a
    // part too small for the data is the likely one.
    std::vector<std::uint64_t> parts;
};

// Checks, for every member, that its local header stands where the
// directory places it (signature, name, method, encryption, and the CRC-32
// and sizes where the header records them) and that its data, with the
// smallest data descriptor where it has one, fits before the next member's
// local header or the directory, across the parts' actual sizes. A few
// small reads per member, in the order of the archive; nothing is
// inflated. A member that lies in a part that cannot be read is not judged.
// The faults come in the order of the members' places. Only std::bad_alloc
// and ZipReadError (a part's file that cannot be read: no fault of the
// archive) pass on.
std::vector<ZipLayoutFault> check_zip_layout(const ZipParts& parts, const ZipArchive& archive);

// The members in the order check_zip_layout takes them: by the places of
// their local headers (part, then offset).
std::vector<std::size_t> zip_layout_order(const ZipArchive& archive);

// check_zip_layout for these members alone (indices into the directory, in
// the order given), with `ends` from zip_member_ends: for the check on
// several threads, each over a run of zip_layout_order with parts of its
// own reader.
std::vector<ZipLayoutFault> check_zip_layout(const ZipParts& parts, const ZipArchive& archive,
                                             std::span<const std::size_t> members,
                                             const std::vector<ZipPosition>& ends);

}  // namespace kelvo::zip
