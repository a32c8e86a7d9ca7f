// Ctrl+C and the other ends of a run in the console. The signal handlers
// only raise flags (the interrupt flag is a mailbox: the run's engine turns
// a Ctrl+C found there into its stop); the transfer, the retry wait and the
// batch loop read them, so an interrupt never tears through the middle of a
// write or a rename.
//
// SIGINT (Ctrl+C) raises the interrupt flag: the running transfer stops.
// A second SIGINT within two seconds of the first also asks for the end of
// the whole run (status 130). SIGTERM and SIGHUP raise the interrupt flag
// and ask for the end of the run with 128 + the signal. SIGPIPE is ignored,
// so a closed standard output shows as a failed write instead of ending the
// process in the middle of one.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <stop_token>

namespace kelvo::platform {

// Thrown where an interrupt is noticed outside a transfer (the retry wait);
// it passes on to whoever can end the run.
struct UserInterrupt : std::exception {
    const char* what() const noexcept override { return "interrupted by the user (Ctrl+C)"; }
};

// Installs the handlers. While "armed" (the default) SIGINT, SIGTERM and
// SIGHUP raise the flags; while disarmed they end the process the way they
// end any console program.
void install_interrupt_handler();
void set_interrupt_armed(bool armed);

bool interrupt_requested();
void clear_interrupt();
// Raises the flag as Ctrl+C would; for the code that must react to it.
void request_interrupt();

// Thrown where the whole run ends at once (see run_end_status).
struct RunEnd : std::exception {
    explicit RunEnd(int status_) : status(status_) {}
    const char* what() const noexcept override;
    int status;
};

// Two Ctrl+C closer together than this end the whole run.
inline constexpr std::chrono::milliseconds double_interrupt_window{2000};

// The exit status the run must end with now, 0 while it may go on: 130 for
// a second Ctrl+C, 128 + the signal for SIGTERM and SIGHUP, or the status
// given to request_run_end. The first request stays.
int run_end_status();
// Asks for the end of the run with the status (> 0) and stops the running
// transfer as Ctrl+C does; e.g. when the console can no longer be written.
void request_run_end(int status);
// Throws RunEnd when the end of the run was asked for.
void throw_if_run_ends();
// Forgets an asked-for end and the last Ctrl+C; for a new run in the same
// process (tests).
void clear_run_end();

// What one Ctrl+C does to the run-end request, given when it came and when
// the one before it came (both on a monotonic clock; previous < 0: none).
// True when it ends the run. Safe in a signal handler.
bool ends_the_run(std::int64_t press_ms, std::int64_t previous_press_ms) noexcept;

// Waits for the given time, waking early on Ctrl+C: then the flag is
// cleared and UserInterrupt is thrown.
void interruptible_wait(std::chrono::milliseconds duration);
// The same, and a stop requested on `stop` wakes it at once: UserInterrupt
// too (the flag is left as it is then). The flag, which a signal handler
// raises, is looked at every 50 ms.
void interruptible_wait(std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace kelvo::platform
