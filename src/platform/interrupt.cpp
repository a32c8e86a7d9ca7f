// The interrupt flag and the wait that watches it; the same on every
// system. How Ctrl+C reaches the flag is in the system's own file.
#include "platform/interrupt.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "platform/interrupt_state.hpp"

namespace kelvo::platform {

namespace interrupt_state {
std::atomic<bool> requested{false};
std::atomic<bool> armed{true};
std::atomic<int> run_end{0};
// Negative means no press yet, so the first Ctrl+C can't count as a second one.
std::atomic<std::int64_t> last_press_ms{-1};
}  // namespace interrupt_state

const char* RunEnd::what() const noexcept {
    switch (status) {
        case 130: return "interrupted by the user (Ctrl+C twice)";
        case 129: return "ended by SIGHUP (the terminal was closed)";
        case 143: return "ended by SIGTERM";
        case 141: return "standard output can no longer be written";  // console_closed_status
        default: return "the run was ended";
    }
}

int run_end_status() { return interrupt_state::run_end; }

// The status is recorded before the flag goes up, so whoever sees the flag raised by this call
// already finds a nonzero run_end_status.
void request_run_end(int status) {
    interrupt_state::request_end(status);
    interrupt_state::requested = true;
}

void throw_if_run_ends() {
    if (const int status = run_end_status(); status != 0) throw RunEnd(status);
}

// Leaves the interrupt flag alone; a new run needs clear_interrupt as well.
void clear_run_end() {
    interrupt_state::run_end = 0;
    interrupt_state::last_press_ms = -1;
}

// The window's end is exclusive: after a press at 5000, one at 6999 ends the run and one at 7000
// does not.
bool ends_the_run(std::int64_t press_ms, std::int64_t previous_press_ms) noexcept {
    return previous_press_ms >= 0 && press_ms - previous_press_ms < double_interrupt_window.count();
}

void set_interrupt_armed(bool armed) { interrupt_state::armed = armed; }

bool interrupt_requested() { return interrupt_state::requested; }

void clear_interrupt() { interrupt_state::requested = false; }

void request_interrupt() { interrupt_state::requested = true; }

void interruptible_wait(std::chrono::milliseconds duration) { interruptible_wait(duration, std::stop_token{}); }

void interruptible_wait(std::chrono::milliseconds duration, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    const auto deadline = std::chrono::steady_clock::now() + duration;
    for (;;) {
        // Looked at before the deadline, so even a zero wait throws when the flag is up. Clearing
        // it first keeps one Ctrl+C from also ending the next wait.
        if (interrupt_requested()) {
            clear_interrupt();
            throw UserInterrupt{};
        }
        if (stop.stop_requested()) throw UserInterrupt{};
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return;
        // The predicate is constantly false, so only the timeout or a stop request ends this call.
        // The slices let the loop see a flag raised without any notification: a 120 ms wait sleeps
        // about 50, 50 and 20 ms.
        woken.wait_for(lock, stop,
                       std::min<std::chrono::steady_clock::duration>(deadline - now, std::chrono::milliseconds(50)),
                       [] { return false; });
    }
}

}  // namespace kelvo::platform
