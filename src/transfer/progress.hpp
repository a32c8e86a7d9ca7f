// The console progress meter.
#pragma once

#include <cstdint>
#include <string>

namespace kelvo::transfer {

// "[" + 51 characters + "]" with its leading spaces, for a percentage.
std::string progress_bar(std::int64_t percentage);

// The progress line without its carriage return:
// "{percent}% {bar} {current} / {total} [{speed}mb/s]".
// A total of 0 (no length announced, or an empty body) shows 0 % with the
// empty bar; the byte count and the rate still show.
std::string progress_line(std::int64_t current, std::int64_t total, std::int64_t seconds);

// The progress callback of every transfer: advances the transfer clock and
// rewrites the progress line on standard output. width is ignored.
void bar_progress(std::int64_t current, std::int64_t total, int width = 80);

}  // namespace kelvo::transfer
