// The structural check at an archive's end, always on: every part the walk
// leaves in the save folder must be the one the ".zip"'s central directory
// describes (zip::check_zip_layout: each local header where the directory
// places it, each member's data fitting before the next), so that a file
// under a volume's name is that volume. Cheap: a few reads per member,
// nothing inflated ("verify" does that).
#pragma once

#include <cstdint>
#include <functional>

#include "transfer/archive_fetchers.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::transfer {

// Fetches a part of the archive once more and returns once it stands under
// its final name: complete, or the failure, already reported.
using FetchPartAgain = std::function<ArchiveOutcome(std::uint64_t part)>;

// For a walk that has reached its end. A part at fault that this run
// fetched is fetched once more ("\n{file} is not volume {k} of this archive
// ({reason}); fetching it again.") and the archive checked again. What is
// still at fault then fails the archive as a download failure naming each
// part: one of this run is removed ("...; it was removed, so that the next
// run fetches it again"), one that was there before is left ("...; remove
// it to fetch it again"). A ".zip" whose directory cannot be read fails the
// archive the same way, and a part's file that cannot be read (a local
// failure) fails it naming the file, with nothing removed. complete when
// every part is right; prints nothing then. The check reads a few bytes a
// member, on up to four threads.
ArchiveOutcome check_archive_layout(const FetchContext& context, ArchiveFiles& files, const FetchPartAgain& fetch_again);

// For a walk that has failed: the parts this run fetched that can be
// judged (those whose members lie in parts that are there) are checked, and
// each at fault is removed, so that no later run skips it; a line says so
// for each, and for each part at fault that was there before ("...; remove
// it to fetch it again"). Nothing is fetched.
void remove_wrong_parts_after_failure(const FetchContext& context, const ArchiveFiles& files);

}  // namespace kelvo::transfer
