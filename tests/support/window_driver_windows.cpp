// The outside window driver by Win32 messages. Messages that carry text
// are sent (the system copies their buffers across processes) with a time
// limit, so a window whose thread hangs fails the caller instead of
// holding it; presses, keys and the close are posted, as input is queued.
#include <windows.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/text_windows.hpp"
#include "support/window_driver.hpp"

namespace kelvo::testing::windriver {

namespace {

using platform::windows::utf8_of_wide;
using platform::windows::wide_of;
using Clock = std::chrono::steady_clock;

// A window's thread that does not answer within this is taken as hung.
constexpr UINT answer_limit_ms = 5000;
// The pause between two tests of a condition; a wait can overrun its limit by about this much,
// plus the time the test itself takes.
constexpr auto poll_interval = std::chrono::milliseconds(20);

HWND hwnd(Window window) { return reinterpret_cast<HWND>(window.handle); }
Window of(HWND handle) { return Window{reinterpret_cast<std::uintptr_t>(handle)}; }

// SendMessage with the time limit; the answer, or 0 when none came.
LRESULT ask(Window window, UINT message, WPARAM w, LPARAM l) {
    // A 0 from here can be a real answer or a missing one. Callers for whom 0 means something,
    // such as selection, send the message themselves.
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(hwnd(window), message, w, l, SMTO_ABORTIFHUNG | SMTO_BLOCK, answer_limit_ms,
                              &answer) == 0)
        return 0;
    return static_cast<LRESULT>(answer);
}

// What find_window passes through EnumWindows to match_title, by pointer in the LPARAM; found
// stays null until a window matches.
struct TitleSearch {
    std::wstring title;
    DWORD process_id;
    HWND found = nullptr;
};

// Returning TRUE goes on to the next window and FALSE ends the enumeration, so the first match is
// kept.
BOOL CALLBACK match_title(HWND candidate, LPARAM data) {
    auto& search = *reinterpret_cast<TitleSearch*>(data);
    if (::IsWindowVisible(candidate) == 0) return TRUE;
    if (search.process_id != 0) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(candidate, &owner);
        if (owner != search.process_id) return TRUE;
    }
    // One place more than the length, for the terminator; the resize then cuts to what was copied,
    // since leftover zeros would make the comparison fail.
    std::wstring title(static_cast<std::size_t>(::GetWindowTextLengthW(candidate)) + 1, L'\0');
    title.resize(static_cast<std::size_t>(::GetWindowTextW(candidate, title.data(), static_cast<int>(title.size()))));
    if (title != search.title) return TRUE;
    search.found = candidate;
    return FALSE;
}

struct IdSearch {
    int id;
    HWND found = nullptr;
};

// Same protocol as match_title, over child windows.
BOOL CALLBACK match_id(HWND candidate, LPARAM data) {
    auto& search = *reinterpret_cast<IdSearch*>(data);
    if (::GetDlgCtrlID(candidate) != search.id) return TRUE;
    search.found = candidate;
    return FALSE;
}

// Tests the condition before the clock, so a wait of 0 still gets one try, and a condition that
// comes true during the last pause is still noticed.
template <typename Condition>
bool poll_until(std::chrono::milliseconds wait, Condition condition) {
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (condition()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll_interval);
    }
}

