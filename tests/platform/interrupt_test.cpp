// The interrupt flag that the transfer polls and the wait watches. How the
// system's Ctrl+C reaches it is tested beside each system's half.
#include "platform/interrupt.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

class Interrupt : public ::testing::Test {
protected:
    void TearDown() override {
        set_interrupt_armed(true);
        clear_interrupt();
        clear_run_end();
    }
};

TEST_F(Interrupt, ARaisedFlagEndsTheWaitAndIsCleared) {
    request_interrupt();
    EXPECT_THROW(interruptible_wait(60s), UserInterrupt);
    EXPECT_FALSE(interrupt_requested());
    EXPECT_NO_THROW(interruptible_wait(0ms));  // nothing left to notice
}

TEST_F(Interrupt, TheFirstAskedForEndStays) {
    request_run_end(141);
    request_run_end(143);
    EXPECT_EQ(run_end_status(), 141);
    EXPECT_TRUE(interrupt_requested());
}

struct PressCase {
    const char* name;
    std::int64_t press_ms;
    std::int64_t previous_ms;
    bool ends;
};

TEST(DoubleInterrupt, EndsTheRunOnlyWithinTwoSecondsOfThePressBefore) {
    const PressCase cases[] = {
        {"first_press", 5000, -1, false},
        {"at_once", 5000, 5000, true},
        {"just_within", 6999, 5000, true},
        {"two_seconds_after", 7000, 5000, false},
        {"long_after", 60000, 5000, false},
        {"first_at_clock_zero", 100, 0, true},
    };
    for (const auto& c : cases) EXPECT_EQ(ends_the_run(c.press_ms, c.previous_ms), c.ends) << c.name;
}

}  // namespace
}  // namespace kelvo::platform
