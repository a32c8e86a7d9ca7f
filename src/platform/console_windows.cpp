// The console on Windows: a console window is what a terminal is elsewhere.
#include <windows.h>

#include "platform/console.hpp"

namespace kelvo::platform {

ProgressPacing ProgressPacing::for_stdout() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ? live() : every(log_interval);
}

}  // namespace kelvo::platform
