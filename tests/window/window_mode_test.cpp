// The window mode's end: closing the window ends the event loop, and the
// mode returns 0 with nothing saved; and the locale the toolkit sets. Runs the real start sequence in this
// process (each test runs in a process of its own under ctest).
#include "window/window_mode.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMetaObject>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(WindowMode, ClosingTheWindowEndsTheModeWithStatusZeroAndTheLocaleStaysC) {
    DataFolder folder("kelvo-window");
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The toolkit adopts the user's locale; one with its own number format
    // is not on every machine, but the adoption shows with any.
    setenv("LC_ALL", "C.UTF-8", 1);

    // The user closes the window once it is up: queued into the toolkit's
    // own thread, it runs when the event loop does.
    std::atomic<bool> done{false};
    std::string numeric, messages;
    std::thread user([&done, &numeric, &messages] {
        for (int i = 0; i < 1000 && !done; ++i) {
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application,
                    [&numeric, &messages] {
                        numeric = std::setlocale(LC_NUMERIC, nullptr);
                        messages = std::setlocale(LC_MESSAGES, nullptr);
                        for (QWidget* window : QApplication::topLevelWidgets()) window->close();
                    },
                    Qt::QueuedConnection);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    platform::StdoutConsole out;
    const int status = window::window_mode({"kelvo-patch"}, transfer::stdout_console(out));
    done = true;
    user.join();
    fs::current_path(previous);

    EXPECT_EQ(status, 0);
    // Progress rates keep their "." and error texts their words.
    EXPECT_EQ(numeric, "C");
    EXPECT_EQ(messages, "C");
    EXPECT_EQ(folder_entries(folder.path()), (std::vector<std::string>{"devmode.json", "patches.xml", "settings.json"}));
}

}  // namespace
}  // namespace kelvo::testing
