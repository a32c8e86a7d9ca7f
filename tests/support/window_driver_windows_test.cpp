// The outside window driver against a small window of the test's own, run
// on a thread of its own with the system's standard controls (a label, a
// field, a drop-down list, a button): what the driver reads, sets, presses
// and captures is what the window's own code sees and paints.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.hpp"
#include "support/window_driver.hpp"

namespace kelvo::testing::windriver {
namespace {

using namespace std::chrono_literals;

constexpr int status_id = 101;
constexpr int field_id = 102;
constexpr int list_id = 103;
constexpr int button_id = 104;
// The window paints a red square here, on its grey face.
constexpr RECT square{200, 20, 240, 60};
// The order counts: the list is made without a sorting style, so the third entry has index 2,
// which a test reads back as "chose 2".
const std::vector<std::string> entries{"Live", "PTS", "Ünïcode €"};

void set_status(HWND window, const std::wstring& text) { ::SetDlgItemTextW(window, status_id, text.c_str()); }

std::wstring field_text(HWND window) {
    wchar_t text[256] = {};
    ::GetDlgItemTextW(window, field_id, text, 256);
    return text;
}

// Reports what reached the window by writing it into the status label, which the tests read from
// their own thread. It runs on the thread that made the window.
LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM w, LPARAM l) {
    switch (message) {
    case WM_COMMAND: {
        const int id = LOWORD(w);
        const int code = HIWORD(w);
        // The field is read at the moment of the press, so a text set before the click shows up in
        // the label: "5.9.0 ü" gives "pressed 5.9.0 ü".
        if (id == button_id && code == BN_CLICKED) set_status(window, L"pressed " + field_text(window));
        // Windows sends CBN_SELCHANGE for a user's choice but not for CB_SETCURSEL, so this line
        // tells whether a choice was announced as well as set.
        if (id == list_id && code == CBN_SELCHANGE) {
            const auto index = ::SendDlgItemMessageW(window, list_id, CB_GETCURSEL, 0, 0);
            set_status(window, L"chose " + std::to_wstring(index));
        }
        // IsDialogMessageW in the loop of run() turns Escape into IDCANCEL, and Enter into IDOK as
        // no button is the default one; a key that bypassed the loop would leave the label alone.
        if (id == IDCANCEL) set_status(window, L"escape");
        if (id == IDOK) set_status(window, L"return");
        return 0;
    }
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        HBRUSH red = ::CreateSolidBrush(RGB(255, 0, 0));
        ::FillRect(dc, &square, red);
        ::DeleteObject(red);
        ::EndPaint(window, &paint);
        return 0;
    }
    case WM_CLOSE:
        ::DestroyWindow(window);
        return 0;
    // Posts WM_QUIT, which makes GetMessageW return 0 and so ends the loop in run().
    case WM_DESTROY:
        ::PostQuitMessage(0);
        return 0;
    default:
        return ::DefWindowProcW(window, message, w, l);
    }
}

