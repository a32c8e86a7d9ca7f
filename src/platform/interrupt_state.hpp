// Internal to the interrupt files: the state that the system's signal
// handler and the shared functions both reach. Nothing outside
// interrupt*.cpp includes it.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelvo::platform::interrupt_state {

// Lock-free atomics are safe to touch from a signal handler and from the
// threads that raise or poll the flag.
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<std::int64_t>::is_always_lock_free);

// Raised by Ctrl+C or request_interrupt; lowered by clear_interrupt.
extern std::atomic<bool> requested;
// While false, Ctrl+C ends the process instead of raising the flag.
extern std::atomic<bool> armed;
// The exit status the run must end with, 0 while it may go on.
extern std::atomic<int> run_end;
// When the last Ctrl+C came, in milliseconds of the monotonic clock; -1: none.
extern std::atomic<std::int64_t> last_press_ms;

// Sets run_end unless an earlier request set it; signal-safe.
inline void request_end(int status) noexcept {
    int none = 0;
    run_end.compare_exchange_strong(none, status);
}

}  // namespace kelvo::platform::interrupt_state
