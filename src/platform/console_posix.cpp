#include "platform/console.hpp"

#include <unistd.h>

namespace kelvo::platform {

ProgressPacing ProgressPacing::for_stdout() {
    return ::isatty(STDOUT_FILENO) == 1 ? live() : every(log_interval);
}

}  // namespace kelvo::platform