// Low byte first, as BMP wants it: 0x1234 is written as 34 12.
void put_u16(std::string& out, unsigned value) {
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void put_u32(std::string& out, std::uint32_t value) {
    put_u16(out, value & 0xffff);
    put_u16(out, value >> 16);
}
// High byte first, the order of PNG's numbers.
void put_u32_big(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

std::string bmp_of(const Image& image) {
    // BMP rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, and (15 + 3) & ~3
    // is 16.
    const std::uint32_t row = (static_cast<std::uint32_t>(image.width) * 3 + 3) & ~3u;
    const std::uint32_t data = row * static_cast<std::uint32_t>(image.height);
    std::string out = "BM";
    // The pixels begin at byte 54, after the 14-byte file header and the 40-byte info header. The
    // offset and the header size written below must agree with the fields put out here.
    put_u32(out, 54 + data);
    put_u32(out, 0);
    put_u32(out, 54);
    put_u32(out, 40);
    put_u32(out, static_cast<std::uint32_t>(image.width));
    put_u32(out, static_cast<std::uint32_t>(-image.height));  // top row first
    put_u16(out, 1);
    put_u16(out, 24);
    for (int i = 0; i < 6; ++i) put_u32(out, 0);
    for (int y = 0; y < image.height; ++y) {
        const std::size_t start = out.size();
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t pixel = image.at(x, y);
            // Blue, green, red: the reverse of the order PNG uses.
            out += static_cast<char>(pixel & 0xff);
            out += static_cast<char>((pixel >> 8) & 0xff);
            out += static_cast<char>((pixel >> 16) & 0xff);
        }
        // Fills the row up to its padded size; at a width of 5 that is one zero byte.
        out.append(row - (out.size() - start), '\0');
    }
    return out;
}

void png_chunk(std::string& out, const char* type, const std::string& body) {
    // The length counts the body alone, while the checksum covers the four type letters and the
    // body but not the length.
    put_u32_big(out, static_cast<std::uint32_t>(body.size()));
    const std::string typed = std::string(type, 4) + body;
    out += typed;
    put_u32_big(out, static_cast<std::uint32_t>(
                         ::crc32(0, reinterpret_cast<const Bytef*>(typed.data()), static_cast<uInt>(typed.size()))));
}

std::string png_of(const Image& image) {
    std::string raw;
    // Each row is one filter byte and three bytes a pixel, without padding.
    raw.reserve(static_cast<std::size_t>(image.height) * (1 + 3 * static_cast<std::size_t>(image.width)));
    for (int y = 0; y < image.height; ++y) {
        raw += '\0';  // no filter
        for (int x = 0; x < image.width; ++x) {
            const std::uint32_t pixel = image.at(x, y);
            raw += static_cast<char>((pixel >> 16) & 0xff);
            raw += static_cast<char>((pixel >> 8) & 0xff);
            raw += static_cast<char>(pixel & 0xff);
        }
    }
    // compressBound gives the worst case, so the buffer is large enough. compress2 then sets size
    // to the bytes really written, and the resize drops the rest.
    uLongf size = ::compressBound(static_cast<uLong>(raw.size()));
    std::string packed(size, '\0');
    if (::compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                    static_cast<uLong>(raw.size()), 9) != Z_OK)
        throw std::runtime_error("write_image: compression failed");
    packed.resize(size);
    std::string header;
    put_u32_big(header, static_cast<std::uint32_t>(image.width));
    put_u32_big(header, static_cast<std::uint32_t>(image.height));
    // The length is given because the zeros inside would otherwise end the string early.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, no interlace
    std::string out = "\x89PNG\r\n\x1a\n";
    png_chunk(out, "IHDR", header);
    png_chunk(out, "IDAT", packed);
    png_chunk(out, "IEND", "");
    return out;
}

}  // namespace

bool can_show_windows() {
    // Wine's ntdll exports this function and the one of Windows does not.
    const bool under_wine = ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    // Without a buffer the call returns the size needed with the terminator: 0 when unset, 1 when
    // set but empty. More than 1 therefore means a real value.
    return !under_wine || ::GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) > 1;
}

Window find_window(const std::string& title, unsigned long process_id, std::chrono::milliseconds wait) {
    TitleSearch search{wide_of(title), process_id};
    // Enumerates afresh at each poll, so a window that appears, becomes visible or gets its title
    // during the wait is found.
    poll_until(wait, [&search] {
        ::EnumWindows(match_title, reinterpret_cast<LPARAM>(&search));
        return search.found != nullptr;
    });
    return of(search.found);
}

Window control(Window window, int id) {
    // GetDlgItem sees direct children only; the enumeration also goes down into nested ones. When
    // an identifier occurs twice, a direct child is preferred.
    if (HWND direct = ::GetDlgItem(hwnd(window), id)) return of(direct);
    IdSearch search{id};
    ::EnumChildWindows(hwnd(window), match_id, reinterpret_cast<LPARAM>(&search));
    return of(search.found);
}

bool is_visible(Window window) { return ::IsWindowVisible(hwnd(window)) != 0; }
bool is_enabled(Window window) { return ::IsWindowEnabled(hwnd(window)) != 0; }

unsigned long process_of(Window window) {
    DWORD owner = 0;
    // A window that no longer exists has no thread, and the call returns 0.
    if (::GetWindowThreadProcessId(hwnd(window), &owner) == 0) return 0;
    return owner;
}

