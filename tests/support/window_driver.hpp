// Drives a Win32 window of another process from the outside, as a user
// does: finds a top-level window by its title and a control by its
// identifier, reads and sets controls, presses buttons, sends keys, and
// captures the client area. All by window messages, so it needs no focus,
// no window manager and no input devices; under wine it needs a display.
// Texts are UTF-8 on this side. Every wait is bounded by its argument.
// Windows only (window_driver_windows.cpp); the Windows build's window tests
// and kelvo-win-driver.exe use it.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvo::testing::windriver {

// Whether windows can be shown here: false under wine without an X
// display (DISPLAY unset), where the window tests skip.
bool can_show_windows();

// A window handle (HWND) as a number: handles are the same in every
// process, so a script may pass one from one driver call to the next.
struct Window {
    std::uintptr_t handle = 0;
    explicit operator bool() const { return handle != 0; }
};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

// The client area's pixels, top row first, each 0xRRGGBB.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// The visible top-level window titled `title`, of process `process_id`
// unless that is 0, once one is there; waits up to `wait`. Empty if none.
Window find_window(const std::string& title, unsigned long process_id = 0,
                   std::chrono::milliseconds wait = std::chrono::milliseconds(0));
// The child of `window` (at any depth) with this control identifier; empty
// if none.
Window control(Window window, int id);
bool is_visible(Window window);
bool is_enabled(Window window);
// The process that owns the window; 0 when it is gone.
unsigned long process_of(Window window);

// The window's text (WM_GETTEXT): a control's, or a top-level window's title.
std::string text(Window window);
// The control's rectangle in the client coordinates of `top`.
Rect rect_in(Window top, Window control);
// The size of the client area, at 0,0.
Rect client_rect(Window top);

// A combobox's entries and the index of its selection (-1: none).
std::vector<std::string> items(Window combobox);
int selection(Window combobox);
// Selects the entry that reads `item` and tells the combobox's parent as a
// user's choice does (CBN_SELCHANGE); false when there is no such entry.
bool choose(Window combobox, const std::string& item);
// Opens (or closes) the combobox's list, as a click on its arrow does.
void show_list(Window combobox, bool open = true);

// Replaces a field's text (WM_SETTEXT; the edit control tells its parent
// EN_CHANGE, as after typing).
void set_text(Window field, const std::string& text);
// Presses a button (BM_CLICK). Posted, so a press that opens a dialog does
// not hold the driver up; the press is done once the window's thread has
// taken it, which a wait on its effect shows.
void click(Window button);

enum class Key { escape, enter };
// A key pressed and released, sent to the window's thread's focused
// control (to `window` itself when its thread has none), through its
// message loop as a typed key goes.
void send_key(Window window, Key key);
// Asks the window to close, as its title bar's close button does
// (WM_CLOSE, posted).
void close(Window window);

// Waits up to `wait` until the control's text equals `expected` (or, with
// prefix, begins with it); returns whether it did. `last` gets the text
// last read, for the failure's message.
bool wait_for_text(Window window, const std::string& expected, std::chrono::milliseconds wait,
                   std::string* last = nullptr);
bool wait_for_prefix(Window window, const std::string& prefix, std::chrono::milliseconds wait,
                     std::string* last = nullptr);
// Waits up to `wait` until the process that owned the window has ended;
// returns whether it has.
bool wait_until_gone(Window window, std::chrono::milliseconds wait);

// The client area as the screen shows it: the window is raised above the
// others (not activated) and repainted, then copied from the screen. Empty
// when the copy fails.
Image capture(Window top);
// Writes the picture as an uncompressed 24-bit BMP or as a PNG, by the
// file name's end (".bmp", else PNG); throws when it cannot.
void write_image(const Image& image, const std::filesystem::path& file);

}  // namespace kelvo::testing::windriver
