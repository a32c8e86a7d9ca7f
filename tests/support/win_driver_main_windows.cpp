// kelvo-win-driver: drives a Win32 window from the outside for scripts
// (the Windows screenshots), one action a start. WINDOW is the number
// `find` prints; ID a control identifier; SECONDS bounds a wait.
//
//   kelvo-win-driver find TITLE [SECONDS]      print the window's number (status 1: none)
//   kelvo-win-driver text WINDOW [ID]          print the control's (or the window's) text
//   kelvo-win-driver rect WINDOW ID            print "X Y WIDTH HEIGHT", client-relative
//   kelvo-win-driver items WINDOW ID           print a combobox's entries, one a line
//   kelvo-win-driver selection WINDOW ID       print the index of its selection (-1: none)
//   kelvo-win-driver choose WINDOW ID ITEM     select the entry, as a user's choice
//   kelvo-win-driver set-text WINDOW ID TEXT   replace a field's text
//   kelvo-win-driver click WINDOW ID           press a button
//   kelvo-win-driver key WINDOW esc|return     a key to the focused control
//   kelvo-win-driver open-list WINDOW ID       open a combobox's list
//   kelvo-win-driver close WINDOW              ask the window to close
//   kelvo-win-driver wait-text WINDOW ID TEXT SECONDS     wait for the text (status 1: not in time)
//   kelvo-win-driver wait-prefix WINDOW ID TEXT SECONDS   wait for a text beginning so
//   kelvo-win-driver capture WINDOW FILE       the client area to FILE (.png, or .bmp)
//
// Texts in and out are UTF-8.
#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "platform/text_windows.hpp"
#include "support/window_driver.hpp"

namespace {

using namespace kelvo::testing::windriver;

int fail(const std::string& text) {
    std::fprintf(stderr, "kelvo-win-driver: %s\n", text.c_str());
    return 2;
}

std::chrono::milliseconds seconds(const std::string& text) {
    return std::chrono::milliseconds(static_cast<long long>(std::stod(text) * 1000));
}

Window window_of(const std::string& text) { return Window{static_cast<std::uintptr_t>(std::stoull(text))}; }

int run(const std::vector<std::string>& words) {
    if (words.empty()) return fail("no command; see the head of win_driver_main_windows.cpp");
    const std::string& command = words[0];
    const auto need = [&words](std::size_t count) {
        if (words.size() < count + 1) throw std::invalid_argument("too few words");
    };
    if (command == "find") {
        need(1);
        const Window found = find_window(words[1], 0, words.size() > 2 ? seconds(words[2]) : std::chrono::milliseconds(0));
        if (!found) return 1;
        std::printf("%llu\n", static_cast<unsigned long long>(found.handle));
        return 0;
    }
    need(1);
    const Window top = window_of(words[1]);
    if (::IsWindow(reinterpret_cast<HWND>(top.handle)) == 0) return fail("no window " + words[1]);
    const auto child = [&](std::size_t at) {
        need(at);
        const Window found = control(top, std::stoi(words[at]));
        if (!found) throw std::invalid_argument("no control " + words[at]);
        return found;
    };
    if (command == "text") {
        std::printf("%s\n", text(words.size() > 2 ? child(2) : top).c_str());
    } else if (command == "rect") {
        const Rect r = rect_in(top, child(2));
        std::printf("%d %d %d %d\n", r.x, r.y, r.width, r.height);
    } else if (command == "items") {
        for (const std::string& item : items(child(2))) std::printf("%s\n", item.c_str());
    } else if (command == "selection") {
        std::printf("%d\n", selection(child(2)));
    } else if (command == "choose") {
        need(3);
        if (!choose(child(2), words[3])) return fail("no entry \"" + words[3] + "\"");
    } else if (command == "set-text") {
        need(3);
        set_text(child(2), words[3]);
    } else if (command == "click") {
        click(child(2));
    } else if (command == "key") {
        need(2);
        if (words[2] != "esc" && words[2] != "return") return fail("key: esc or return");
        send_key(top, words[2] == "esc" ? Key::escape : Key::enter);
    } else if (command == "open-list") {
        show_list(child(2));
    } else if (command == "close") {
        close(top);
    } else if (command == "wait-text" || command == "wait-prefix") {
        need(4);
        std::string last;
        const bool matched = command == "wait-text" ? wait_for_text(child(2), words[3], seconds(words[4]), &last)
                                                    : wait_for_prefix(child(2), words[3], seconds(words[4]), &last);
        if (!matched) {
            std::fprintf(stderr, "kelvo-win-driver: the text is \"%s\"\n", last.c_str());
            return 1;
        }
    } else if (command == "capture") {
        need(2);
        const Image image = capture(top);
        if (image.pixels.empty()) return fail("cannot copy the window from the screen");
        write_image(image, std::filesystem::path(kelvo::platform::windows::wide_of(words[2])));
    } else {
        return fail("unknown command " + command);
    }
    return 0;
}

}  // namespace

int main() {
    int count = 0;
    LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> words;
    for (int i = 1; i < count; ++i) words.push_back(kelvo::platform::windows::utf8_of_wide(arguments[i]));
    ::LocalFree(arguments);
    try {
        return run(words);
    } catch (const std::exception& error) {
        return fail(error.what());
    }
}
