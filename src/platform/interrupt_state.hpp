// Internal to the interrupt files: the state that the system's signal
// handler and the shared functions both reach. Nothing outside
// interrupt*.cpp includes it.
#pragma once

#include <atomic>

namespace kelvo::platform::interrupt_state {

// Lock-free atomics are safe to touch from a signal handler and from the
// threads that raise or poll the flag.
static_assert(std::atomic<bool>::is_always_lock_free);

// Raised by Ctrl+C or request_interrupt; lowered by clear_interrupt.
extern std::atomic<bool> requested;
// While false, Ctrl+C ends the process instead of raising the flag.
extern std::atomic<bool> armed;

}  // namespace kelvo::platform::interrupt_state
