// The interrupt flag and the wait that watches it; the same on every
// system. How Ctrl+C reaches the flag is in the system's own file.
#include "platform/interrupt.hpp"

#include <algorithm>
#include <thread>

#include "platform/interrupt_state.hpp"

namespace kelvo::platform {

namespace interrupt_state {
std::atomic<bool> requested{false};
std::atomic<bool> armed{true};
}  // namespace interrupt_state

void set_interrupt_armed(bool armed) { interrupt_state::armed = armed; }

bool interrupt_requested() { return interrupt_state::requested; }

void clear_interrupt() { interrupt_state::requested = false; }

void request_interrupt() { interrupt_state::requested = true; }

void interruptible_wait(std::chrono::milliseconds duration) {
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        if (interrupt_requested()) {
            clear_interrupt();
            throw UserInterrupt{};
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
            deadline - now, std::chrono::milliseconds(50)));
    }
}

}  // namespace kelvo::platform
