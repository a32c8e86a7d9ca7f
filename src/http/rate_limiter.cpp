#include "http/rate_limiter.hpp"

#include <algorithm>

namespace kelvo::http {

namespace {
// The budget saved up while nothing arrives: a twentieth of a second, so a
// pause does not turn into a burst above the cap.
constexpr double saved_seconds = 0.05;
}  // namespace

void RateLimiter::set_rate(std::uint64_t bytes_per_second) {
    std::lock_guard lock(mutex_);
    // The same cap again (each archive of a range sets it, some while others
    // run) keeps the debt: forgiving it would let the sum pass the rate.
    if (bytes_per_second == rate_) return;
    rate_ = bytes_per_second;
    balance_ = 0;
    last_ = std::chrono::steady_clock::now();
}

std::uint64_t RateLimiter::rate() const { return rate_; }

std::chrono::nanoseconds RateLimiter::take(std::uint64_t bytes) {
    if (rate_ == 0) return std::chrono::nanoseconds::zero();
    return take(bytes, std::chrono::steady_clock::now());
}

std::chrono::nanoseconds RateLimiter::take(std::uint64_t bytes, std::chrono::steady_clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (rate_ == 0) return std::chrono::nanoseconds::zero();
    const double rate = static_cast<double>(rate_.load());
    const double elapsed = std::chrono::duration<double>(now - last_).count();
    last_ = now;
    balance_ = std::min(balance_ + elapsed * rate, rate * saved_seconds) - static_cast<double>(bytes);
    if (balance_ >= 0) return std::chrono::nanoseconds::zero();
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(-balance_ / rate));
}

}  // namespace kelvo::http
