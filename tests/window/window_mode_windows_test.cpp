// The Win32 window mode's start and end in this process: the data files
// read from the working folder, the window opened from them, and a close
// that ends the mode with status 0 and nothing saved.
#include "window/window_mode.hpp"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "transfer/hooks.hpp"
#include "window/main_window_windows.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

bool under_wine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring text_of(HWND control) {
    const int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), length + 1)));
    return text;
}

TEST(WindowModeWindows, OpensFromTheWorkingFoldersFilesAndAClosingEndsItWithStatusZero) {
    const char* display = std::getenv("DISPLAY");
    if (under_wine() && (display == nullptr || *display == '\0'))
        GTEST_SKIP() << "no X display for wine's windows: start Xvfb and set DISPLAY (scripts/test.sh does)";
    DataFolder folder("kelvo-window");
    const std::string settings_before = read_file(folder.path() / "settings.json");
    const fs::path previous = fs::current_path();
    fs::current_path(folder.path());

    // A user who waits for the window, reads its title and status line, and closes it.
    std::atomic<bool> done{false};
    std::wstring title, status;
    std::thread user([&] {
        for (int i = 0; i < 6000 && !done; ++i) {
            if (HWND window = ::FindWindowW(window::window_class_name, nullptr);
                window != nullptr && ::IsWindowVisible(window)) {
                title = text_of(window);
                status = text_of(::GetDlgItem(window, static_cast<int>(window::WidgetId::status_line)));
                ::PostMessageW(window, WM_CLOSE, 0, 0);
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    platform::StdoutConsole out;
    const int result = window::window_mode({"kelvo-patch"}, transfer::stdout_console(out));
    done = true;
    user.join();
    fs::current_path(previous);

    EXPECT_EQ(result, 0);
    EXPECT_EQ(title, L"KELVO Patch Downloader");
    EXPECT_EQ(status, L"Ready!");
    EXPECT_EQ(folder_entries(folder.path()), (std::vector<std::string>{"devmode.json", "patches.xml", "settings.json"}));
    EXPECT_EQ(read_file(folder.path() / "settings.json"), settings_before);
}

}  // namespace
}  // namespace kelvo::testing
