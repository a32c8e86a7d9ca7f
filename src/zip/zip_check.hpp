// Checks one member of an archive: reads its data across the parts,
// inflates it (zlib) where it is deflated, and compares its CRC-32 and
// sizes with the central directory's.
#pragma once

#include <cstdint>
#include <string>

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

}  // namespace kelvo::zip
