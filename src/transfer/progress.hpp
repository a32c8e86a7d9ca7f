// The console progress meter. Each transfer has its own progress state, so
// transfers never share a clock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "transfer/hooks.hpp"

namespace kelvo::transfer {

// The clock of one transfer's progress line.
struct TransferProgress {
    // Second stamp of the last progress call, or of the transfer's start;
    // empty in a state that never started, so it differs from every second.
    std::optional<std::int64_t> zeitx;
    // Seconds counted since the start.
    std::int64_t sekunden = 0;
};

std::int64_t current_second();
// The state before a transfer: zeitx = now, sekunden = 0.
TransferProgress start_progress();

// "[" + 51 characters + "]" with its leading spaces, for a percentage.
std::string progress_bar(std::int64_t percentage);

// The figures of a progress line, in the same rounding.
ProgressFigures progress_figures(std::int64_t current, std::int64_t total, std::int64_t seconds);

// The progress line without its carriage return:
// "{percent}% {bar} {current} / {total} [{speed}mb/s]".
// A total of 0 (no length announced, or an empty body) shows 0 % with the
// empty bar; the byte count and the rate still show.
std::string progress_line(std::int64_t current, std::int64_t total, std::int64_t seconds);

// The progress callback of every transfer: advances the transfer's clock
// and rewrites the progress line on the console. width is ignored.
void bar_progress(TransferProgress& progress, const Console& console, std::int64_t current, std::int64_t total,
                  int width = 80);

// Draws one transfer's progress from that transfer's own state.
using ProgressDrawer =
    std::function<void(TransferProgress& progress, std::int64_t current, std::int64_t total, int width)>;

// bar_progress on a console, as a drawer (it keeps a copy of the console's hooks).
ProgressDrawer bar_progress_on(const Console& console);
// bar_progress on the context's console; each line drawn also goes to the
// context's progress hook, when it has one, as figures. With a share of a
// range's connections, the figures go into the range's one line instead.
ProgressDrawer bar_progress_on(const FetchContext& context);

}  // namespace kelvo::transfer
