// The ends of a run on a POSIX system: SIGINT, SIGTERM and SIGHUP caught
// with sigaction, SIGPIPE ignored.
#include "platform/interrupt.hpp"

#include <csignal>
#include <ctime>

#include "platform/interrupt_state.hpp"

namespace kelvo::platform {

namespace {

constexpr int interrupted_status = 128 + SIGINT;

std::int64_t monotonic_ms() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);  // async-signal-safe
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

extern "C" void on_signal(int signal_number) {
    if (!interrupt_state::armed) {
        // Idle: behave like a console program and end.
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    if (signal_number == SIGINT) {
        const std::int64_t now = monotonic_ms();
        if (ends_the_run(now, interrupt_state::last_press_ms.exchange(now)))
            interrupt_state::request_end(interrupted_status);
    } else {
        interrupt_state::request_end(128 + signal_number);
    }
    interrupt_state::requested = true;
}

}  // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

}  // namespace kelvo::platform
