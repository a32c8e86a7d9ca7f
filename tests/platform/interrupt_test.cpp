// The interrupt flag: Ctrl+C from the system reaches the same flag that the
// transfer polls and the wait watches.
#include "platform/interrupt.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

class Interrupt : public ::testing::Test {
protected:
    void TearDown() override {
        std::signal(SIGINT, SIG_DFL);
        set_interrupt_armed(true);
        clear_interrupt();
    }
};

TEST_F(Interrupt, ARaisedFlagEndsTheWaitAndIsCleared) {
    request_interrupt();
    EXPECT_THROW(interruptible_wait(60s), UserInterrupt);
    EXPECT_FALSE(interrupt_requested());
    EXPECT_NO_THROW(interruptible_wait(0ms));  // nothing left to notice
}

TEST_F(Interrupt, CtrlCWhileArmedRaisesTheFlag) {
    install_interrupt_handler();
    set_interrupt_armed(true);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(interrupt_requested());
    EXPECT_THROW(interruptible_wait(60s), UserInterrupt);
}

}  // namespace
}  // namespace kelvo::platform
