// The volumes of an archive over several connections at once (jobs=N).
#pragma once

#include "transfer/archive_fetchers.hpp"

namespace kelvo::transfer {

// Fetches every volume 1 to N of `files` that is not there over
// context.archive.jobs connections at once, each by fetch_volume with every
// rule of the walk. The console shows one progress line for the whole
// archive, in bar_progress's form (the bytes of all volumes together), and
// the "Downloaded:" line of each volume once it and every volume before it
// are complete, in volume order. After a failure no further volume starts,
// the running ones end, and the failure of the lowest volume is reported;
// Ctrl+C stops every transfer ("You stopped the download!"). complete: all
// N volumes are there (commits queued).
ArchiveOutcome fetch_volumes_in_parallel(const FetchContext& context, ArchiveFiles& files);

}  // namespace kelvo::transfer
