// The console on Windows: a console window is what a terminal is elsewhere.
#include <windows.h>

#include "platform/console.hpp"

namespace kelvo::platform {

ProgressPacing ProgressPacing::for_stdout() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0 ? live() : every(log_interval);
}

int console_columns() {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_OUTPUT_HANDLE), &info) == 0) return 0;
    // The window's width, not the buffer's: the buffer may be far wider
    // than what shows, and a line past the window's edge wraps.
    return info.srWindow.Right - info.srWindow.Left + 1;
}

}  // namespace kelvo::platform