std::string text(Window window) {
    // Two messages, between which the text may change: a longer one is cut to the length first
    // reported. A window that does not answer reads as empty text.
    const auto length = static_cast<std::size_t>(ask(window, WM_GETTEXTLENGTH, 0, 0));
    std::wstring wide(length + 1, L'\0');
    const auto got = static_cast<std::size_t>(
        ask(window, WM_GETTEXT, static_cast<WPARAM>(wide.size()), reinterpret_cast<LPARAM>(wide.data())));
    wide.resize(std::min(got, length));
    return utf8_of_wide(wide);
}

Rect rect_in(Window top, Window control) {
    RECT r{};
    // GetWindowRect gives screen coordinates. Mapping the two corners makes them relative to the
    // client area: with its origin at 100,200, a control from 110,220 to 190,250 becomes 10,20
    // with size 80 by 30.
    if (::GetWindowRect(hwnd(control), &r) == 0) return {};
    ::MapWindowPoints(HWND_DESKTOP, hwnd(top), reinterpret_cast<POINT*>(&r), 2);
    return {r.left, r.top, r.right - r.left, r.bottom - r.top};
}

Rect client_rect(Window top) {
    RECT r{};
    if (::GetClientRect(hwnd(top), &r) == 0) return {};
    return {0, 0, r.right, r.bottom};
}

std::vector<std::string> items(Window combobox) {
    std::vector<std::string> out;
    const auto count = ask(combobox, CB_GETCOUNT, 0, 0);
    // An error count is negative and runs no round, so a window that is not a combobox gives an
    // empty list.
    for (LRESULT i = 0; i < count; ++i) {
        const LRESULT length = ask(combobox, CB_GETLBTEXTLEN, static_cast<WPARAM>(i), 0);
        // A negative length means the entry does not exist, as when the list shrank since the
        // count; the entries read so far are returned.
        if (length < 0) break;
        std::wstring wide(static_cast<std::size_t>(length) + 1, L'\0');
        const LRESULT got =
            ask(combobox, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(wide.data()));
        wide.resize(got > 0 ? std::min(static_cast<std::size_t>(got), static_cast<std::size_t>(length)) : 0);
        out.push_back(utf8_of_wide(wide));
    }
    return out;
}

int selection(Window combobox) {
    // Does not go through ask: its 0 for a missing answer would read as the first entry being
    // selected.
    DWORD_PTR answer = 0;
    if (::SendMessageTimeoutW(hwnd(combobox), CB_GETCURSEL, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, answer_limit_ms,
                              &answer) == 0)
        return -1;
    return static_cast<int>(static_cast<LRESULT>(answer));
}

bool choose(Window combobox, const std::string& item) {
    // The exact entry, not the first one that begins with the text.
    const std::vector<std::string> entries = items(combobox);
    // The loop runs to the end, so among equal entries the last one is chosen.
    int index = -1;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i] == item) index = static_cast<int>(i);
    if (index < 0) return false;
    // CB_SETCURSEL does not notify the parent, so the message a user's choice would cause is sent
    // after it, with the identifier and the notification code packed in one parameter.
    ask(combobox, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    const int id = ::GetDlgCtrlID(hwnd(combobox));
    ask(of(::GetParent(hwnd(combobox))), WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE),
        reinterpret_cast<LPARAM>(hwnd(combobox)));
    // The notification was sent, not posted, so a parent that answered has handled it by now.
    // Reading back gives false if the selection did not take or the handler moved it.
    return selection(combobox) == index;
}

void show_list(Window combobox, bool open) { ask(combobox, CB_SHOWDROPDOWN, open ? TRUE : FALSE, 0); }

void set_text(Window field, const std::string& text) {
    const std::wstring wide = wide_of(text);
    ask(field, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(wide.c_str()));
}

void click(Window button) { ::PostMessageW(hwnd(button), BM_CLICK, 0, 0); }

