// The run's rate cap: what each transfer must wait for the bytes it took,
// from the budget that all of them share.
#include "platform/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace kelvo::platform {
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
// whichever transfer took them: two transfers of a second's bytes each wait
// one and two seconds.
TEST(RateLimiter, BytesBeyondTheBudgetAreWaitedOffByEveryTaker) {
    RateLimiter limiter;
    limiter.set_rate(1'000'000);
    const double first = seconds(limiter.take(1'000'000));
    const double second = seconds(limiter.take(1'000'000));
    // The time between the calls is credited, so the waits are a little shorter.
    EXPECT_GT(first, 0.9);
    EXPECT_LE(first, 1.0);
    EXPECT_GT(second, first + 0.9);
    EXPECT_LE(second, 2.0);
}

// A pause saves up at most a twentieth of a second of budget, so it does
// not turn into a burst above the cap.
TEST(RateLimiter, APauseSavesUpOnlyAShortBurst) {
    RateLimiter limiter;
    limiter.set_rate(1'000'000);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(limiter.take(50'000), std::chrono::nanoseconds::zero());
    EXPECT_GT(seconds(limiter.take(1'000'000)), 0.9);
}

}  // namespace
}  // namespace kelvo::platform
