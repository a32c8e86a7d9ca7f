// The transfer clock shared by the single-file fetch and the progress meter.
#pragma once

#include <cstdint>
#include <optional>

namespace kelvo::transfer {

// Second stamp of the last progress call (or of the reset before the
// transfer); empty at program start, so it differs from every second.
inline std::optional<std::int64_t> zeitx;
// Seconds counted since the reset.
inline std::int64_t sekunden = 0;

std::int64_t current_second();
// The state at program start.
void reset_clock_initial();
// The state before each transfer: zeitx = now, sekunden = 0.
void reset_clock_for_transfer();

}  // namespace kelvo::transfer
