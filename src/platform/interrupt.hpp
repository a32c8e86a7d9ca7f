// Ctrl+C in the console. A SIGINT handler only raises a flag; the transfer
// and the retry wait poll it, so an interrupt never tears through the middle
// of a write or a rename.
#pragma once

#include <chrono>
#include <exception>

namespace kelvo::platform {

// Thrown where an interrupt is noticed outside a transfer (the retry wait);
// it passes on to whoever can end the run.
struct UserInterrupt : std::exception {
    const char* what() const noexcept override { return "interrupted by the user (Ctrl+C)"; }
};

// Installs the handler. While "armed" (the default) Ctrl+C raises the flag;
// while disarmed it ends the process the way it ends any console program.
void install_interrupt_handler();
void set_interrupt_armed(bool armed);

bool interrupt_requested();
void clear_interrupt();
// Raises the flag as Ctrl+C would; for the code that must react to it.
void request_interrupt();

// Waits for the given time, waking early on Ctrl+C: then the flag is
// cleared and UserInterrupt is thrown.
void interruptible_wait(std::chrono::milliseconds duration);

}  // namespace kelvo::platform
