// Cost of formatting one progress line, which the console meter redraws
// during every transfer.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "transfer/progress.hpp"

namespace {

void progress_line_mid_transfer(benchmark::State& state) {
    const std::int64_t total = state.range(0);
    std::int64_t current = 0;
    std::int64_t seconds = 1;
    for (auto _ : state) {
        // Walk through the whole range so every percentage and digit count shows up.
        current = (current + total / 997 + 1) % (total + 1);
        seconds = seconds % 600 + 1;
        benchmark::DoNotOptimize(kelvo::transfer::progress_line(current, total, seconds));
    }
}
BENCHMARK(progress_line_mid_transfer)->Arg(1 << 20)->Arg(std::int64_t{1} << 30)->Arg(std::int64_t{1} << 40);

void progress_line_unknown_total(benchmark::State& state) {
    std::int64_t current = 0;
    for (auto _ : state) {
        current += 65536;
        benchmark::DoNotOptimize(kelvo::transfer::progress_line(current, 0, 3));
    }
}
BENCHMARK(progress_line_unknown_total);

void progress_bar(benchmark::State& state) {
    std::int64_t percentage = 0;
    for (auto _ : state) {
        percentage = (percentage + 7) % 101;
        benchmark::DoNotOptimize(kelvo::transfer::progress_bar(percentage));
    }
}
BENCHMARK(progress_bar);

}  // namespace
