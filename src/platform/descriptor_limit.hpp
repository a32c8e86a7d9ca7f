// How many files and sockets the process may hold open at once.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvo::platform {

// The process's own (soft) limit on open descriptors; nullopt where the
// system sets none that a run could meet (unlimited, or a system without
// such a limit).
std::optional<std::uint64_t> descriptor_limit();

}  // namespace kelvo::platform
