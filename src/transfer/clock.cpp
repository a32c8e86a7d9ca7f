/*
 * Resets the shared transfer clock, either to no stamp at all or to the current whole second.
 */
#include "transfer/clock.hpp"

#include <ctime>

namespace kelvo::transfer {

std::int64_t current_second() { return static_cast<std::int64_t>(std::time(nullptr)); }

void reset_clock_initial() {
    zeitx.reset();
    sekunden = 0;
}

void reset_clock_for_transfer() {
    zeitx = current_second();
    sekunden = 0;
}

}  // namespace kelvo::transfer
