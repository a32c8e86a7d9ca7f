// kelvo-x-driver: drives a window on an X server as a user and a window
// manager would, for the screenshot script and the window benchmark.
//
//   kelvo-x-driver find TITLE              print the id of the top-level window titled TITLE
//   kelvo-x-driver click ID X Y            a left click at X,Y inside the window
//   kelvo-x-driver type ID TEXT            focus the window and type TEXT (letters, digits, ".")
//   kelvo-x-driver close ID                ask the window to close, as a window manager's close button
//   kelvo-x-driver probe ID SECONDS X Y W H
//       for SECONDS: every 100 ms a window-manager ping, and a key typed into
//       the focused field whose rectangle is X,Y,W,H, timing the answer and
//       the repaint; prints the counts and the 50th, 99th and highest
//       latencies in milliseconds.
//
// Input goes as sent events to the window, which Qt takes like real ones.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

Display* display = nullptr;

int fail(const std::string& text) {
    std::fprintf(stderr, "kelvo-x-driver: %s\n", text.c_str());
    return 1;
}

Window find_titled(Window under, const std::string& title) {
    char* name = nullptr;
    if (XFetchName(display, under, &name) != 0 && name != nullptr) {
        const bool same = title == name;
        XFree(name);
        if (same) return under;
    }
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, under, &root, &parent, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned i = 0; i < count && found == 0; ++i) found = find_titled(children[i], title);
    if (children != nullptr) XFree(children);
    return found;
}

void send_button(Window window, int x, int y, bool press) {
    XEvent event{};
    event.xbutton.type = press ? ButtonPress : ButtonRelease;
    event.xbutton.display = display;
    event.xbutton.window = window;
    event.xbutton.root = DefaultRootWindow(display);
    event.xbutton.time = CurrentTime;
    event.xbutton.x = x;
    event.xbutton.y = y;
    event.xbutton.same_screen = True;
    event.xbutton.button = Button1;
    event.xbutton.state = press ? 0 : Button1Mask;
    XSendEvent(display, window, True, press ? ButtonPressMask : ButtonReleaseMask, &event);
}

void send_key(Window window, KeySym symbol) {
    XEvent event{};
    event.xkey.display = display;
    event.xkey.window = window;
    event.xkey.root = DefaultRootWindow(display);
    event.xkey.time = CurrentTime;
    event.xkey.same_screen = True;
    event.xkey.keycode = XKeysymToKeycode(display, symbol);
    for (const int type : {KeyPress, KeyRelease}) {
        event.xkey.type = type;
        XSendEvent(display, window, True, type == KeyPress ? KeyPressMask : KeyReleaseMask, &event);
    }
}

void focus(Window window) {
    XSetInputFocus(display, window, RevertToParent, CurrentTime);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

void send_protocol(Window window, const char* protocol, long data1) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, protocol, False));
    event.xclient.data.l[1] = data1;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

std::vector<char> pixels(Window window, int x, int y, int w, int h) {
    XImage* image = XGetImage(display, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                              ZPixmap);
    if (image == nullptr) return {};
    std::vector<char> bytes(image->data, image->data + static_cast<std::size_t>(image->bytes_per_line) * h);
    XDestroyImage(image);
    return bytes;
}

double milliseconds(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void print_latencies(const char* what, std::vector<double> samples, int lost) {
    std::sort(samples.begin(), samples.end());
    const auto at = [&samples](double p) {
        if (samples.empty()) return 0.0;
        return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
    };
    std::printf("%s: %zu answered, %d unanswered within 1 s; p50 %.1f ms, p99 %.1f ms, max %.1f ms\n", what,
                samples.size(), lost, at(0.50), at(0.99), samples.empty() ? 0.0 : samples.back());
}

int probe(Window window, double seconds, int x, int y, int w, int h) {
    const Window root = DefaultRootWindow(display);
    // The answer goes to the root window for the clients that watch its structure.
    XSelectInput(display, root, StructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    std::vector<double> pings;
    std::vector<double> repaints;
    int lost_pings = 0;
    int lost_repaints = 0;
    bool typed = false;  // alternately a digit and a backspace, so the field stays short
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    for (long serial = 1; Clock::now() < end; ++serial) {
        // The ping: the answer comes back to the root window with the same stamp.
        const auto sent = Clock::now();
        send_protocol(window, "_NET_WM_PING", serial);
        bool answered = false;
        while (!answered && Clock::now() - sent < std::chrono::seconds(1)) {
            while (XPending(display) > 0) {
                XEvent event;
                XNextEvent(display, &event);
                if (event.type == ClientMessage && event.xclient.message_type == protocols &&
                    static_cast<Atom>(event.xclient.data.l[0]) == ping && event.xclient.data.l[1] == serial)
                    answered = true;
            }
            if (!answered) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        if (answered) pings.push_back(milliseconds(Clock::now() - sent));
        else ++lost_pings;

        // The input: a key, then the field's pixels until they change.
        const std::vector<char> before = pixels(window, x, y, w, h);
        const auto pressed = Clock::now();
        send_key(window, typed ? XK_BackSpace : XK_1);
        XFlush(display);
        typed = !typed;
        bool changed = false;
        while (!changed && Clock::now() - pressed < std::chrono::seconds(1)) {
            changed = pixels(window, x, y, w, h) != before;
            if (!changed) std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        if (changed) repaints.push_back(milliseconds(Clock::now() - pressed));
        else ++lost_repaints;
        std::this_thread::sleep_until(sent + std::chrono::milliseconds(100));
    }
    print_latencies("pings", pings, lost_pings);
    print_latencies("repaints after a key", repaints, lost_repaints);
    return 0;
}

Window window_id(const char* text) { return static_cast<Window>(std::strtoul(text, nullptr, 0)); }

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return fail("usage: see the head of x_window_driver.cpp");
    display = XOpenDisplay(nullptr);
    if (display == nullptr) return fail("cannot open the display");
    const std::string& command = args[0];
    if (command == "find" && args.size() == 2) {
        const Window found = find_titled(DefaultRootWindow(display), args[1]);
        if (found == 0) return 1;
        std::printf("0x%lx\n", found);
        return 0;
    }
    if (command == "click" && args.size() == 4) {
        const Window window = window_id(argv[2]);
        focus(window);
        send_button(window, std::atoi(argv[3]), std::atoi(argv[4]), true);
        send_button(window, std::atoi(argv[3]), std::atoi(argv[4]), false);
        XSync(display, False);
        return 0;
    }
    if (command == "type" && args.size() == 3) {
        const Window window = window_id(argv[2]);
        focus(window);
        for (const char c : args[2]) {
            const char name[2] = {c, 0};
            send_key(window, c == '.' ? XK_period : XStringToKeysym(name));
        }
        XSync(display, False);
        return 0;
    }
    if (command == "close" && args.size() == 2) {
        send_protocol(window_id(argv[2]), "WM_DELETE_WINDOW", CurrentTime);
        XSync(display, False);
        return 0;
    }
    if (command == "probe" && args.size() == 7) {
        const Window window = window_id(argv[2]);
        focus(window);
        // The field takes the focus, as with a user's click into it.
        const int x = std::atoi(argv[4]) + std::atoi(argv[6]) / 2;
        const int y = std::atoi(argv[5]) + std::atoi(argv[7]) / 2;
        send_button(window, x, y, true);
        send_button(window, x, y, false);
        XSync(display, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return probe(window, std::atof(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]), std::atoi(argv[6]),
                     std::atoi(argv[7]));
    }
    return fail("unknown command or wrong number of words: " + command);
}
