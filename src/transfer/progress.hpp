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

// The bar's inner field at its full width.
inline constexpr int full_bar_field = 51;
// A bar narrower than this tells too little: the line drops it instead.
inline constexpr int narrowest_bar_field = 10;

// "[" + field characters + "]" with its leading spaces, for a percentage:
// the dots fill the field as 51 of them fill the full one (1 % and 2 % one
// dot of 51, 99 % all but one), only 100 % fills it.
std::string progress_bar(std::int64_t percentage, int field = full_bar_field);

// The figures of a progress line, in the same rounding.
ProgressFigures progress_figures(std::int64_t current, std::int64_t total, std::int64_t seconds);

// The progress line without its carriage return:
// "{percent}% {bar} {current} / {total} [{speed}mb/s]".
// A total of 0 (no length announced, or an empty body) shows 0 % with the
// empty bar; the byte count and the rate still show.
//
// columns: the console's width, 0 where it is not known. The line keeps the
// console's last column free (some consoles wrap once it is written), so it
// is this form whenever it is shorter than columns, and always for 0. On a
// narrower console the bar's field shrinks, down to narrowest_bar_field;
// then the bar goes (its leading spaces stay, so the figures keep their
// column); then the rate; what still does not fit is cut at the end. The
// line never reaches the last column.
std::string progress_line(std::int64_t current, std::int64_t total, std::int64_t seconds, int columns = 0);

// The progress callback of every transfer: advances the transfer's clock
// and rewrites the progress line on the console, fitted to the console's
// width (Console::columns). The callback's width is ignored.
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
