// The Win32 main window with real controls (under wine: on a real X
// display): its layout, fonts, menus, presets, status line and folder
// chooser, and presses that run the real actions against a patch server on
// loopback on the window's worker thread, driven with the system's own
// messages and a bounded message pump.
#include <windows.h>

#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <utility>
#include <regex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "actions/actions.hpp"
#include "actions/data_files.hpp"
#include "addressing/addresses.hpp"
#include "addressing/catalogue.hpp"
#include "http/http_downloader.hpp"
#include "platform/interrupt.hpp"
#include "platform/text_windows.hpp"
#include "support/captured_errors.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "window/main_window_windows.hpp"

namespace kelvo::window {
namespace {

namespace fs = std::filesystem;
using actions::SavedSelection;
using kelvo::testing::TempDir;
using platform::windows::utf8_of_wide;

// Under wine a window needs an X display; on Windows there always is one.
bool no_display() {
    // Wine's ntdll exports wine_get_version and the one of Windows does not, so the export tells
    // the two apart. GetModuleHandleW takes no reference on the module, which leaves nothing to
    // free here.
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const bool under_wine = ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
    const char* display = std::getenv("DISPLAY");
    // An empty DISPLAY counts as none. On Windows the first operand is already false, so a missing
    // variable never skips a test there.
    return under_wine && (display == nullptr || *display == '\0');
}
constexpr const char* no_display_reason =
    "no X display for wine's windows: start Xvfb and set DISPLAY (scripts/test.sh does)";

using kelvo::testing::CapturedErrors;
using kelvo::testing::is_one_error_line;

// The four strings stand for channel, patch variant, file type and folder, in that order; two
// swapped ones would still compile. The layout table below expects exactly these values in the
// menus and the folder field.
const SavedSelection default_preset{"Live", "XtoY", "main", "downloads"};

// Generous: the suite must pass on a loaded two-core machine.
constexpr auto action_timeout = std::chrono::seconds(60);

// Runs the window's part of the loop on what is queued now.
void pump(MainWindow& window) {
    // The null window takes the messages of every window on this thread. PeekMessageW returns
    // false on an empty queue, so the loop ends instead of blocking as GetMessageW would.
    MSG message{};
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // A quit message is dropped, so that what is queued behind it is still handled. The tests
        // learn of the window's end from is_open() and exit_status() instead.
        if (message.message == WM_QUIT) continue;
        // The window sees each queued message before the system does. One it has consumed must not
        // be dispatched as well, or the control would act on the same key again.
        if (!window.pre_translate(message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

// Pumps until the condition holds, at most `bound`; whether it held.
template <typename Condition>
bool pump_until(MainWindow& window, Condition condition, std::chrono::milliseconds bound = action_timeout) {
    // The condition is tested before the deadline on each round. One that holds already returns
    // true without a single message pumped, and one that becomes true during the last pump still
    // counts, even if the time ran out meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The wait that follows wakes on new input or after 10 ms. The short limit is needed for
        // conditions that change without a message, such as an atomic the worker thread sets.
        pump(window);
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return true;
}

// GetWindowTextW writes a terminating null that the length leaves out, hence the one extra place.
// For "Ready!" the length is 6, the buffer 7, and the resize to the 6 copied characters drops the
// null again.
std::string text_of(HWND control) {
    const int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    // The size comes from what was really copied, since the length asked for beforehand may be
    // larger than the text.
    text.resize(static_cast<std::size_t>(::GetWindowTextW(control, text.data(), length + 1)));
    return utf8_of_wide(text);
}

// Reads the entries by message, as another program would, which needs a control that keeps its
// strings. An empty list gives an empty vector, and so does CB_ERR, which is -1 and never enters
// the loop.
std::vector<std::string> items(HWND menu) {
    std::vector<std::string> result;
    const LRESULT count = ::SendMessageW(menu, CB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = ::SendMessageW(menu, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // CB_GETLBTEXT is given no buffer size and writes the terminating null too, so the buffer
        // must have length + 1 places before the call.
        std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
        ::SendMessageW(menu, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
        text.resize(static_cast<std::size_t>(length));
        result.push_back(utf8_of_wide(text));
    }
    return result;
}

// The shown value is the selected entry's text. With nothing selected the result is an empty
// string, which a test comparing with a real value then reports.
std::string menu_text(HWND menu) {
    const LRESULT index = ::SendMessageW(menu, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return {};
    return items(menu).at(static_cast<std::size_t>(index));
}

// Selects by text, so the tests do not depend on an entry's position. CB_SETCURSEL sends the
// parent no CBN_SELCHANGE, so the choice counts only where the control itself is read afterwards.
void choose(const MainWindow& window, WidgetId menu, const std::string& value) {
    const auto values = items(window.control(menu));
    const auto found = std::find(values.begin(), values.end(), value);
    // Without this stop a missing value would give an index one past the last entry, and
    // CB_SETCURSEL would clear the selection. The assertion leaves only this helper; the calling
    // test goes on and is marked as failed.
    ASSERT_NE(found, values.end()) << value;
    ::SendMessageW(window.control(menu), CB_SETCURSEL, static_cast<WPARAM>(found - values.begin()), 0);
}

// Typed as keys are: the field gets the characters one by one.
void type_into(MainWindow& window, WidgetId field, const std::string& text) {
    // The old text is cleared first, so typing replaces it, and an empty string simply leaves the
    // field empty.
    HWND control = window.control(field);
    ::SetWindowTextW(control, L"");
    ::SetFocus(control);
    // One message is posted for each UTF-16 unit, with a repeat count of 1. They are posted, not
    // sent, so that they pass through the queue and pre_translate as real typing does.
    for (const wchar_t c : platform::windows::wide_of(text)) ::PostMessageW(control, WM_CHAR, c, 1);
    pump(window);
}

// The last argument imitates the keyboard's: the low bits hold the repeat count, and a key-up also
// sets bit 30 (the key was down) and bit 31 (it is being released). Posting matters, since a sent
// message would go straight to the control and never reach pre_translate.
void post_key(MainWindow& window, HWND target, WPARAM key) {
    ::PostMessageW(target, WM_KEYDOWN, key, 1);
    ::PostMessageW(target, WM_KEYUP, key, 1 | (1u << 30) | (1u << 31));
    // Both key messages are handled when this returns, but an action they started may still be
    // running; callers wait for that themselves.
    pump(window);
}

// The message is sent, so the button has handled the click when this returns. Tests that look at
// the window during an action use this one and not press(), which waits for the end.
void click(const MainWindow& window, WidgetId button) { ::SendMessageW(window.control(button), BM_CLICK, 0, 0); }

// A click, then the wait until the action it started (if any) has ended.
void press(MainWindow& window, WidgetId button) {
    // The click must have marked the action as running by the time it returns, because the wait
    // below tests first and ends at once when nothing runs. That is also why a button that starts
    // no action can be pressed this way.
    click(window, button);
    ASSERT_TRUE(pump_until(window, [&] { return !window.action_running(); }));
}

// The control's rectangle in the window's inside, in pixels.
RECT place_in_window(const MainWindow& window, HWND control) {
    // GetWindowRect answers in screen pixels. Mapping from the desktop to the window turns the
    // rectangle's two corners, passed as two points, into positions that leave out the frame and
    // the title bar.
    RECT rect{};
    ::GetWindowRect(control, &rect);
    ::MapWindowPoints(HWND_DESKTOP, window.handle(), reinterpret_cast<POINT*>(&rect), 2);
    return rect;
}

// A rectangle's right and bottom edges are not part of it, so controls that merely touch do not
// count as overlapping: 0 to 10 and 10 to 20 share no pixel.
bool intersect(const RECT& a, const RECT& b) {
    RECT both{};
    return ::IntersectRect(&both, &a, &b) != 0;
}

// The handle still belongs to whoever set it, so it is only described here and must not be
// deleted. A control without a font of its own returns null, and the description then stays all
// zero.
LOGFONTW font_of(HWND control) {
    LOGFONTW font{};
    const auto handle = reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0));
    ::GetObjectW(handle, sizeof(font), &font);
    return font;
}

// cbSize must be filled in before the call, as the system tells the structure's layout by it. The
// DPI is passed in, so the font can be asked for at a scale that no monitor here has, as the DPI
// test needs.
LOGFONTW message_font(unsigned dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    ::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi);
    return metrics.lfMessageFont;
}

// A fresh device context has the system's font selected, so the control's own goes in before
// measuring. The old one is put back before the release, since a font should not stay selected in
// a context that is given back.
int zero_width(HWND control) {
    HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    SIZE size{};
    ::GetTextExtentPoint32W(dc, L"0", 1, &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size.cx;
}

// The buttons that are disabled while an action runs. Stop is not among them, as it is shown just
// then, and neither are the fields, which still take typing.
const WidgetId busy_disabled[] = {WidgetId::download_files_button, WidgetId::check_date_button,
                                  WidgetId::download_manifest_button, WidgetId::download_solidpkg_button,
                                  WidgetId::select_directory_button};

// True only if all of them are in the asked state. With some enabled and some not, it is false for
// either argument, so a test for "all disabled" must pass false and not negate the call with true.
bool buttons_enabled(const MainWindow& window, bool enabled) {
    for (const WidgetId id : busy_disabled)
        if ((::IsWindowEnabled(window.control(id)) != 0) != enabled) return false;
    return true;
}

// IsWindowVisible also looks at the parents, so this is false for every control until the window
// itself has been shown.
bool visible(const MainWindow& window, WidgetId id) { return ::IsWindowVisible(window.control(id)) != 0; }

// The control with the window's focus. Another program's window on the one
// display (wine's own among them) may have taken the activation meanwhile:
// the window is made active again first, which gives the focus back to the
// control that held it, as a user's click on its frame would.
HWND focus_of(const MainWindow& window) {
    // GetFocus knows only this thread's focus and gives null while another program's window has
    // the keyboard. The first answer is therefore used only if it is one of the window's controls.
    HWND focus = ::GetFocus();
    if (focus != nullptr && ::IsChild(window.handle(), focus)) return focus;
    ::SetForegroundWindow(window.handle());
    ::SetActiveWindow(window.handle());
    return ::GetFocus();
}

// Each test has a display (or is skipped), its own COM apartment for the
// chooser, and a current folder nothing may write into.
class Win32Window : public ::testing::Test {
protected:
    // A skipped test leaves before anything is set up, yet googletest still calls TearDown. The
    // members therefore keep values that say "nothing to undo" until their step has been done.
    void SetUp() override {
        if (no_display()) GTEST_SKIP() << no_display_reason;
        // Success includes the answer that COM was initialised on this thread already, which needs
        // its CoUninitialize as well. A failed call must not be balanced by one, hence the flag.
        com_ = SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        previous_folder_ = fs::current_path();
        current_folder_ = std::make_unique<TempDir>("kelvo-window-cwd");
        fs::current_path(current_folder_->path());
    }
    void TearDown() override {
        if (current_folder_) {
            // The process leaves the temporary folder before the fixture gives it up, because
            // Windows does not remove a folder that is a process's current one. The default
            // preset's "downloads" is a relative path, so a window that created it would show up
            // in the check that follows.
            fs::current_path(previous_folder_);
            EXPECT_TRUE(kelvo::testing::folder_entries(current_folder_->path()).empty());
        }
        if (com_) ::CoUninitialize();
    }

private:
    bool com_ = false;
    fs::path previous_folder_;
    // Null when the test was skipped. It is released with the fixture, after TearDown has looked
    // into the folder.
    std::unique_ptr<TempDir> current_folder_;
};

// A window whose buttons run the real actions through run_action, as the
// program wires them, against a patch server serving root/ on 127.0.0.1.
// The console is written on the worker thread; read it once the action ended.
struct ActionRig {
    // The order of the members matters. The server is built from root's path, so root comes first,
    // and the window comes last, so that it is destroyed first, while the folders, the server and
    // the console its commands reach through this object still exist.
    TempDir work{"kelvo-window-work"};
    TempDir save{"kelvo-window-save"};
    TempDir root{"kelvo-window-root"};
    kelvo::testing::PatchServer server{root.path()};
    addressing::Catalogue catalogue{{"5.9.0", "14 May 2024", {"230", "612", "198", "197", "196"}}};
    std::string console;
    std::unique_ptr<MainWindow> window;

    // A default argument cannot name the member save, so an empty folder in the preset stands for
    // it and is filled in here.
    explicit ActionRig(const SavedSelection& preset = {"Live", "XtoY", "main", ""}) {
        SavedSelection with_folder = preset;
        if (with_folder.folder.empty()) with_folder.folder = save.str();
        // Wraps an action as a command for the window. The action is copied into the inner lambda,
        // which outlives this constructor, and the context is built at each run; at this point the
        // window it refers to does not exist yet.
        const auto command = [this](actions::Action action) {
            return [this, action](transfer::Engine& engine) {
                actions::run_action(action, context_for(engine), std::cerr);
            };
        };
        // The commands are given by position: files, manifest, solidpkg, date. The last entry
        // makes the engine, here with the options for a loopback server.
        window = std::make_unique<MainWindow>(
            with_folder, false,
            WindowCommands{command(&actions::button_action), command(&actions::dl_man), command(&actions::dl_solid),
                           command(&actions::check_date),
                           {},
                           [] {
                               return std::make_unique<transfer::Engine>(
                                   transfer::EngineOptions{.downloader = kelvo::testing::loopback_downloader_options()});
                           }});
        window->show();
    }

    // Runs on the worker thread, inside a command, so its callbacks reach the window from there.
    // It keeps the engine by reference and must not outlive the run it was made for.
    actions::ActionContext context_for(transfer::Engine& engine) {
        // Both host names lead to the one local server, so whichever of them an action picks, its
        // requests arrive where the tests count them.
        const addressing::Hosts hosts{server.host(), server.host()};
        return actions::ActionContext{
            [this] { return window->read_selection(); },
            transfer::FetchContext{transfer::Console{[this](std::string_view text) { console += text; }},
                                   [this](const std::string& text) { window->set_status(text); }, engine, hosts,
                                   // No test here loses a volume; if one did, it ends the action.
                                   [](std::chrono::milliseconds) { throw std::runtime_error("a volume was lost"); },
                                   [this](const transfer::ProgressFigures& figures) { window->show_progress(figures); },
                                   {},
                                   [this](const transfer::FetchActivity& activity) {
                                       window->show_activity(activity);
                                   }},
            catalogue, work.path(), work.path()};
    }
};

using kelvo::testing::live_230::live_main;

// Slow enough that a transfer of a few hundred kilobytes lasts seconds.
constexpr std::size_t slow_rate = 256 * 1024;

using kelvo::testing::live_230::serve_action_files;

// A shown window whose version field names 230, against a server that sends
// the archive's 4 MB slowly: a press starts a transfer that lasts.
MainWindow& slow_download_ready(ActionRig& rig) {
    // 4,000,000 bytes at 262,144 a second take about 15 seconds: long enough to stop the transfer
    // in its middle, and well under the 60 seconds a wait may last.
    serve_action_files(rig.root.path(), 4 * 1000 * 1000);
    rig.server.set_body_rate(slow_rate);
    type_into(*rig.window, WidgetId::version_field, "230");
    return *rig.window;
}

struct LayoutRow {
    WidgetId id;
    const char* text;  // a menu's value, a field's text, a label's or button's text
};

// The values follow from default_preset: Live, main, XtoY and downloads. Stop and the progress
// strip have no row, because the test wants every listed control visible and those two are hidden
// while nothing runs.
const LayoutRow layout_rows[] = {
    {WidgetId::title_label, "  KELVO Patch Downloader"},
    {WidgetId::channel_menu, "Live"},
    {WidgetId::file_type_label, "Select the File Type: "},
    {WidgetId::file_type_menu, "main"},
    {WidgetId::patch_variant_label, "Select the Patch Variant: "},
    {WidgetId::patch_variant_menu, "XtoY"},
    {WidgetId::version_label, "Type the version number Y: "},
    {WidgetId::version_field, ""},
    {WidgetId::folder_label, "Choose the saving location: "},
    {WidgetId::select_directory_button, "Select Directory"},
    {WidgetId::folder_field, "downloads"},
    {WidgetId::download_files_button, "Download Files"},
    {WidgetId::check_date_button, "See creation date"},
    {WidgetId::download_manifest_button, "Download Manifest"},
    {WidgetId::download_solidpkg_button, "Download Solidpkg"},
    {WidgetId::status_line, "Ready!"},
};

TEST_F(Win32Window, EachControlStandsAtItsPlaceWithItsText) {
    MainWindow window(default_preset, false, {});
    window.show();
    pump(window);
    EXPECT_EQ(text_of(window.handle()), "KELVO Patch Downloader");
    wchar_t class_name[64]{};
    ::GetClassNameW(window.handle(), class_name, 64);
    EXPECT_EQ(std::wstring(class_name), window_class_name);
    const unsigned dpi = window.dpi();
    // The table's places are in pixels at 96 DPI. MulDiv rounds to the nearest pixel, so 430
    // becomes 645 at 144 DPI; a plain integer division could differ from it by one.
    const auto scaled = [dpi](int pixels) { return ::MulDiv(pixels, static_cast<int>(dpi), 96); };
    for (const LayoutRow& row : layout_rows) {
        const WidgetPlace& place = widget_place(row.id);
        SCOPED_TRACE(std::string(place.name));
        // The trace above names the control in every failure of this round, since the checks
        // themselves only show numbers.
        HWND control = window.control(row.id);
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(::GetParent(control), window.handle());
        EXPECT_EQ(::GetDlgCtrlID(control), static_cast<int>(row.id));
        const RECT rect = place_in_window(window, control);
        EXPECT_EQ(rect.left, scaled(place.x));
        EXPECT_EQ(rect.top, scaled(place.y));
        EXPECT_TRUE(::IsWindowVisible(control));
        // A menu's value is read from its selected entry, the others' from their window text. This
        // lets one table hold both kinds.
        const std::string shown = place.kind == WidgetKind::menu ? menu_text(control) : text_of(control);
        EXPECT_EQ(shown, row.text);
    }
}

TEST_F(Win32Window, InsideIsFixedAndCannotBeResized) {
    MainWindow window(default_preset, false, {});
    window.show();
    pump(window);
    const auto scaled = [&](int pixels) { return ::MulDiv(pixels, static_cast<int>(window.dpi()), 96); };
    using Size = std::pair<int, int>;
    // The size of the client area, without frame and title bar: 430 by 480 at 96 DPI, 645 by 720
    // at 144.
    const Size fixed{scaled(430), scaled(480)};
    const auto inside = [&] {
        RECT client{};
        ::GetClientRect(window.handle(), &client);
        return std::pair<int, int>{client.right - client.left, client.bottom - client.top};
    };
    EXPECT_EQ(inside(), fixed);
    // The first style bit gives edges that can be dragged, the second the maximize button. Their
    // absence only keeps the user from resizing, so the commands and calls a program can make are
    // tried separately below.
    const LONG style = ::GetWindowLongW(window.handle(), GWL_STYLE);
    EXPECT_EQ(style & WS_THICKFRAME, 0);
    EXPECT_EQ(style & WS_MAXIMIZEBOX, 0);
    // Neither the system menu's commands nor a program's resize change it.
    ::SendMessageW(window.handle(), WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    pump(window);
    EXPECT_EQ(inside(), fixed);
    EXPECT_FALSE(::IsZoomed(window.handle()));
    // The attempts cover larger both ways, smaller both ways, and a change that is mostly in
    // height. They are outer sizes, the frame included, so none of them needs to equal the fixed
    // inside.
    for (const SIZE attempt : {SIZE{800, 600}, SIZE{100, 100}, SIZE{430, 900}}) {
        ::SetWindowPos(window.handle(), nullptr, 0, 0, attempt.cx, attempt.cy, SWP_NOMOVE | SWP_NOZORDER);
        pump(window);
        EXPECT_EQ(inside(), fixed) << attempt.cx << "x" << attempt.cy;
    }
    // No edge of it offers a resize.
    RECT outer{};
    ::GetWindowRect(window.handle(), &outer);
    // The point is the last pixel of the bottom right corner, as right and bottom lie just outside
    // the window. A frame that can be resized would answer HTBOTTOMRIGHT there.
    const LRESULT hit = ::SendMessageW(window.handle(), WM_NCHITTEST, 0, MAKELPARAM(outer.right - 1, outer.bottom - 1));
    EXPECT_NE(hit, HTBOTTOMRIGHT);
}

TEST_F(Win32Window, ControlsStayInsideTheWindowAndApart) {
    // Developer mode is on here, so the layout is checked with the longer channel list as well.
    MainWindow window(default_preset, true, {});
    window.show();
    // A long text of two lines is set before measuring, so that a status label that grew with its
    // text would be caught leaving its place.
    window.set_status("Please enter the location,\nwhere you want to save the files!");
    pump(window);
    RECT client{};
    ::GetClientRect(window.handle(), &client);
    std::vector<WidgetId> ids;
    for (const WidgetPlace& place : widget_places) ids.push_back(place.id);
    // Stop and the strip wait hidden in their own strips, clear of the rest too.
    ids.push_back(WidgetId::stop_button);
    ids.push_back(WidgetId::progress_bar);
    for (const WidgetId id : ids) {
        const RECT rect = place_in_window(window, window.control(id));
        SCOPED_TRACE(std::string(widget_place(id).name));
        RECT inside{};
        // The part shared with the client area must be the control's whole rectangle. A control
        // without any size has an empty intersection and fails too.
        EXPECT_TRUE(::IntersectRect(&inside, &rect, &client) && ::EqualRect(&inside, &rect));
        for (const WidgetId other : ids) {
            if (other == id) continue;
            EXPECT_FALSE(intersect(rect, place_in_window(window, window.control(other))))
                << "overlaps " << widget_place(other).name;
        }
    }
    EXPECT_FALSE(visible(window, WidgetId::stop_button));
    EXPECT_FALSE(visible(window, WidgetId::progress_bar));
}

// Text in the control's font as wide as it draws.
SIZE text_extent(HWND control, const std::string& text) {
    // Works as zero_width does, for any text. The measuring call does not break lines, so the
    // result fits texts of a single line only.
    HDC dc = ::GetDC(control);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(control, WM_GETFONT, 0, 0)));
    const std::wstring wide = platform::windows::wide_of(text);
    SIZE size{};
    ::GetTextExtentPoint32W(dc, wide.data(), static_cast<int>(wide.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(control, dc);
    return size;
}

TEST_F(Win32Window, NoTextIsCutOff) {
    MainWindow window(default_preset, false, {});
    for (const WidgetPlace& place : widget_places) {
        // Only texts the user cannot scroll or replace are measured. The window is never shown
        // here, as the controls have their fonts and sizes from its creation on.
        if (place.kind != WidgetKind::label && place.kind != WidgetKind::button &&
            place.kind != WidgetKind::action_button)
            continue;
        SCOPED_TRACE(std::string(place.name));
        HWND control = window.control(place.id);
        const SIZE text = text_extent(control, text_of(control));
        const RECT rect = place_in_window(window, control);
        EXPECT_GE(rect.right - rect.left, text.cx);
        EXPECT_GE(rect.bottom - rect.top, text.cy);
    }
}

// A move to a monitor of another DPI: every place, the fonts and the
// inside follow it.
TEST_F(Win32Window, ADpiChangeScalesTheWholeWindow) {
    MainWindow window(default_preset, false, {});
    window.show();
    pump(window);
    // One and a half times the present value differs from it on any display: 96 gives 144, 120
    // gives 180.
    const unsigned dpi = window.dpi() * 3 / 2;
    // The message carries a suggested rectangle for the window. Here that is the present one, not
    // enlarged, so the larger inside checked below must be worked out by the window itself.
    RECT outer{};
    ::GetWindowRect(window.handle(), &outer);
    ::SendMessageW(window.handle(), WM_DPICHANGED, MAKEWPARAM(dpi, dpi), reinterpret_cast<LPARAM>(&outer));
    pump(window);
    EXPECT_EQ(window.dpi(), dpi);
    const auto scaled = [dpi](int pixels) { return ::MulDiv(pixels, static_cast<int>(dpi), 96); };
    RECT client{};
    ::GetClientRect(window.handle(), &client);
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    EXPECT_EQ(client.right, scaled(430));
    EXPECT_EQ(client.bottom, scaled(480));
    for (const WidgetPlace& place : widget_places) {
        SCOPED_TRACE(std::string(place.name));
        const RECT rect = place_in_window(window, window.control(place.id));
        EXPECT_EQ(rect.left, scaled(place.x));
        EXPECT_EQ(rect.top, scaled(place.y));
    }
    // Font sizes are points, 72 to the inch, and a negative height means the characters' height
    // without the extra space above them. At 144 DPI, 25 points give -50 and 10 points give -20.
    EXPECT_EQ(font_of(window.control(WidgetId::channel_menu)).lfHeight, -::MulDiv(25, static_cast<int>(dpi), 72));
    EXPECT_EQ(font_of(window.control(WidgetId::title_label)).lfHeight, -::MulDiv(10, static_cast<int>(dpi), 72));
    EXPECT_EQ(font_of(window.control(WidgetId::status_line)).lfHeight, message_font(dpi).lfHeight);
    // The index -1 asks for the height of the closed menu's face, not of a list entry. An
    // owner-drawn menu does not take its height from a new font, so it must be set again with the
    // scale or the large text is cut off.
    EXPECT_GE(::SendMessageW(window.control(WidgetId::channel_menu), CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0),
              ::MulDiv(25, static_cast<int>(dpi), 72));
}

// Space and Return press the button that has the focus; Alt+F4 closes the
// window from any control, a menu's included.
TEST_F(Win32Window, KeysPressTheFocusedButtonAndAltF4Closes) {
    // Atomic, because the command counts on the worker thread while the test reads here.
    std::atomic<int> presses{0};
    MainWindow window(default_preset, false,
                      WindowCommands{[&presses](transfer::Engine&) { ++presses; }, {}, {}, {}});
    window.show();
    HWND button = window.control(WidgetId::download_files_button);
    ::SetFocus(button);
    // A button acts on Space when the key is released, so the key-up from post_key is the part
    // that presses it.
    post_key(window, button, VK_SPACE);
    // The count rises while the command is still running and the buttons are disabled. Waiting for
    // the end as well keeps the next press from being lost.
    ASSERT_TRUE(pump_until(window, [&] { return presses == 1 && !window.action_running(); }));
    ::SetFocus(button);
    // A plain button reacts to Space but not to Return, so this press shows what the window adds.
    // The focus is set anew before it, so the step does not rely on where the first run left it.
    post_key(window, button, VK_RETURN);
    ASSERT_TRUE(pump_until(window, [&] { return presses == 2 && !window.action_running(); }));
    // The key goes to the menu and not to the window, and F4 alone would open the menu's list. Bit
    // 29 in the message that follows says that Alt is held, which makes it the closing key.
    HWND menu = window.control(WidgetId::channel_menu);
    ::SetFocus(menu);
    ::PostMessageW(menu, WM_SYSKEYDOWN, VK_F4, 1 | (1 << 29));
    ASSERT_TRUE(pump_until(window, [&] { return !window.is_open(); }));
    EXPECT_EQ(window.exit_status(), 0);
}

// Tab walks the controls in the table's order, as a dialog's keys do.
TEST_F(Win32Window, TabMovesTheFocusInTheTablesOrder) {
    MainWindow window(default_preset, false, {});
    window.show();
    pump(window);
    ::SetFocus(window.control(WidgetId::version_field));
    // Each key goes to whichever control has the focus by then, as the keyboard's would. The label
    // between the version field and the button is passed over, since labels take no focus.
    post_key(window, ::GetFocus(), VK_TAB);
    EXPECT_EQ(::GetFocus(), window.control(WidgetId::select_directory_button));
    post_key(window, ::GetFocus(), VK_TAB);
    EXPECT_EQ(::GetFocus(), window.control(WidgetId::folder_field));
    post_key(window, ::GetFocus(), VK_TAB);
    EXPECT_EQ(::GetFocus(), window.control(WidgetId::download_files_button));
}

TEST_F(Win32Window, FontsOfTheFaceTheListAndTheRest) {
    MainWindow window(default_preset, false, {});
    const int dpi = static_cast<int>(window.dpi());
    const LOGFONTW title = font_of(window.control(WidgetId::title_label));
    // The comparison minds upper and lower case. The title asks for the face in capitals, the
    // menus do not, and the font's description returns the name as it was asked for.
    EXPECT_EQ(std::wstring(title.lfFaceName), L"ARIAL");
    // At 96 DPI this is -13, from 13.33, and the menus' 25 points below give -33.
    EXPECT_EQ(title.lfHeight, -::MulDiv(10, dpi, 72));
    EXPECT_GE(title.lfWeight, FW_BOLD);
    for (const WidgetId id : {WidgetId::channel_menu, WidgetId::file_type_menu, WidgetId::patch_variant_menu}) {
        SCOPED_TRACE(std::string(widget_place(id).name));
        HWND menu = window.control(id);
        const LOGFONTW face = font_of(menu);
        EXPECT_EQ(std::wstring(face.lfFaceName), L"Arial");
        EXPECT_EQ(face.lfHeight, -::MulDiv(25, dpi, 72));
        EXPECT_LT(face.lfWeight, FW_BOLD);
        // Owner-drawn with strings kept, so that other programs read the items.
        const LONG style = ::GetWindowLongW(menu, GWL_STYLE);
        // The lowest two bits hold the menu's kind as a number from 1 to 3, and this kind has both
        // set. Testing a single bit would accept the other kinds too.
        EXPECT_EQ(style & 0x3, CBS_DROPDOWNLIST);
        EXPECT_NE(style & CBS_OWNERDRAWFIXED, 0);
        EXPECT_NE(style & CBS_HASSTRINGS, 0);
        // The face is as high as the large font, the list's items as the window's.
        const LRESULT face_height = ::SendMessageW(menu, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0);
        // Index 0 asks for the height of a list entry. At 96 DPI the face must reach 33 pixels
        // while the entries stay below that, so the large font does not blow up the open list.
        const LRESULT item_height = ::SendMessageW(menu, CB_GETITEMHEIGHT, 0, 0);
        EXPECT_GE(face_height, ::MulDiv(25, dpi, 72));
        EXPECT_LT(item_height, ::MulDiv(25, dpi, 72));
        // The font's height is negative, so its absolute value is what an entry has to hold.
        EXPECT_GE(item_height, std::abs(message_font(window.dpi()).lfHeight));
    }
    // The expected font is read from the system at run time, because its face and size are
    // settings that may differ between machines.
    const LOGFONTW expected = message_font(window.dpi());
    for (const WidgetId id : {WidgetId::file_type_label, WidgetId::version_field, WidgetId::folder_field,
                              WidgetId::select_directory_button, WidgetId::download_files_button,
                              WidgetId::status_line, WidgetId::stop_button}) {
        SCOPED_TRACE(std::string(widget_place(id).name));
        const LOGFONTW font = font_of(window.control(id));
        EXPECT_EQ(std::wstring(font.lfFaceName), std::wstring(expected.lfFaceName));
        EXPECT_EQ(font.lfHeight, expected.lfHeight);
    }
    // Five zeros fit in the version field; the folder field is 42 zeros wide
    // unless that would run past the window's edge less 10 pixels.
    const RECT version = place_in_window(window, window.control(WidgetId::version_field));
    const int zero = zero_width(window.control(WidgetId::version_field));
    EXPECT_GE(version.right - version.left, 5 * zero);
    // Two more zeros and 8 scaled pixels are allowed for the border. With a zero 6 pixels wide at
    // 96 DPI the field must be at least 30 and less than 50 pixels wide.
    EXPECT_LT(version.right - version.left, 7 * zero + ::MulDiv(8, dpi, 96));
    const RECT folder = place_in_window(window, window.control(WidgetId::folder_field));
    const int limit = ::MulDiv(420, dpi, 96);
    EXPECT_LE(folder.right, limit);
    // Either the field has its full width, 252 pixels for a zero of 6, or it was shortened and
    // then ends exactly at the limit. A field that is shorter for another reason fails.
    EXPECT_TRUE(folder.right - folder.left >= 42 * zero || folder.right == limit);
    // "Select Directory" is the default push button; the action buttons are drawn here.
    EXPECT_EQ(::GetWindowLongW(window.control(WidgetId::select_directory_button), GWL_STYLE) & BS_TYPEMASK,
              BS_DEFPUSHBUTTON);
    // The button's type is a number in the low four bits, not a set of flags. The owner-drawn type
    // has the default button's bit set too, so both checks mask the whole number first.
    EXPECT_EQ(::GetWindowLongW(window.control(WidgetId::download_files_button), GWL_STYLE) & BS_TYPEMASK,
              BS_OWNERDRAW);
}

TEST_F(Win32Window, MenusHoldExactlyTheirValues) {
    MainWindow window(default_preset, false, {});
    // Whole lists are compared, so an extra, missing or moved entry fails.
    EXPECT_EQ(items(window.control(WidgetId::channel_menu)), (std::vector<std::string>{"Live", "PTS", "movies"}));
    EXPECT_EQ(items(window.control(WidgetId::file_type_menu)),
              (std::vector<std::string>{"main", "client", "en_us", "de_de", "fr_fr"}));
    EXPECT_EQ(items(window.control(WidgetId::patch_variant_menu)), (std::vector<std::string>{"XtoY", "0toY"}));
    // Choosing an entry makes it the value the actions read.
    choose(window, WidgetId::channel_menu, "movies");
    choose(window, WidgetId::file_type_menu, "fr_fr");
    choose(window, WidgetId::patch_variant_menu, "0toY");
    const auto selection = window.read_selection();
    EXPECT_EQ(selection.channel, "movies");
    EXPECT_EQ(selection.file_type, "fr_fr");
    EXPECT_EQ(selection.patch_variant, "0toY");
}

TEST_F(Win32Window, DeveloperModeOffersTheFourTestChannels) {
    // The preset channel is one that both modes offer. The four test channels come after the usual
    // three, which keep their places.
    MainWindow window({"PTS", "XtoY", "main", ""}, true, {});
    HWND channels = window.control(WidgetId::channel_menu);
    EXPECT_EQ(items(channels),
              (std::vector<std::string>{"Live", "PTS", "movies", "liveqatest", "betatest", "cstraining", "liveeptest"}));
    EXPECT_EQ(menu_text(channels), "PTS");
    choose(window, WidgetId::channel_menu, "cstraining");
    EXPECT_EQ(window.read_selection().channel, "cstraining");
}

TEST_F(Win32Window, PresetsComeFromTheSettingsFile) {
    TempDir folder("kelvo-window-settings");
    // The path mixes backslashes, a slash, quotes, an umlaut and Chinese characters, so that both
    // the file's escaping and the conversions to and from the window's text are tried. It must
    // come back unchanged, as presets get no slash conversion.
    const std::string saved_folder = "D:\\Spiele\\Patches \u00e4/\"neu\" \u8865\u4e01";
    actions::save_selection("PTS", "0toY", "de_de", saved_folder, folder.path());
    // The preset goes through the real writer and reader, so the test also fails if the two
    // disagree on the file's form.
    const SavedSelection preset = actions::read_settings(folder.path());
    MainWindow window(preset, false, {});
    EXPECT_EQ(menu_text(window.control(WidgetId::channel_menu)), "PTS");
    EXPECT_EQ(menu_text(window.control(WidgetId::patch_variant_menu)), "0toY");
    EXPECT_EQ(menu_text(window.control(WidgetId::file_type_menu)), "de_de");
    EXPECT_EQ(text_of(window.control(WidgetId::folder_field)), saved_folder);
    const auto selection = window.read_selection();
    EXPECT_EQ(selection.channel, "PTS");
    EXPECT_EQ(selection.patch_variant, "0toY");
    EXPECT_EQ(selection.file_type, "de_de");
    // The version is not among the saved values, so the field starts empty whatever the settings
    // hold.
    EXPECT_EQ(selection.version, "");
    EXPECT_EQ(selection.folder, saved_folder);
}

TEST_F(Win32Window, StatusLineStartsReadyAndShowsTwoLines) {
    MainWindow window(default_preset, false, {});
    window.show();
    pump(window);
    EXPECT_EQ(window.status_text(), "Ready!");
    window.set_status("No connection.\nPlease try again!");
    EXPECT_EQ(window.status_text(), "No connection.\nPlease try again!");
    HWND status = window.control(WidgetId::status_line);
    // Both lines fit into the label, and the label into the window; "&" is shown as it is.
    HDC dc = ::GetDC(status);
    const HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageW(status, WM_GETFONT, 0, 0)));
    // tmHeight is the height of a whole text line, ascent and descent together, so twice that is
    // what two lines need.
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(status, dc);
    const RECT rect = place_in_window(window, status);
    EXPECT_GE(rect.bottom - rect.top, 2 * metrics.tmHeight);
    RECT client{};
    ::GetClientRect(window.handle(), &client);
    EXPECT_LE(rect.bottom, client.bottom);
    EXPECT_NE(::GetWindowLongW(status, GWL_STYLE) & SS_NOPREFIX, 0);
    // A shorter text follows a longer one: nothing of the former second line may remain.
    window.set_status("Download finished!");
    EXPECT_EQ(window.status_text(), "Download finished!");
}

// The text typed beforehand, the chooser's answer with an empty string for a cancelled one, and
// what the field shows afterwards.
struct ChooserCase {
    const char* name;
    const char* typed;
    const char* chosen;
    const char* shown;
};

// Typed text stays as it is, double and trailing blanks included, while in a chosen path every
// backslash is turned and a trailing one is kept as a slash.
const ChooserCase chooser_cases[] = {
    {"cancel keeps typed text", "d:/my  folder ", "", "d:/my  folder "},
    {"cancel keeps an empty field", "", "", ""},
    {"backslashes become slashes", "typed", "C:\\Users\\me\\patches\\", "C:/Users/me/patches/"},
    {"a plain path replaces the text", "old text", "D:/Patch\u00e9s \u00fc", "D:/Patch\u00e9s \u00fc"},
};

TEST_F(Win32Window, SelectDirectory) {
    for (const ChooserCase& c : chooser_cases) {
        SCOPED_TRACE(c.name);
        int asked = 0;
        HWND owner = nullptr;
        // The fourth argument takes the place of the system's dialog. It writes to the counter and
        // the owner by reference, so both are declared before the window and outlive it.
        MainWindow window(default_preset, false, {}, [&](HWND given) {
            ++asked;
            owner = given;
            return std::string(c.chosen);
        });
        window.show();
        type_into(window, WidgetId::folder_field, c.typed);
        EXPECT_EQ(text_of(window.control(WidgetId::folder_field)), c.typed);
        window.set_status("before");
        // There is no action to wait for here. The checks follow a single pump, so the chooser
        // must have answered by then.
        click(window, WidgetId::select_directory_button);
        pump(window);
        EXPECT_EQ(asked, 1);
        // The dialog gets the window as its owner, which is what keeps it in front of it.
        EXPECT_EQ(owner, window.handle());
        EXPECT_EQ(text_of(window.control(WidgetId::folder_field)), c.shown);
        EXPECT_EQ(window.status_text(), "before");
    }
}

TEST_F(Win32Window, AFailingChooserLeavesTheWindowAsItWas) {
    // The exception starts inside the handling of a sent message. It has to be caught within the
    // window, since C++ exceptions cannot be relied on to pass through the system's own frames.
    MainWindow window(default_preset, false, {}, [](HWND) -> std::string { throw std::runtime_error("the chooser broke"); });
    window.show();
    // The capture starts before the click, so the report made during it is collected.
    CapturedErrors errors;
    click(window, WidgetId::select_directory_button);
    pump(window);
    EXPECT_TRUE(is_one_error_line(errors.text())) << errors.text();
    EXPECT_NE(errors.text().find("the chooser broke"), std::string::npos);
    EXPECT_TRUE(window.is_open());
    EXPECT_EQ(window.status_text(), "Ready!");
    EXPECT_EQ(text_of(window.control(WidgetId::folder_field)), "downloads");
}

TEST_F(Win32Window, EachButtonRunsItsOwnCommand) {
    std::vector<std::string> ran;
    std::mutex ran_mutex;
    // Makes a command that notes its name. The name is copied, because the parameter is gone when
    // the command runs, while the list and the mutex are shared by reference.
    const auto record = [&](const char* name) {
        return [&, name](transfer::Engine&) {
            const std::lock_guard lock(ran_mutex);
            ran.emplace_back(name);
        };
    };
    MainWindow window(default_preset, false,
                      WindowCommands{record("files"), record("manifest"), record("solidpkg"), record("date")},
                      [](HWND) { return std::string(); });
    window.show();
    // Five presses, four names: the folder button only asks the chooser, which answers with an
    // empty string here. The buttons are pressed in the commands' order, so two commands wired the
    // wrong way round change the list.
    for (const WidgetId button : {WidgetId::download_files_button, WidgetId::download_manifest_button,
                                  WidgetId::download_solidpkg_button, WidgetId::check_date_button,
                                  WidgetId::select_directory_button})
        press(window, button);
    // Read without the lock, as each press has waited for its action to end.
    EXPECT_EQ(ran, (std::vector<std::string>{"files", "manifest", "solidpkg", "date"}));
}

TEST_F(Win32Window, AnErrorEscapingACommandLeavesTheWindowUsable) {
    std::atomic<int> presses{0};
    MainWindow window(default_preset, false,
                      WindowCommands{[&presses](transfer::Engine&) {
                                         // The increment comes before the comparison, so the first
                                         // press sees 1 and throws, and the second sees 2 and runs
                                         // through.
                                         if (++presses == 1) throw std::runtime_error("first press fails");
                                     },
                                     {}, {}, {}});
    window.show();
    CapturedErrors errors;
    press(window, WidgetId::download_files_button);
    EXPECT_TRUE(is_one_error_line(errors.text())) << errors.text();
    EXPECT_TRUE(window.is_open());
    EXPECT_EQ(window.status_text(), "Ready!");
    EXPECT_TRUE(buttons_enabled(window, true));
    press(window, WidgetId::download_files_button);
    EXPECT_EQ(presses, 2);
    EXPECT_TRUE(is_one_error_line(errors.text())) << errors.text();  // no second report
}

TEST_F(Win32Window, DownloadFilesFetchesTheWholeArchive) {
    ActionRig rig;
    const auto archive = kelvo::testing::serve_split_archive(rig.root.path(), live_main, "229to230", 150000);
    // With fewer volumes the test could pass without showing that the download goes on from one
    // file to the next.
    ASSERT_GE(archive.files.size(), 3u);
    type_into(*rig.window, WidgetId::version_field, "230");
    CapturedErrors errors;
    press(*rig.window, WidgetId::download_files_button);
    EXPECT_EQ(rig.window->status_text(), "Download finished!");
    EXPECT_EQ(errors.text(), "");
    // The exact count also rules out leftovers, such as a partial file beside the finished ones.
    EXPECT_EQ(kelvo::testing::folder_entries(rig.save.path()).size(), archive.files.size());
    for (const auto& file : archive.files)
        EXPECT_TRUE(kelvo::testing::same_file_contents(archive.folder / file, rig.save.path() / file)) << file;
    EXPECT_NE(rig.console.find("Download of Live main version 229to230 started!"), std::string::npos);
    // The press has stored its selection in the work folder, which stands for the program's own
    // here.
    const SavedSelection saved = actions::read_settings(rig.work.path());
    EXPECT_EQ(saved.channel, "Live");
    EXPECT_EQ(saved.folder, rig.save.str());
}

TEST_F(Win32Window, DownloadManifestThenTheFileIsThere) {
    ActionRig rig;
    // The name served is the one that PTS with de_de leads to. No version is typed, as this
    // download does without one.
    kelvo::testing::serve_file(rig.root.path(), "/patch/assets_kelvo_test_de_de.patchmanifest", "manifest");
    choose(*rig.window, WidgetId::channel_menu, "PTS");
    choose(*rig.window, WidgetId::file_type_menu, "de_de");
    press(*rig.window, WidgetId::download_manifest_button);
    EXPECT_EQ(rig.window->status_text(), "Download finished!");
    EXPECT_EQ(kelvo::testing::read_file(rig.save.path() / "assets_kelvo_test_de_de.patchmanifest"), "manifest");
    press(*rig.window, WidgetId::download_manifest_button);
    EXPECT_EQ(rig.window->status_text(), "File already exists!");
    // Still 1 after the second press: the existing file was noticed before anything was asked of
    // the server.
    EXPECT_EQ(rig.server.request_count("/patch/assets_kelvo_test_de_de.patchmanifest"), 1);
}

TEST_F(Win32Window, SeeCreationDateReadsTheArchiveDate) {
    ActionRig rig;
    const fs::path folder = kelvo::testing::server_archive_folder(rig.root.path(), live_main, "0to300");
    // The entry is dated 2021-03-05, and the status line must give it day first and without
    // leading zeros, as 5.3.2021.
    kelvo::testing::make_split_zip(folder, "assets_kelvo_main_0to300",
                                   {{"assets_kelvo_main.version", 64, "2021-03-05 12:00"}}, "64k");
    choose(*rig.window, WidgetId::patch_variant_menu, "0toY");
    type_into(*rig.window, WidgetId::version_field, "300");
    // The date can be looked up with no saving folder given. The archive part it reads lands in
    // the work folder, as the last check shows.
    type_into(*rig.window, WidgetId::folder_field, "");
    press(*rig.window, WidgetId::check_date_button);
    EXPECT_EQ(rig.window->status_text(), "File created on: 5.3.2021");
    EXPECT_TRUE(fs::exists(rig.work.path() / "assets_kelvo_main_0to300.zip"));
}

TEST_F(Win32Window, AnActionEndingInAnErrorReportThenASecondPressWorks) {
    ActionRig rig;
    kelvo::testing::serve_file(rig.root.path(), "/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg",
                               "solid package");
    // The file is already being served, so the version is the only thing wrong with the first
    // press and the only thing changed for the second.
    type_into(*rig.window, WidgetId::version_field, "abc");
    {
        // The inner block ends the capture before the second press, whose success is judged by the
        // status line and the file.
        CapturedErrors errors;
        press(*rig.window, WidgetId::download_solidpkg_button);
        EXPECT_TRUE(is_one_error_line(errors.text())) << errors.text();
    }
    EXPECT_TRUE(rig.window->is_open());
    EXPECT_EQ(rig.window->status_text(), "Ready!");
    type_into(*rig.window, WidgetId::version_field, "230");
    press(*rig.window, WidgetId::download_solidpkg_button);
    EXPECT_EQ(rig.window->status_text(), "Download finished!");
    EXPECT_TRUE(fs::exists(rig.save.path() / "assets_kelvo_main_229to230.solidpkg"));
}

// While another window is active the focus the window keeps for its return
// moves as it would have: a disabled button's to Stop, Stop's back to the
// pressed button, never to a control that is hidden by then.
TEST_F(Win32Window, TheFocusMovesWhileAnotherWindowIsActive) {
    ActionRig rig;
    // One million bytes at the slow rate last nearly 4 seconds, which leaves time to change the
    // active window while the action runs.
    serve_action_files(rig.root.path(), 1000 * 1000);
    rig.server.set_body_rate(slow_rate);
    MainWindow& window = *rig.window;
    type_into(window, WidgetId::version_field, "230");
    // The other window is made on this same thread, because SetActiveWindow only reaches windows
    // of the calling thread.
    HWND other = ::CreateWindowExW(0, L"STATIC", L"another window", WS_POPUP | WS_VISIBLE, 0, 0, 50, 50, nullptr,
                                   nullptr, ::GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(other, nullptr);
    ::SetFocus(window.control(WidgetId::download_files_button));
    click(window, WidgetId::download_files_button);
    // If the action had ended already, the activation would change after the focus had moved back,
    // and the case would not be tested.
    ASSERT_TRUE(window.action_running());
    ::SetActiveWindow(other);
    EXPECT_EQ(::GetActiveWindow(), other);
    ASSERT_TRUE(pump_until(window, [&] { return !window.action_running(); }));
    ::SetActiveWindow(window.handle());
    EXPECT_EQ(::GetFocus(), window.control(WidgetId::download_files_button));
    ::DestroyWindow(other);
}

TEST_F(Win32Window, ASlowTransferShowsItsProgressWithTheButtonsDisabled) {
    ActionRig rig;
    serve_action_files(rig.root.path(), 1000 * 1000);
    rig.server.set_body_rate(slow_rate);
    MainWindow& window = *rig.window;
    type_into(window, WidgetId::version_field, "230");
    EXPECT_FALSE(visible(window, WidgetId::stop_button));
    CapturedErrors errors;
    ::SetFocus(window.control(WidgetId::download_files_button));
    click(window, WidgetId::download_files_button);
    EXPECT_TRUE(window.action_running());
    EXPECT_TRUE(buttons_enabled(window, false));
    EXPECT_TRUE(visible(window, WidgetId::stop_button));
    // The pressed button's focus goes to Stop, never to a disabled control.
    EXPECT_EQ(focus_of(window), window.control(WidgetId::stop_button));
    // The strip appears only once the transfer reports something, so this also waits for the
    // status text checked next.
    ASSERT_TRUE(pump_until(window, [&] { return visible(window, WidgetId::progress_bar); }));
    EXPECT_EQ(window.status_text(), "Downloading assets_kelvo_main_229to230.zip");
    // Typing goes on meanwhile, and another press waits.
    type_into(window, WidgetId::version_field, "231");
    EXPECT_EQ(text_of(window.control(WidgetId::version_field)), "231");
    // This button is disabled now. That the click did nothing is shown at the end, where the
    // server has had no request for the manifest.
    click(window, WidgetId::download_manifest_button);
    ::SetFocus(window.control(WidgetId::stop_button));
    // The speed has either no decimals or exactly two: "[1mb/s]" and "[0.25mb/s]" match,
    // "[0.5mb/s]" does not. Between name and percentage stand two blanks.
    const std::regex figures(R"(^assets_kelvo_main_229to230\.zip  (\d+)% \[\d+(\.\d\d)?mb/s\]$)");
    // The tooltip has the file's own figures, as the console's line has them.
    const std::regex tooltip_figures(R"(^(\d+)% (\d+) / 1000000 \[\d+(\.\d\d)?mb/s\]$)");
    std::set<int> percents;
    std::vector<std::string> bad_texts;
    ASSERT_TRUE(pump_until(window, [&] {
        if (window.action_running() && visible(window, WidgetId::progress_bar)) {
            // Texts that do not match are collected and not reported here, since the condition
            // runs many times and would repeat the same failure.
            const std::string text = text_of(window.control(WidgetId::progress_bar));
            if (!std::regex_match(text, figures)) bad_texts.push_back(text);
            if (!std::regex_match(window.progress_tooltip(), tooltip_figures))
                bad_texts.push_back(window.progress_tooltip());
            percents.insert(window.progress_percent());
        }
        return !window.action_running();
    }));
    // The message is built only when the check fails, so front() is never called on an empty list.
    EXPECT_TRUE(bad_texts.empty()) << bad_texts.front();
    // Two different values are enough to show movement; how many are seen depends on the machine's
    // speed.
    EXPECT_GE(percents.size(), 2u) << "the strip never moved";
    EXPECT_TRUE(buttons_enabled(window, true));
    EXPECT_FALSE(visible(window, WidgetId::stop_button));
    EXPECT_FALSE(visible(window, WidgetId::progress_bar));
    // Stop had the focus, and gives it back to the pressed button.
    EXPECT_EQ(focus_of(window), window.control(WidgetId::download_files_button));
    EXPECT_EQ(window.status_text(), "Download finished!");
    EXPECT_EQ(errors.text(), "");
    EXPECT_TRUE(kelvo::testing::same_file_contents(
        kelvo::testing::server_archive_folder(rig.root.path(), live_main, "229to230") / "assets_kelvo_main_229to230.zip",
        rig.save.path() / "assets_kelvo_main_229to230.zip"));
    // The action read the selection of its press, and the second press did nothing.
    EXPECT_NE(rig.console.find("version 229to230 started! (230)"), std::string::npos);
    EXPECT_EQ(rig.server.request_count("/patch/assets_kelvo_main.patchmanifest"), 0);
}

TEST_F(Win32Window, ReturnInTheVersionFieldPressesDownloadFiles) {
    ActionRig rig;
    serve_action_files(rig.root.path(), 1000);
    type_into(*rig.window, WidgetId::version_field, "230");
    post_key(*rig.window, rig.window->control(WidgetId::version_field), VK_RETURN);
    // The key has been pumped, so the action has started or has ended already. Had it never
    // started, the wait would end at once and the status check would fail.
    ASSERT_TRUE(pump_until(*rig.window, [&] { return !rig.window->action_running(); }));
    EXPECT_EQ(rig.window->status_text(), "Download finished!");
    EXPECT_TRUE(fs::exists(rig.save.path() / "assets_kelvo_main_229to230.zip"));
    EXPECT_NE(rig.console.find("Download of Live main version 229to230 started! (230)"), std::string::npos);
    // Return in the folder field starts nothing.
    const std::size_t asked = rig.server.requests().size();
    ::SetFocus(rig.window->control(WidgetId::folder_field));
    // The request count was taken before this key, so a request of the first download cannot be
    // mistaken for a new one.
    post_key(*rig.window, rig.window->control(WidgetId::folder_field), VK_RETURN);
    EXPECT_FALSE(rig.window->action_running());
    EXPECT_EQ(rig.server.requests().size(), asked);
}

struct StopCase {
    const char* name;
    WidgetId button;
    bool escape;          // the Esc key, else the Stop button
    const char* console;  // a line the console shows, or ""
    const char* error;    // the error report, or ""
};

// The two kinds of download report a stop on the console, while the manifest and the date end with
// an error line. The status line says the same for all of them. Both ways of stopping occur in
// each group.
const StopCase stop_cases[] = {
    {"files, Stop", WidgetId::download_files_button, false, "\nYou stopped the download!\n", ""},
    {"files, Esc", WidgetId::download_files_button, true, "\nYou stopped the download!\n", ""},
    {"solidpkg, Stop", WidgetId::download_solidpkg_button, false, "\nYou stopped the download!\n", ""},
    {"manifest, Esc", WidgetId::download_manifest_button, true, "",
     "kelvo-patch: error: interrupted by the user (Ctrl+C)\n"},
    {"date, Stop", WidgetId::check_date_button, false, "", "kelvo-patch: error: interrupted by the user (Ctrl+C)\n"},
};

TEST_F(Win32Window, StopAndEscGiveWhatCtrlCGives) {
    for (const StopCase& c : stop_cases) {
        SCOPED_TRACE(c.name);
        ActionRig rig;
        MainWindow& window = slow_download_ready(rig);
        // A text of the test's own, so that the one checked at the end must have been set by the
        // stop.
        window.set_status("before");
        CapturedErrors errors;
        click(window, c.button);
        // Stopping waits for the strip, so that it hits a running transfer and not the moments
        // before the first bytes.
        ASSERT_TRUE(pump_until(window, [&] { return visible(window, WidgetId::progress_bar); }));
        if (c.escape) {
            // Typed with the focus in a field, as a user would.
            ::SetFocus(window.control(WidgetId::version_field));
            post_key(window, window.control(WidgetId::version_field), VK_ESCAPE);
        } else {
            click(window, WidgetId::stop_button);
        }
        ASSERT_TRUE(pump_until(window, [&] { return !window.action_running(); }));
        // The server sent less than the whole 4,000,000 bytes, so the transfer was broken off and
        // did not merely run to its end.
        EXPECT_LT(rig.server.requests_seen().back().sent, 4u * 1000 * 1000);
        // An empty entry means that the console is not checked in this case. The error text is
        // always compared, so an empty one there demands silence.
        if (*c.console != '\0') EXPECT_NE(rig.console.find(c.console), std::string::npos) << rig.console;
        EXPECT_EQ(errors.text(), c.error);
        EXPECT_EQ(window.status_text(), "You stopped the download!");
        // A partial file may stay, as it is kept for a later press; nothing else may be left in
        // the folder.
        EXPECT_TRUE(kelvo::testing::entries_but_kept_partial(rig.save.path()).empty());
        EXPECT_TRUE(buttons_enabled(window, true));
        EXPECT_FALSE(visible(window, WidgetId::stop_button));
        // The next press runs as usual and asks the server again.
        rig.server.set_body_rate(0);
        // Counted after the stop and before the press. A stop request still standing would end the
        // new action before it asked for anything.
        const std::size_t asked = rig.server.requests().size();
        press(window, c.button);
        EXPECT_GT(rig.server.requests().size(), asked);
    }
}

TEST_F(Win32Window, StopAndEscDoNothingWhileIdle) {
    ActionRig rig;
    // The request is a flag of the whole process, so one left by an earlier test is removed first.
    platform::clear_interrupt();
    // Called directly, as the Stop button is hidden while nothing runs.
    rig.window->stop_action();
    post_key(*rig.window, rig.window->control(WidgetId::version_field), VK_ESCAPE);
    EXPECT_FALSE(platform::interrupt_requested());
    EXPECT_TRUE(rig.window->is_open());
    EXPECT_EQ(rig.window->status_text(), "Ready!");
}

struct EndCase {
    const char* name;
    int run_end;  // 0: the user closes the window
    int status;
};

// A run_end of 0 marks the case in which the test posts the close message itself. Otherwise the
// number is requested as the run's end and must come back as the exit status.
const EndCase end_cases[] = {
    {"close", 0, 0},
    // What the console's logoff or shutdown event does during an action.
    {"shutdown", 143, 143},
};

// The transfer stops as for Ctrl+C, then the window closes and the program
// ends with the status; the partial file stays for the next press.
TEST_F(Win32Window, EndingMidTransferStopsItThenCloses) {
    for (const EndCase& c : end_cases) {
        SCOPED_TRACE(c.name);
        ActionRig rig;
        MainWindow& window = slow_download_ready(rig);
        CapturedErrors errors;
        click(window, WidgetId::download_files_button);
        ASSERT_TRUE(pump_until(window, [&] { return visible(window, WidgetId::progress_bar); }));
        if (c.run_end == 0) {
            ::PostMessageW(window.handle(), WM_CLOSE, 0, 0);
            pump(window);
            // The close waits for the action, which it stops.
            EXPECT_TRUE(window.is_open() || !window.action_running());
        } else {
            // No message goes to the window here; it has to notice the request by itself while the
            // loop below turns.
            platform::request_run_end(c.run_end);
        }
        ASSERT_TRUE(pump_until(window, [&] { return !window.is_open(); }));
        // Both requests belong to the process and outlive this window, so without these lines they
        // would stop the next case's action.
        platform::clear_run_end();
        platform::clear_interrupt();
        EXPECT_FALSE(window.action_running());
        EXPECT_EQ(window.exit_status(), c.status);
        EXPECT_NE(rig.console.find("\nYou stopped the download!\n"), std::string::npos) << rig.console;
        EXPECT_EQ(errors.text(), "");
        // Together with the next check: no finished or stray file, but a partial one that can be
        // continued.
        EXPECT_TRUE(kelvo::testing::entries_but_kept_partial(rig.save.path()).empty());
        EXPECT_FALSE(kelvo::testing::partial_files(rig.save.path()).empty());
    }
}

// An action that does not end within the close's wait: the process ends
// with status 0 regardless, saying why. (In a child process of its own,
// which leaves nothing behind to clean up.)
TEST(Win32WindowEnd, AnActionThatDoesNotStopEndsTheProcessAfterTheCloseWait) {
    if (no_display()) GTEST_SKIP() << no_display_reason;
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child process. The command sleeps for 60 seconds and the loop gives up
    // after 30, so the window must end the process before that. Otherwise the exit with status 3
    // tells the failure apart from the expected 0. The text is looked for in the child's error
    // output.
    EXPECT_EXIT(
        {
            std::atomic<bool> started{false};
            MainWindow window(default_preset, false,
                              WindowCommands{[&started](transfer::Engine&) {
                                                 started = true;
                                                 // Deaf to the stop; the process ends first.
                                                 std::this_thread::sleep_for(std::chrono::seconds(60));
                                             },
                                             {}, {}, {}});
            window.show();
            click(window, WidgetId::download_files_button);
            pump_until(window, [&] { return started.load(); });
            ::PostMessageW(window.handle(), WM_CLOSE, 0, 0);
            pump_until(window, [] { return false; }, std::chrono::seconds(30));
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "the stopped action did not end; the program ends without it");
}

TEST_F(Win32Window, ClosingWhileIdleClosesAtOnce) {
    ActionRig rig;
    ::SendMessageW(rig.window->handle(), WM_CLOSE, 0, 0);
    // The close was sent and nothing is pumped afterwards, so with no action to stop the window
    // must be closed when the message returns.
    EXPECT_FALSE(rig.window->is_open());
    EXPECT_EQ(rig.window->exit_status(), 0);
}

}  // namespace
}  // namespace kelvo::window
