// Ctrl+C and Ctrl+Break in a Windows console reach the same flag that the
// transfer polls, as SIGINT does on POSIX systems. The test gives itself a
// console of its own to send the events in.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/interrupt.hpp"

namespace kelvo::platform {
namespace {

using namespace std::chrono_literals;

// The system calls the handlers on a thread of its own: the flag shows a
// moment after the event is sent.
bool flag_within(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!interrupt_requested() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return interrupt_requested();
}

class ConsoleEvents : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::FreeConsole();
        console_ = ::AllocConsole() != 0;
        // The test process's own handler (the default one) would end it: ours takes the events.
        install_interrupt_handler();
    }
    void SetUp() override {
        if (!console_) GTEST_SKIP() << "no console could be made";
        set_interrupt_armed(true);
        clear_interrupt();
        clear_run_end();
    }
    void TearDown() override {
        clear_interrupt();
        clear_run_end();
    }
    static inline bool console_ = false;
};

TEST_F(ConsoleEvents, CtrlCRaisesTheFlagAndStopsTheWait) {
    ASSERT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    EXPECT_TRUE(flag_within(5s));
    EXPECT_EQ(run_end_status(), 0);
    EXPECT_THROW(interruptible_wait(60s), UserInterrupt);
}

TEST_F(ConsoleEvents, CtrlBreakIsCtrlC) {
    // Wine's console sends Ctrl+C only (ERROR_INVALID_HANDLE for Ctrl+Break).
    if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0) == 0)
        GTEST_SKIP() << "this console cannot send Ctrl+Break (error " << ::GetLastError() << ")";
    EXPECT_TRUE(flag_within(5s));
    EXPECT_EQ(run_end_status(), 0);
    EXPECT_THROW(interruptible_wait(60s), UserInterrupt);
}

TEST_F(ConsoleEvents, WhileDisarmedTheFlagStaysDown) {
    // Disarmed, the event goes on to the next handler: the system's, which
    // ends the process. A handler installed after ours (called first) takes
    // it before it gets there, so the test lives on.
    static std::atomic<bool> passed_on{false};
    const auto catch_it = [](DWORD) -> BOOL {
        passed_on = true;
        return TRUE;
    };
    set_interrupt_armed(false);
    ::SetConsoleCtrlHandler(catch_it, TRUE);
    ASSERT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!passed_on && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    ::SetConsoleCtrlHandler(catch_it, FALSE);
    EXPECT_TRUE(passed_on);
    EXPECT_FALSE(interrupt_requested());
}

TEST_F(ConsoleEvents, ASecondCtrlCWithinTwoSecondsEndsTheRun) {
    ASSERT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    ASSERT_TRUE(flag_within(5s));
    clear_interrupt();
    ASSERT_NE(::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0), 0);
    ASSERT_TRUE(flag_within(5s));
    EXPECT_EQ(run_end_status(), 130);
}

}  // namespace
}  // namespace kelvo::platform
