// Ctrl+C on a POSIX system: SIGINT, caught with sigaction.
#include "platform/interrupt.hpp"

#include <csignal>

#include "platform/interrupt_state.hpp"

namespace kelvo::platform {

namespace {

extern "C" void on_sigint(int) {
    if (!interrupt_state::armed) {
        // Idle: behave like a console program and end.
        std::signal(SIGINT, SIG_DFL);
        std::raise(SIGINT);
        return;
    }
    interrupt_state::requested = true;
}

}  // namespace

void install_interrupt_handler() {
    struct sigaction action {};
    action.sa_handler = on_sigint;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

}  // namespace kelvo::platform
