#include "platform/descriptor_limit.hpp"

namespace kelvo::platform {

// Handles and sockets have no per-process limit a run could meet here.
std::optional<std::uint64_t> descriptor_limit() { return std::nullopt; }

}  // namespace kelvo::platform