void send_key(Window window, Key key) {
    const UINT code = key == Key::escape ? VK_ESCAPE : VK_RETURN;
    HWND target = hwnd(window);
    GUITHREADINFO thread{};
    thread.cbSize = sizeof thread;
    // The focus belongs to the window's own thread, so it is asked for by thread id; GetFocus
    // would see only the caller's thread.
    if (::GetGUIThreadInfo(::GetWindowThreadProcessId(hwnd(window), nullptr), &thread) != 0 &&
        thread.hwndFocus != nullptr)
        target = thread.hwndFocus;
    // The scan code sits from bit 16 up and the low bits hold a repeat count of 1. The release
    // also sets bit 30 (key was down) and bit 31 (going up): Escape, scan code 1, is 0x00010001
    // down and 0xC0010001 up.
    const LPARAM scan = static_cast<LPARAM>(::MapVirtualKeyW(code, MAPVK_VK_TO_VSC)) << 16;
    ::PostMessageW(target, WM_KEYDOWN, code, 1 | scan);
    ::PostMessageW(target, WM_KEYUP, code, 1 | scan | (LPARAM{1} << 30) | (LPARAM{1} << 31));
}

void close(Window window) { ::PostMessageW(hwnd(window), WM_CLOSE, 0, 0); }

bool wait_for_text(Window window, const std::string& expected, std::chrono::milliseconds wait, std::string* last) {
    std::string seen;
    const bool matched = poll_until(wait, [&] { return (seen = text(window)) == expected; });
    // Filled on success too, with the very text the last test compared.
    if (last != nullptr) *last = seen;
    return matched;
}

bool wait_for_prefix(Window window, const std::string& prefix, std::chrono::milliseconds wait, std::string* last) {
    std::string seen;
    // rfind from position 0 can match only at the start, so this is a prefix test; an empty prefix
    // matches at once.
    const bool matched = poll_until(wait, [&] { return (seen = text(window)).rfind(prefix, 0) == 0; });
    if (last != nullptr) *last = seen;
    return matched;
}

bool wait_until_gone(Window window, std::chrono::milliseconds wait) {
    return poll_until(wait, [window] { return ::IsWindow(hwnd(window)) == 0; });
}

Image capture(Window top) {
    const Rect client = client_rect(top);
    POINT origin{0, 0};
    // Turns the client area's corner into the screen position to copy from. A window without a
    // client area, such as a minimized one, gives an empty picture.
    if (client.width <= 0 || client.height <= 0 || ::ClientToScreen(hwnd(top), &origin) == 0) return {};
    // Above the other windows, without taking the focus, and repainted
    // where one lay over it.
    ::SetWindowPos(hwnd(top), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    ::RedrawWindow(hwnd(top), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
    HDC screen = ::GetDC(nullptr);
    HDC memory = ::CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = client.width;
    info.bmiHeader.biHeight = -client.height;  // top row first
    info.bmiHeader.biPlanes = 1;
    // At 32 bits a pixel the rows need no padding, so the bitmap can be read below as one run of
    // width times height numbers.
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    Image image;
    if (bitmap != nullptr) {
        HGDIOBJ before = ::SelectObject(memory, bitmap);
        // CAPTUREBLT takes in layered windows as well.
        if (::BitBlt(memory, 0, 0, client.width, client.height, screen, origin.x, origin.y, SRCCOPY | CAPTUREBLT) !=
            0) {
            ::GdiFlush();
            image.width = client.width;
            image.height = client.height;
            image.pixels.resize(static_cast<std::size_t>(client.width) * client.height);
            // GDI may queue drawing, so the flush above has to come before the bits are read
            // directly. The mask clears the unused top byte, leaving 0xRRGGBB. The bitmap is then
            // taken out of the device context before it is deleted, and the pixels live on in the
            // copy.
            const auto* source = static_cast<const std::uint32_t*>(bits);
            for (std::size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = source[i] & 0xffffff;
        }
        ::SelectObject(memory, before);
        ::DeleteObject(bitmap);
    }
    ::DeleteDC(memory);
    ::ReleaseDC(nullptr, screen);
    return image;
}

void write_image(const Image& image, const std::filesystem::path& file) {
    if (image.width <= 0 || image.height <= 0) throw std::runtime_error("write_image: an empty picture");
    // The comparison is case-sensitive: a name ending in .BMP gets a PNG.
    const std::string bytes = file.extension() == ".bmp" ? bmp_of(image) : png_of(image);
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // The flush brings out write errors while they can still be reported. A file that did not open
    // ends up here too, as the stream stays in its failed state.
    if (!out.flush()) throw std::runtime_error("write_image: cannot write " + file.string());
}

}  // namespace kelvo::testing::windriver
