/*
 * Turns byte counts into a console progress line and into figures for another display. A drawer
 * from bar_progress_on calls bar_progress, which advances the transfer's clock, has progress_line
 * fit the text to the console's width and rewrites the line in place. The clock must come from
 * start_progress before the first draw. Nothing here locks, so threads that share one clock, as in
 * ParallelWalk and RangePool, draw under their own mutex.
 */
#include "transfer/progress.hpp"

#include <charconv>
#include <cmath>
#include <ctime>

#include "transfer/connection_share.hpp"

namespace kelvo::transfer {

namespace {

// The leading spaces before a bar: with the percentage's digits, "%" and the
// space after it they fill five characters, so "[" stands in the sixth column.
int leading_spaces(std::int64_t percentage) {
    if (percentage == 100) return 0;
    if (percentage >= 10 && percentage <= 99) return 1;
    return 2;
}

}  // namespace

std::int64_t current_second() { return static_cast<std::int64_t>(std::time(nullptr)); }

TransferProgress start_progress() { return TransferProgress{current_second(), 0}; }

std::string progress_bar(std::int64_t percentage, int field) {
    std::int64_t dots = 0;
    // Integer division after adding 99 rounds up, so 1 % already has a dot: (1 * 50 + 99) / 100 =
    // 1, and 99 % gives 50 of 51. A percentage outside 1 to 100 leaves the field empty.
    if (percentage == 100) dots = field;
    // Rounded up, over one dot fewer than the field: at 51, half the percentage.
    else if (percentage >= 1 && percentage <= 99) dots = (percentage * (field - 1) + 99) / 100;
    std::string bar(static_cast<std::size_t>(leading_spaces(percentage)), ' ');
    bar += '[';
    bar.append(static_cast<std::size_t>(dots), '.');
    bar.append(static_cast<std::size_t>(field - dots), ' ');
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
    // With no second counted yet the rate stays "0", which avoids a division by zero. 2500000
    // bytes in 2 seconds give "1.25".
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

std::string progress_line(std::int64_t current, std::int64_t total, std::int64_t seconds, int columns) {
    const ProgressFigures figures = progress_figures(current, total, seconds);
    std::string line = std::to_string(figures.percent) + "% " + progress_bar(figures.percent) + " " +
                       std::to_string(current) + " / " + std::to_string(total) + " [" + figures.rate + "mb/s]";
    // Past this return columns is at least 1, so columns - 1 cannot wrap when made unsigned, and
    // the field computed below is always narrower than the full one.
    if (columns <= 0 || line.size() < static_cast<std::size_t>(columns)) return line;

    // The room left of the last column, and what the line holds besides the bar's field.
    const std::string head = std::to_string(figures.percent) + "% ";
    const std::string counts = std::to_string(current) + " / " + std::to_string(total);
    const std::string rate = " [" + figures.rate + "mb/s]";
    const std::size_t room = static_cast<std::size_t>(columns - 1);
    const std::string lead(static_cast<std::size_t>(leading_spaces(figures.percent)), ' ');
    // The 2 is the brackets, the 1 the space after the bar. For 500 of 1000 at rate "0" this is 4
    // + 1 + 2 + 1 + 10 + 8 = 26, so 40 columns leave a field of 39 - 26 = 13.
    const std::size_t around_field = head.size() + lead.size() + 2 + 1 + counts.size() + rate.size();
    if (room >= around_field + narrowest_bar_field)
        return head + progress_bar(figures.percent, static_cast<int>(room - around_field)) + " " + counts + rate;
    line = head + lead + counts + rate;
    if (line.size() > room) line = head + lead + counts;
    if (line.size() > room) line.resize(room);
    return line;
}

void bar_progress(TransferProgress& progress, const Console& console, std::int64_t current, std::int64_t total,
                  int /*width*/) {
    const std::int64_t now = current_second();
    // Adds one second at most per call, however long the gap: draws at seconds 10, 10 and 13 after
    // a start at 10 count 1.
    if (!progress.zeitx || *progress.zeitx != now) ++progress.sekunden;
    if (console.rewrite_line)
        console.rewrite_line(
            progress_line(current, total, progress.sekunden, console.columns ? console.columns() : 0));
    progress.zeitx = now;
}

ProgressDrawer bar_progress_on(const Console& console) {
    return [console](TransferProgress& progress, std::int64_t current, std::int64_t total, int width) {
        bar_progress(progress, console, current, total, width);
    };
}

ProgressDrawer bar_progress_on(const FetchContext& context) {
    // The share comes before the context's own hook. In a range each call registers a new stream,
    // so a drawer is made once per transfer and kept.
    if (context.share != nullptr) return context.share->progress_stream();
    if (!context.progress) return bar_progress_on(context.console);
    return [console = context.console, hook = context.progress](TransferProgress& progress, std::int64_t current,
                                                                  std::int64_t total, int width) {
        bar_progress(progress, console, current, total, width);
        // Runs after bar_progress, so the hook's rate uses the same second count as the line just
        // drawn.
        hook(progress_figures(current, total, progress.sekunden));
    };
}

}  // namespace kelvo::transfer
