// The run's rate cap: what each transfer must wait for the bytes it took,
// from the budget that all of them share.
#include "http/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kelvo::http {
namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

double seconds(std::chrono::nanoseconds wait) { return duration<double>(wait).count(); }

TEST(RateLimiter, WithoutACapNothingWaits) {
    RateLimiter limiter;
    EXPECT_EQ(limiter.take(1 << 30), std::chrono::nanoseconds::zero());
    limiter.set_rate(1000);
    limiter.set_rate(0);
    EXPECT_EQ(limiter.take(1 << 30), std::chrono::nanoseconds::zero());
}

// Bytes beyond the budget are a debt that every later taker waits off too,
// whichever transfer took them: two transfers of a second's bytes at the
// same moment wait one and two seconds.
TEST(RateLimiter, BytesBeyondTheBudgetAreWaitedOffByEveryTaker) {
    RateLimiter limiter;
    limiter.set_rate(1'000'000);
    const auto now = std::chrono::steady_clock::now();
    const double first = seconds(limiter.take(1'000'000, now));
    const double second = seconds(limiter.take(1'000'000, now));
    // The moment between set_rate and the first take is credited.
    EXPECT_GT(first, 0.9);
    EXPECT_LE(first, 1.0);
    EXPECT_NEAR(second, first + 1.0, 1e-6);
}

// Each archive of a range sets the cap as it starts, some while others'
// transfers run: the same rate again keeps the debt, or the sum would pass
// the cap at every start.
TEST(RateLimiter, TheSameRateAgainKeepsTheDebt) {
    RateLimiter limiter;
    limiter.set_rate(1'000'000);
    const auto now = std::chrono::steady_clock::now();
    const double first = seconds(limiter.take(1'000'000, now));
    limiter.set_rate(1'000'000);
    EXPECT_NEAR(seconds(limiter.take(1'000'000, now)), first + 1.0, 1e-6);
}

// A pause saves up at most a twentieth of a second of budget, so it does
// not turn into a burst above the cap.
TEST(RateLimiter, APauseSavesUpOnlyAShortBurst) {
    RateLimiter limiter;
    limiter.set_rate(1'000'000);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(limiter.take(0, start), std::chrono::nanoseconds::zero());
    const auto later = start + milliseconds(200);
    EXPECT_EQ(limiter.take(50'000, later), std::chrono::nanoseconds::zero());
    // The 150 ms beyond the twentieth of a second were not saved.
    EXPECT_NEAR(seconds(limiter.take(1'000'000, later)), 1.0, 1e-6);
}

}  // namespace
}  // namespace kelvo::http
