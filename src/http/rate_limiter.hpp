// A cap on the download rate of a whole run: every connection of a
// downloader takes its bytes from one budget, so N transfers at once share
// the rate instead of getting it each.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace kelvo::http {

class RateLimiter {
public:
    // Bytes a second for all transfers together; 0 lifts the cap.
    void set_rate(std::uint64_t bytes_per_second);
    std::uint64_t rate() const;

    // Books bytes that arrived and returns how long their transfer must
    // wait before it reads more, so that the total keeps to the rate (zero
    // without a cap). Bytes beyond the budget are a debt that every later
    // caller waits off too: the sum stays right however the transfers
    // interleave.
    std::chrono::nanoseconds take(std::uint64_t bytes);
    // The same at a given moment (the tests' own clock).
    std::chrono::nanoseconds take(std::uint64_t bytes, std::chrono::steady_clock::time_point now);

private:
    std::mutex mutex_;
    // Read without the lock on every piece of every transfer: without a
    // cap, taking costs nothing.
    std::atomic<std::uint64_t> rate_ = 0;
    double balance_ = 0;  // bytes that may come now; negative: the debt
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace kelvo::http
