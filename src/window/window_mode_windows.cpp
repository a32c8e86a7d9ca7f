/*
 * Runs the Win32 window mode on the calling thread: shared start, COM, window, then the message
 * loop.
 */
#include <windows.h>

#include <objbase.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "transfer/hooks.hpp"
#include "window/main_window_windows.hpp"
#include "window/window_mode.hpp"

namespace kelvo::window {

namespace {

// The folder chooser is a COM object, which wants a single-threaded
// apartment on the window's thread.
class ComApartment {
public:
    ComApartment() : initialised_(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
    ~ComApartment() {
        // S_FALSE also counts as success and needs its CoUninitialize; a failed call must not have
        // one.
        if (initialised_) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

private:
    bool initialised_;
};

}  // namespace

int window_mode(const std::vector<std::string>&, const transfer::Console& console) {
    const WindowStart start = prepare_window_start(console);
    // Declared before the window so that COM outlives it.
    const ComApartment apartment;
    MainWindow* window = nullptr;
    MainWindow main_window(
        start.data.preset, start.data.developer_mode,
        window_commands(start, console, hooks_of(window)));
    // The hooks refer to this variable itself, so commands built earlier now reach the window.
    window = &main_window;
    main_window.show();
    main_window.run();
    return main_window.exit_status();
}

}  // namespace kelvo::window
