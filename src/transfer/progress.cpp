#include "transfer/progress.hpp"

#include <cmath>
#include <cstdio>

#include "transfer/clock.hpp"

namespace kelvo::transfer {

namespace {
constexpr int bar_width = 51;
}

std::string progress_bar(std::int64_t percentage) {
    int leading = 2;
    std::int64_t dots = 0;
    if (percentage == 100) {
        leading = 0;
        dots = bar_width;
    } else if (percentage >= 1 && percentage <= 99) {
        leading = percentage >= 10 ? 1 : 2;
        dots = (percentage + 1) / 2;  // half, rounded up
    }
    std::string bar(static_cast<std::size_t>(leading), ' ');
    bar += '[';
    bar.append(static_cast<std::size_t>(dots), '.');
    bar.append(static_cast<std::size_t>(bar_width - dots), ' ');
    bar += ']';
    return bar;
}

std::string progress_line(std::int64_t current, std::int64_t total, std::int64_t seconds) {
    std::int64_t percentage = 0;
    if (total != 0) {
        // The quotient first, then times 100: 29 of 100 gives 28.
        const double quotient = static_cast<double>(current) / static_cast<double>(total);
        percentage = static_cast<std::int64_t>(std::trunc(quotient * 100.0));
    }
    std::string speed = "0";
    if (seconds != 0) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.2f",
                      static_cast<double>(current) / static_cast<double>(seconds) / 1000000.0);
        speed = buffer;
    }
    return std::to_string(percentage) + "% " + progress_bar(percentage) + " " + std::to_string(current) +
           " / " + std::to_string(total) + " [" + speed + "mb/s]";
}

void bar_progress(std::int64_t current, std::int64_t total, int /*width*/) {
    const std::int64_t now = current_second();
    if (!zeitx || *zeitx != now) ++sekunden;
    const std::string line = "\r" + progress_line(current, total, sekunden);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
    zeitx = now;
}

}  // namespace kelvo::transfer
