#include "transfer/progress.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

#include "transfer/connection_share.hpp"

namespace kelvo::transfer {

namespace {
constexpr int bar_width = 51;
}

std::int64_t current_second() { return static_cast<std::int64_t>(std::time(nullptr)); }

TransferProgress start_progress() { return TransferProgress{current_second(), 0}; }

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

ProgressFigures progress_figures(std::int64_t current, std::int64_t total, std::int64_t seconds) {
    ProgressFigures figures{0, current, total, "0"};
    if (total != 0) {
        // The quotient first, then times 100: 29 of 100 gives 28.
        const double quotient = static_cast<double>(current) / static_cast<double>(total);
        figures.percent = static_cast<std::int64_t>(std::trunc(quotient * 100.0));
    }
    if (seconds != 0) {
        // to_chars, unlike printf, writes "." whatever locale the window's toolkit set.
        char buffer[64];
        const auto end = std::to_chars(buffer, buffer + sizeof buffer,
                                       static_cast<double>(current) / static_cast<double>(seconds) / 1000000.0,
                                       std::chars_format::fixed, 2)
                             .ptr;
        figures.rate.assign(buffer, end);
    }
    return figures;
}

std::string progress_line(std::int64_t current, std::int64_t total, std::int64_t seconds) {
    const ProgressFigures figures = progress_figures(current, total, seconds);
    return std::to_string(figures.percent) + "% " + progress_bar(figures.percent) + " " + std::to_string(current) +
           " / " + std::to_string(total) + " [" + figures.rate + "mb/s]";
}

void bar_progress(TransferProgress& progress, const Console& console, std::int64_t current, std::int64_t total,
                  int /*width*/) {
    const std::int64_t now = current_second();
    if (!progress.zeitx || *progress.zeitx != now) ++progress.sekunden;
    if (console.rewrite_line) console.rewrite_line(progress_line(current, total, progress.sekunden));
    progress.zeitx = now;
}

ProgressDrawer bar_progress_on(const Console& console) {
    return [console](TransferProgress& progress, std::int64_t current, std::int64_t total, int width) {
        bar_progress(progress, console, current, total, width);
    };
}

ProgressDrawer bar_progress_on(const FetchContext& context) {
    if (context.share != nullptr) return context.share->progress_stream();
    if (!context.progress) return bar_progress_on(context.console);
    return [console = context.console, hook = context.progress](TransferProgress& progress, std::int64_t current,
                                                                  std::int64_t total, int width) {
        bar_progress(progress, console, current, total, width);
        hook(progress_figures(current, total, progress.sekunden));
    };
}

}  // namespace kelvo::transfer
