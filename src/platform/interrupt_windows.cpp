// The ends of a run in a Windows console: the console's control events,
// which the system delivers on a thread of their own. Ctrl+C and Ctrl+Break
// are the interrupt that SIGINT is elsewhere; closing the console window
// ends the run as SIGHUP does, logging off or shutting down as SIGTERM.
#include <windows.h>

#include "platform/interrupt.hpp"
#include "platform/interrupt_state.hpp"

namespace kelvo::platform {

namespace {

// The statuses of the POSIX signals the events stand for, so that scripts
// see the same numbers on every system.
constexpr int interrupted_status = 128 + 2;    // SIGINT
constexpr int console_closed_status = 128 + 1;  // SIGHUP
constexpr int terminated_status = 128 + 15;     // SIGTERM

// The system ends the process once the handler of a close, logoff or
// shutdown returns (and after about five seconds in any case): the handler
// waits this long for the run to end by itself, its files kept.
constexpr DWORD close_grace_ms = 4000;

BOOL WINAPI on_console_event(DWORD event) {
    // Idle: the system's own handler ends the program as any console program.
    if (!interrupt_state::armed) return FALSE;
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT: {
            const auto now = static_cast<std::int64_t>(::GetTickCount64());
            if (ends_the_run(now, interrupt_state::last_press_ms.exchange(now)))
                interrupt_state::request_end(interrupted_status);
            interrupt_state::requested = true;
            return TRUE;
        }
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            interrupt_state::request_end(event == CTRL_CLOSE_EVENT ? console_closed_status : terminated_status);
            interrupt_state::requested = true;
            // The run's end returns from main, which ends the process and this thread with it.
            ::Sleep(close_grace_ms);
            return TRUE;
        default: return FALSE;
    }
}

}  // namespace

void install_interrupt_handler() { ::SetConsoleCtrlHandler(on_console_event, TRUE); }

}  // namespace kelvo::platform