// The test window, its thread and its message loop; closed and joined at
// the end of the test if the test has not closed it.
class TestWindow {
public:
    // Returns only after run() has reported, so handle() is settled from then on. A window that
    // could not be made is reported too, as null, and does not leave the constructor waiting.
    explicit TestWindow(std::wstring title) : title_(std::move(title)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return started_; });
    }
    // The close is posted because the window belongs to the other thread. When a test has closed
    // it already, or it was never made, only the join is left; a std::thread destroyed unjoined
    // would end the program.
    ~TestWindow() {
        if (::IsWindow(handle_) != 0) ::PostMessageW(handle_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    HWND handle() const { return handle_; }
    bool ended() const { return ended_; }

private:
    void run() {
        const HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSW type{};
        type.lpfnWndProc = window_procedure;
        type.hInstance = instance;
        type.hbrBackground = ::GetSysColorBrush(COLOR_BTNFACE);
        type.hCursor = ::LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // the arrow
        type.lpszClassName = L"KelvoDriverTestWindow";
        ::RegisterClassW(&type);  // a second test finds it registered
        // Starts as the wanted client area and grows by caption and borders, so left and top turn
        // negative and the outer size is the difference of the edges. The client area stays 300 by
        // 200.
        RECT frame{0, 0, 300, 200};
        const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
        ::AdjustWindowRect(&frame, style, FALSE);
        HWND window = ::CreateWindowW(L"KelvoDriverTestWindow", title_.c_str(), style, 0, 0, frame.right - frame.left,
                                      frame.bottom - frame.top, nullptr, nullptr, instance, nullptr);
        if (window != nullptr) {
            const auto child = [&](const wchar_t* type_name, const wchar_t* text, DWORD child_style, int x, int y,
                                   int w, int h, int id) {
                return ::CreateWindowW(type_name, text, WS_CHILD | WS_VISIBLE | child_style, x, y, w, h, window,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
            };
            child(L"STATIC", L"idle", 0, 10, 150, 280, 20, status_id);
            child(L"EDIT", L"", WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 10, 10, 120, 22, field_id);
            HWND list = child(L"COMBOBOX", L"", CBS_DROPDOWNLIST | CBS_HASSTRINGS | WS_VSCROLL | WS_TABSTOP, 10, 50,
                              120, 120, list_id);
            for (const std::string& entry : entries) {
                // With a length of -1 the count includes the terminator: "PTS" gives 4. The string
                // therefore holds its own zero at the end.
                const int size = ::MultiByteToWideChar(CP_UTF8, 0, entry.c_str(), -1, nullptr, 0);
                std::wstring wide(static_cast<std::size_t>(size), L'\0');
                ::MultiByteToWideChar(CP_UTF8, 0, entry.c_str(), -1, wide.data(), size);
                ::SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str()));
            }
            child(L"BUTTON", L"Press", BS_PUSHBUTTON | WS_TABSTOP, 10, 100, 80, 26, button_id);
            ::ShowWindow(window, SW_SHOW);
            ::UpdateWindow(window);
            ::SetFocus(::GetDlgItem(window, field_id));
        }
        {
            const std::lock_guard lock(mutex_);
            handle_ = window;
            started_ = true;
        }
        ready_.notify_all();
        MSG message;
        // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop. Without a window
        // there is nothing to wait for.
        while (window != nullptr && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
            // A message it has handled is already dispatched, and passing it on would deliver it
            // twice.
            if (::IsDialogMessageW(window, &message) != 0) continue;
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        ended_ = true;
    }

    std::wstring title_;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    HWND handle_ = nullptr;
    std::atomic<bool> ended_{false};
};

class WindowDriver : public ::testing::Test {
protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can rely
    // on top_ without checking it.
    void SetUp() override {
        if (!can_show_windows()) GTEST_SKIP() << "no display to show windows on (DISPLAY is unset under wine)";
        // The process id keeps test programs running side by side from finding each other's
        // windows; title() has to build the same text in UTF-8.
        window_.emplace(L"Driver test " + std::to_wstring(::GetCurrentProcessId()));
        ASSERT_NE(window_->handle(), nullptr) << "the test window was not made: " << ::GetLastError();
        top_ = find_window(title(), 0, 10s);
        ASSERT_TRUE(top_) << "find_window did not find " << title();
    }
    std::string title() const { return "Driver test " + std::to_string(::GetCurrentProcessId()); }
    Window child(int id) const { return control(top_, id); }

    std::optional<TestWindow> window_;
    Window top_;
};

TEST_F(WindowDriver, FindsTheWindowByTitleAndProcessAndControlsById) {
    EXPECT_EQ(reinterpret_cast<HWND>(top_.handle), window_->handle());
    EXPECT_EQ(process_of(top_), ::GetCurrentProcessId());
    EXPECT_TRUE(find_window(title(), ::GetCurrentProcessId()));
    // Another process's window of that title is not this one.
    EXPECT_FALSE(find_window(title(), ::GetCurrentProcessId() + 4));
    EXPECT_FALSE(find_window(title() + " (none)", 0, 100ms));
    EXPECT_EQ(text(top_), title());
    EXPECT_TRUE(child(button_id));
    EXPECT_FALSE(child(999));
    EXPECT_TRUE(is_visible(child(button_id)) && is_enabled(child(button_id)));
}

TEST_F(WindowDriver, ReadsTextsRectanglesAndTheListsEntries) {
    EXPECT_EQ(text(child(status_id)), "idle");
    EXPECT_EQ(text(child(button_id)), "Press");
    EXPECT_EQ(client_rect(top_), (Rect{0, 0, 300, 200}));
    // Unlike RECT, the last two numbers are width and height, and the origin is the client area's
    // corner: the same four as in run().
    EXPECT_EQ(rect_in(top_, child(button_id)), (Rect{10, 100, 80, 26}));
    EXPECT_EQ(rect_in(top_, child(status_id)), (Rect{10, 150, 280, 20}));
    EXPECT_EQ(items(child(list_id)), entries);  // UTF-8 out, beyond Latin-1 too
    EXPECT_EQ(selection(child(list_id)), -1);
}

TEST_F(WindowDriver, SetsAFieldChoosesAnEntryAndPressesAButton) {
    set_text(child(field_id), "5.9.0 ü");
    EXPECT_EQ(text(child(field_id)), "5.9.0 ü");
    click(child(button_id));
    std::string last;
    EXPECT_TRUE(wait_for_text(child(status_id), "pressed 5.9.0 ü", 10s, &last)) << last;

    // The window hears of the choice as of a user's.
    EXPECT_TRUE(choose(child(list_id), "Ünïcode €"));
    EXPECT_EQ(selection(child(list_id)), 2);
    EXPECT_TRUE(wait_for_text(child(status_id), "chose 2", 10s, &last)) << last;
    // An entry the list has not (a prefix of one is none) changes nothing.
    EXPECT_FALSE(choose(child(list_id), "Liv"));
    EXPECT_EQ(selection(child(list_id)), 2);
}

TEST_F(WindowDriver, KeysGoThroughTheWindowsMessageLoop) {
    std::string last;
    send_key(top_, Key::escape);
    EXPECT_TRUE(wait_for_text(child(status_id), "escape", 10s, &last)) << last;
    send_key(top_, Key::enter);
    EXPECT_TRUE(wait_for_text(child(status_id), "return", 10s, &last)) << last;
    EXPECT_TRUE(wait_for_prefix(child(status_id), "ret", 1s, &last)) << last;
    // The label still reads "return" and nothing will change it, so this runs into its time limit;
    // last must then hold the text that was seen.
    EXPECT_FALSE(wait_for_prefix(child(status_id), "esc", 200ms, &last));
    EXPECT_EQ(last, "return");
}

TEST_F(WindowDriver, OpensTheListAndClosesTheWindow) {
    show_list(child(list_id));
    EXPECT_NE(::SendMessageW(reinterpret_cast<HWND>(child(list_id).handle), CB_GETDROPPEDSTATE, 0, 0), 0);
    show_list(child(list_id), false);
    close(top_);
    EXPECT_TRUE(wait_until_gone(top_, 10s));
    EXPECT_FALSE(find_window(title()));
}

TEST_F(WindowDriver, CapturesTheClientAreaAsTheScreenShowsIt) {
    // Painted once the window has handled its first paint.
    std::string last;
    ASSERT_TRUE(wait_for_text(child(status_id), "idle", 10s, &last));
    Image image;
    // Tries up to 100 captures 50 ms apart, about five seconds, until the middle of the square is
    // red. The label's "idle" is there from creation and says nothing about painting.
    const bool painted = [&] {
        for (int i = 0; i < 100; ++i) {
            image = capture(top_);
            if (!image.pixels.empty() && image.at(220, 40) == 0xff0000) return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }();
    ASSERT_EQ(image.width, 300);
    ASSERT_EQ(image.height, 200);
    EXPECT_TRUE(painted) << std::hex << image.at(220, 40);
    // The square's corners, and the face just outside it.
    EXPECT_EQ(image.at(200, 20), 0xff0000u);
    // RECT leaves out its right and bottom edge, so the square's last pixel is 239, 59 and column
    // 240 is face again.
    EXPECT_EQ(image.at(239, 59), 0xff0000u);
    const std::uint32_t face = ::GetSysColor(COLOR_BTNFACE);
    // GetSysColor puts red in the lowest byte, the image has it in the highest, so the two ends
    // are swapped.
    const std::uint32_t face_rgb = (GetRValue(face) << 16) | (GetGValue(face) << 8) | GetBValue(face);
    EXPECT_EQ(image.at(199, 40), face_rgb);
    EXPECT_EQ(image.at(240, 40), face_rgb);
    EXPECT_EQ(image.at(290, 5), face_rgb);

    // Both files hold the picture: the sizes a reader takes from their heads.
    TempDir folder("kelvo-capture");
    write_image(image, folder.path() / "window.png");
    write_image(image, folder.path() / "window.bmp");
    const std::string png = read_file(folder.path() / "window.png");
    const std::string bmp = read_file(folder.path() / "window.bmp");
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // Width and height follow the signature, the chunk's length and its type, 8 + 4 + 4 = 16, high
    // byte first: 0x012c is 300, 0xc8 is 200.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x01\x2c\0\0\0\xc8", 8));  // 300 x 200
    // 54 bytes of heads, then 200 rows of 300 x 3 = 900 bytes; 900 divides by four, so the rows
    // need no padding.
    ASSERT_EQ(bmp.size(), 54u + 200u * 900u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    // Top row first: the square's first pixel row is row 20 of the file, blue green red.
    const std::size_t at = 54 + 20 * 900 + 200 * 3;
    EXPECT_EQ(bmp.substr(at, 3), std::string("\0\0\xff", 3));
}

}  // namespace
}  // namespace kelvo::testing::windriver
