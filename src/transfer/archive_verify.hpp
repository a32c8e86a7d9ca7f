// The check of an archive once its walk has ended: every member's data is
// read across the volumes, inflated and compared with the central
// directory; a volume that holds a damaged member and came in this run is
// fetched once more, and what it holds is checked again.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>

#include "platform/zip_reader.hpp"
#include "transfer/archive_fetchers.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::transfer {

// Parts are counted as the central directory counts its disks: part k < N
// is volume k + 1 (".z01" is part 0), part N (archive.last_part) is the
// ".zip".
struct VerifyRequest {
    const platform::ZipArchive& archive;
    // The file of a part in the save folder.
    std::function<std::string(std::uint64_t part)> path_of;
    // The parts this run fetched; only these are fetched again.
    std::set<std::uint64_t> fetched;
    // Fetches a part again (progress and console lines as a walk shows
    // them) and returns once it stands under its final name: complete, or
    // the failure, already reported.
    std::function<ArchiveOutcome(std::uint64_t part)> fetch_again;
};

// Prints "Verified: N volumes, M members, all intact" (with the members not
// checkable, if any), or reports the damaged members with the volumes that
// hold them as a download failure. Returns complete or failed (or the
// outcome of a fetch again that did not succeed).
ArchiveOutcome verify_archive(const FetchContext& context, const VerifyRequest& request);

}  // namespace kelvo::transfer
