/*
 * Asks the system whether standard output is a terminal and how wide it is.
 */
#include "platform/console.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kelvo::platform {

ProgressPacing ProgressPacing::for_stdout() {
    return ::isatty(STDOUT_FILENO) == 1 ? live() : every(log_interval);
}

int console_columns() {
    winsize size{};
    // Fails on a pipe or a regular file.
    if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace kelvo::platform
