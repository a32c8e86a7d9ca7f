// Ctrl+C and the other signals of a POSIX system reach the same flag that
// the transfer polls and the wait watches.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include "platform/interrupt.hpp"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

class InterruptSignals : public ::testing::Test {
protected:
    void TearDown() override {
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(signal_number, SIG_DFL);
        set_interrupt_armed(true);
        clear_interrupt();
        clear_run_end();
    }
};

TEST_F(InterruptSignals, CtrlCWhileArmedRaisesTheFlag) {
    install_interrupt_handler();
    set_interrupt_armed(true);
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(interrupt_requested());
    EXPECT_THROW(interruptible_wait(60s), UserInterrupt);
}

TEST_F(InterruptSignals, TerminationSignalsStopTheTransferAndEndTheRun) {
    install_interrupt_handler();
    for (const int signal_number : {SIGTERM, SIGHUP}) {
        clear_run_end();
        clear_interrupt();
        ASSERT_EQ(std::raise(signal_number), 0);
        EXPECT_TRUE(interrupt_requested());
        EXPECT_EQ(run_end_status(), 128 + signal_number);
        EXPECT_THROW(throw_if_run_ends(), RunEnd);
    }
}

TEST_F(InterruptSignals, OneCtrlCStopsTheTransferOnlyAndASecondEndsTheRun) {
    install_interrupt_handler();
    ASSERT_EQ(std::raise(SIGINT), 0);
    EXPECT_TRUE(interrupt_requested());
    EXPECT_EQ(run_end_status(), 0);
    clear_interrupt();
    ASSERT_EQ(std::raise(SIGINT), 0);  // well within two seconds of the first
    EXPECT_EQ(run_end_status(), 130);
}

TEST_F(InterruptSignals, ABrokenPipeIsNoLongerFatal) {
    install_interrupt_handler();
    ASSERT_EQ(std::raise(SIGPIPE), 0);  // the test process lives on
    EXPECT_FALSE(interrupt_requested());
}

}  // namespace
}  // namespace kelvo::platform
