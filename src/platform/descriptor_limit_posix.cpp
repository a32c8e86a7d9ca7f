/*
 * Reads the soft descriptor limit through getrlimit.
 */
#include "platform/descriptor_limit.hpp"

#include <sys/resource.h>

namespace kelvo::platform {

std::optional<std::uint64_t> descriptor_limit() {
    struct rlimit limit {};
    // A failed query counts as no limit too, so the caller gets nullopt.
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace kelvo::platform
