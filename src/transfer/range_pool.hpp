// A range over several connections (jobs=N, N > 1, more than one version):
// one pool of N connections for the whole range, so that the next versions'
// archives start while earlier ones finish.
//
// Up to N versions are open at once, each walked by the caller's fetch (the
// archive fetcher, with every rule of its walk: what is there is skipped, a
// missing version is "Version not found!" and the range goes on, lost
// connections are tried again, only a complete file gets its name, verify
// beside the walk, the archive's end). Their requests share the N
// connections, an earlier version's first: while an archive's volumes come,
// the next versions' ".zip" files take the free connections, and their
// volumes queue behind in version order. A version is started only while
// fewer than N versions are started and not yet printed, and never one
// past the range's last.
//
// The console shows one progress line for the bytes of every file under
// way (bar_progress's form). Each version's lines are held and printed as
// one block once it and every version before it have settled, so the
// blocks read in version order as the plain walk prints them.
//
// Ctrl+C, the engine's stop or the end of the run ends every transfer and
// the range: the open versions end stopped (their blocks printed), no
// further one starts.
#pragma once

#include <cstdint>
#include <functional>

#include "transfer/archive_fetchers.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::transfer {

struct RangeBounds {
    std::int64_t first = 0;
    std::int64_t last = 0;  // first <= last
};

// The fetch of version y of the range on the context it is given (the
// version's own console and share of the pool).
using VersionFetch = std::function<ArchiveOutcome(std::int64_t y, const FetchContext& context)>;
// Told each version's outcome as its block is printed, in version order.
using VersionSettled = std::function<void(ArchiveOutcome outcome)>;

// Every version of the range over context.archive.jobs connections, as this
// header's first lines say. Returns once every started version is printed;
// throws platform::UserInterrupt when a stop ended the range, and passes on
// an exception a version's fetch threw (after printing the blocks of the
// versions before and beside it).
void fetch_range_over_connections(const FetchContext& context, RangeBounds range, const VersionFetch& fetch,
                                  const VersionSettled& settled);

}  // namespace kelvo::transfer
