// The window mode's end: closing the window ends the event loop, and the
// mode returns 0 with nothing saved; and the locale the toolkit sets. Runs the real start sequence in this
// process (each test runs in a process of its own under ctest).
#include "window/window_mode.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMetaObject>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// Runs the window mode in this process, as a user does who looks at the
// window once it is up and closes it: `look` runs queued into the toolkit's
// own thread, when the event loop does, then every window is closed.
// Returns the mode's status.
int run_window_mode_closed_by_user(const std::function<void()>& look) {
    std::atomic<bool> done{false};
    std::thread user([&done, &look] {
        for (int i = 0; i < 1000 && !done; ++i) {
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(
                    application,
                    [&look] {
                        look();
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
    return status;
}

TEST(WindowMode, ClosingTheWindowEndsTheModeWithStatusZeroAndTheLocaleStaysC) {
    DataFolder folder("kelvo-window");
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The toolkit adopts the user's locale; one with its own number format
    // is not on every machine, but the adoption shows with any.
    setenv("LC_ALL", "C.UTF-8", 1);

    std::string numeric, messages;
    const int status = run_window_mode_closed_by_user([&numeric, &messages] {
        numeric = std::setlocale(LC_NUMERIC, nullptr);
        messages = std::setlocale(LC_MESSAGES, nullptr);
    });
    fs::current_path(previous);

    EXPECT_EQ(status, 0);
    // Progress rates keep their "." and error texts their words.
    EXPECT_EQ(numeric, "C");
    EXPECT_EQ(messages, "C");
    EXPECT_EQ(folder_entries(folder.path()), (std::vector<std::string>{"devmode.json", "patches.xml", "settings.json"}));
}

// Started where none of the three files are (from the desktop's menu), the
// window reads them from the user's folder, names itself by the desktop
// entry, and clears what the date check left in the user's cache folder at
// the last start; the user's own files there stay.
TEST(WindowMode, FromTheMenuTheCacheFolderLosesTheDateChecksLeftovers) {
    TempDir home("kelvo-home"), working("kelvo-menu");
    setenv("HOME", home.str().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home.path() / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home.path() / "cache").c_str(), 1);
    const fs::path user_folder = home.path() / "config" / "kelvo-patch";
    fs::create_directories(user_folder);
    copy_data_files(user_folder);
    const fs::path cache = home.path() / "cache" / "kelvo-patch";
    fs::create_directories(cache);
    write_file(cache / "assets_kelvo_main_229to230.zip", "fetched by the date check");
    write_file(cache / "mine.zip", "the user's");
    write_file(cache / ".kelvo-fetched", "assets_kelvo_main_229to230.zip\n");
    const fs::path previous = fs::current_path();
    fs::current_path(working.path());
    setenv("QT_QPA_PLATFORM", "offscreen", 1);

    std::string desktop_file_name;
    const int status = run_window_mode_closed_by_user(
        [&desktop_file_name] { desktop_file_name = QGuiApplication::desktopFileName().toStdString(); });
    fs::current_path(previous);

    EXPECT_EQ(status, 0);
    EXPECT_EQ(desktop_file_name, "kelvo-patch");
    EXPECT_EQ(folder_entries(cache), std::vector<std::string>{"mine.zip"});
    EXPECT_TRUE(folder_entries(working.path()).empty());
}

}  // namespace
}  // namespace kelvo::testing
