// What the walk of one archive shares with the other archives of a range
// fetched over several connections (range_pool): its requests wait for one
// of the range's connections, and its progress goes into the range's one
// progress line. An archive walked alone has no share (FetchContext::share
// is null) and runs its requests at once, drawing its own line.
#pragma once

#include <functional>

#include "transfer/fetch.hpp"
#include "transfer/hooks.hpp"
#include "transfer/progress.hpp"

namespace kelvo::transfer {

struct ConnectionShare {
    // Runs one request of the archive (a file, or the ask past its last
    // volume) once a connection of the pool is free, the requests of earlier
    // versions first. Once the range is ending it runs nothing and answers
    // user_interrupt.
    std::function<FetchResult(const std::function<FetchResult()>& request)> run;
    // A drawer for one more stream of figures into the range's line: one
    // file, or the volumes of an archive fetched together.
    std::function<ProgressDrawer()> progress_stream;
};

// The request on the context's share of a pool, or at once without one.
template <typename Request>
FetchResult on_a_connection(const FetchContext& context, const Request& request) {
    if (context.share == nullptr) return request();
    return context.share->run(request);
}

}  // namespace kelvo::transfer
