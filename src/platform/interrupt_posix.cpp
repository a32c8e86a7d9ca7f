#include "platform/interrupt.hpp"

#include <atomic>
#include <csignal>
#include <thread>

namespace kelvo::platform {

namespace {

volatile std::sig_atomic_t interrupt_flag = 0;
volatile std::sig_atomic_t interrupt_armed = 1;

extern "C" void on_sigint(int) {
    if (interrupt_armed == 0) {
        // Idle: behave like a console program and end.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interrupt_flag = 1;
}

}  // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

void set_interrupt_armed(bool armed) { interrupt_armed = armed ? 1 : 0; }

bool interrupt_requested() { return interrupt_flag != 0; }

void clear_interrupt() { interrupt_flag = 0; }

void request_interrupt() { interrupt_flag = 1; }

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
