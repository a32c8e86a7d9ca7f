#include "window/main_window_windows.hpp"

#include <windows.h>
#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "addressing/choices.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/text_windows.hpp"

namespace kelvo::window {

namespace {

using platform::windows::utf8_of_wide;
using platform::windows::wide_of;

// A posted message carries one heap-held call for the window's thread.
constexpr UINT call_message = WM_APP + 1;
constexpr UINT_PTR close_timer = 1;

constexpr DWORD window_style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
constexpr DWORD window_ex_style = WS_EX_CONTROLPARENT;

// The window's right edge less this is as far as a field or the strip reaches.
constexpr int right_margin = 10;
// The raised border of the action buttons.
constexpr int action_border = 3;

int control_id(WidgetId id) { return static_cast<int>(id); }

std::string window_text(HWND control) {
    const int length = ::GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int got = ::GetWindowTextW(control, text.data(), length + 1);
    text.resize(static_cast<std::size_t>(std::max(got, 0)));
    return utf8_of_wide(text);
}

void set_window_text(HWND control, std::string_view text) { ::SetWindowTextW(control, wide_of(text).c_str()); }

// The menu's entry at `index`; empty where there is none.
std::wstring menu_item(HWND menu, WPARAM index) {
    const LRESULT length = ::SendMessageW(menu, CB_GETLBTEXTLEN, index, 0);
    if (length == CB_ERR) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    ::SendMessageW(menu, CB_GETLBTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

std::string menu_value(HWND menu) {
    const LRESULT index = ::SendMessageW(menu, CB_GETCURSEL, 0, 0);
    if (index == CB_ERR) return {};
    return utf8_of_wide(menu_item(menu, static_cast<WPARAM>(index)));
}

std::string system_error_text(const char* what) {
    return std::string(what) + " (Windows error " + std::to_string(::GetLastError()) + ")";
}

// The size of `text` in `font` on the window's screen.
SIZE text_size(HWND window, HFONT font, std::wstring_view text) {
    HDC dc = ::GetDC(window);
    const HGDIOBJ old = ::SelectObject(dc, font);
    SIZE size{0, 0};
    ::GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return size;
}

TEXTMETRICW text_metrics(HWND window, HFONT font) {
    HDC dc = ::GetDC(window);
    const HGDIOBJ old = ::SelectObject(dc, font);
    TEXTMETRICW metrics{};
    ::GetTextMetricsW(dc, &metrics);
    ::SelectObject(dc, old);
    ::ReleaseDC(window, dc);
    return metrics;
}

// `text` shortened in its middle, with an ellipsis, so that it fits `room`
// pixels in the device context's font; whole when it fits.
std::wstring elided_middle(HDC dc, const std::wstring& text, int room) {
    const auto width = [dc](const std::wstring& candidate) {
        SIZE size{0, 0};
        ::GetTextExtentPoint32W(dc, candidate.data(), static_cast<int>(candidate.size()), &size);
        return static_cast<int>(size.cx);
    };
    if (width(text) <= room) return text;
    const std::wstring ellipsis = L"\u2026";
    for (std::size_t keep = text.size(); keep-- > 0;) {
        std::size_t left = (keep + 1) / 2;
        std::size_t right = keep - left;
        // Never between the two halves of a surrogate pair.
        if (left > 0 && IS_HIGH_SURROGATE(text[left - 1])) --left;
        if (right > 0 && IS_LOW_SURROGATE(text[text.size() - right])) --right;
        const std::wstring candidate = text.substr(0, left) + ellipsis + text.substr(text.size() - right);
        if (width(candidate) <= room) return candidate;
    }
    return ellipsis;
}

// The buttons that wait while an action runs.
const WidgetId busy_disabled_buttons[] = {WidgetId::download_files_button, WidgetId::check_date_button,
                                          WidgetId::download_manifest_button, WidgetId::download_solidpkg_button,
                                          WidgetId::select_directory_button};

// The module this code is in (the window DLL, or a test program): its
// classes and windows are registered under it.
HINSTANCE own_module() {
    HMODULE module = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&own_module), &module);
    return module;
}

bool has_class(HWND control, const wchar_t* name) {
    wchar_t kind[32]{};
    return control != nullptr && ::GetClassNameW(control, kind, 32) > 0 && ::lstrcmpiW(kind, name) == 0;
}

}  // namespace

std::string native_folder_chooser(HWND owner) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&dialog))))
        throw std::runtime_error("the folder chooser cannot be opened");
    const std::unique_ptr<IFileOpenDialog, void (*)(IFileOpenDialog*)> held(
        dialog, [](IFileOpenDialog* d) { d->Release(); });
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
    const HRESULT shown = dialog->Show(owner);
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) return {};
    if (FAILED(shown)) throw std::runtime_error("the folder chooser failed");
    IShellItem* item = nullptr;
    if (FAILED(dialog->GetResult(&item)) || item == nullptr) return {};
    PWSTR path = nullptr;
    const HRESULT named = item->GetDisplayName(SIGDN_FILESYSPATH, &path);
    item->Release();
    if (FAILED(named) || path == nullptr) throw std::runtime_error("the chosen folder has no path");
    std::string chosen = utf8_of_wide(path);
    ::CoTaskMemFree(path);
    return chosen;
}

MainWindow::MainWindow(const actions::SavedSelection& preset, bool developer_mode, WindowCommands commands,
                       FolderChooser choose_folder)
    : commands_(std::move(commands)), choose_folder_(std::move(choose_folder)) {
    static const bool registered = [] {
        const HINSTANCE instance = own_module();
        WNDCLASSEXW window_class{};
        window_class.cbSize = sizeof(window_class);
        window_class.hInstance = instance;
        window_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        // The program's icon when it has one, else the system's.
        window_class.hIcon = ::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(1));
        if (window_class.hIcon == nullptr) window_class.hIcon = ::LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
        window_class.lpfnWndProc = &MainWindow::window_procedure;
        window_class.lpszClassName = window_class_name;
        if (::RegisterClassExW(&window_class) == 0) return false;
        WNDCLASSEXW strip_class{};
        strip_class.cbSize = sizeof(strip_class);
        strip_class.hInstance = instance;
        strip_class.hCursor = ::LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
        strip_class.lpfnWndProc = &MainWindow::strip_procedure;
        strip_class.lpszClassName = progress_strip_class_name;
        return ::RegisterClassExW(&strip_class) != 0;
    }();
    if (!registered) throw std::runtime_error(system_error_text("the window's class cannot be registered"));

    const std::wstring title = wide_of(window_title);
    window_ = ::CreateWindowExW(window_ex_style, window_class_name, title.c_str(), window_style, CW_USEDEFAULT,
                                CW_USEDEFAULT, window_width, window_height, nullptr, nullptr,
                                own_module(), this);
    if (window_ == nullptr) throw std::runtime_error(system_error_text("the window cannot be created"));
    window_thread_ = ::GetCurrentThreadId();
    const UINT dpi = ::GetDpiForWindow(window_);
    dpi_ = dpi != 0 ? dpi : 96;
    try {
        make_fonts();
        create_controls(preset, developer_mode);
        place_controls();
    } catch (...) {
        // No destructor runs for a window that was never made whole.
        ::DestroyWindow(window_);
        delete_fonts();
        throw;
    }
}

void MainWindow::delete_fonts() {
    for (HFONT* font : {&message_font_, &menu_font_, &title_font_}) {
        if (*font != nullptr) ::DeleteObject(*font);
        *font = nullptr;
    }
}

MainWindow::~MainWindow() {
    if (worker_.joinable()) {
        engine_->end_run();
        worker_.join();
    }
    if (window_ != nullptr) {
        drain_calls();
        HWND window = window_;
        ::DestroyWindow(window);
    }
    delete_fonts();
}

int MainWindow::scaled(int pixels) const { return ::MulDiv(pixels, static_cast<int>(dpi_), 96); }

HWND MainWindow::control(WidgetId id) const {
    return window_ != nullptr ? ::GetDlgItem(window_, control_id(id)) : nullptr;
}

bool MainWindow::on_window_thread() const { return ::GetCurrentThreadId() == window_thread_; }

void MainWindow::make_fonts() {
    message_font_ = nullptr;
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (::SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0, dpi_))
        message_font_ = ::CreateFontIndirectW(&metrics.lfMessageFont);
    if (message_font_ == nullptr) {
        LOGFONTW fallback{};
        ::GetObjectW(::GetStockObject(DEFAULT_GUI_FONT), sizeof(fallback), &fallback);
        message_font_ = ::CreateFontIndirectW(&fallback);
    }
    const auto font = [this](const char* family, int points, int weight) {
        LOGFONTW face{};
        face.lfHeight = -::MulDiv(points, static_cast<int>(dpi_), 72);
        face.lfWeight = weight;
        face.lfCharSet = DEFAULT_CHARSET;
        face.lfQuality = DEFAULT_QUALITY;
        const std::wstring name = wide_of(family);
        name.copy(face.lfFaceName, LF_FACESIZE - 1);
        return ::CreateFontIndirectW(&face);
    };
    menu_font_ = font(menu_font_family, menu_font_points, FW_NORMAL);
    title_font_ = font(title_font_family, title_font_points, FW_BOLD);
}

void MainWindow::create_controls(const actions::SavedSelection& preset, bool developer_mode) {
    const HINSTANCE instance = own_module();
    const auto create = [&](const wchar_t* kind, const WidgetPlace& place, DWORD style, DWORD ex_style = 0) {
        HWND control = ::CreateWindowExW(ex_style, kind, wide_of(place.text).c_str(), WS_CHILD | style, 0, 0, 10, 10,
                                         window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(control_id(place.id))),
                                         instance, nullptr);
        if (control == nullptr) throw std::runtime_error(system_error_text("a control cannot be created"));
        return control;
    };
    for (const WidgetPlace& place : widget_places) {
        switch (place.kind) {
            case WidgetKind::label:
                // No "&" mnemonics: the texts are shown as they are.
                create(L"STATIC", place, WS_VISIBLE | SS_LEFT | SS_NOPREFIX);
                break;
            case WidgetKind::menu:
                // Owner-drawn so that the face has the large font and the
                // open list the window's; the items stay strings, which
                // other programs can read.
                create(L"COMBOBOX", place,
                       WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS);
                break;
            case WidgetKind::field:
                create(L"EDIT", place, WS_VISIBLE | WS_TABSTOP | ES_LEFT | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE);
                break;
            case WidgetKind::button:
                create(L"BUTTON", place, WS_VISIBLE | WS_TABSTOP | BS_DEFPUSHBUTTON);
                break;
            case WidgetKind::action_button:
                create(L"BUTTON", place, WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW);
                break;
            case WidgetKind::progress: break;
        }
    }
    create(L"BUTTON", stop_button_place, WS_TABSTOP | BS_OWNERDRAW);
    HWND strip = create(progress_strip_class_name, progress_bar_place, 0);
    ::SetWindowLongPtrW(strip, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The strip's tooltip: the file's own figures, as the console's line has them.
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_WIN95_CLASSES};
    ::InitCommonControlsEx(&controls);
    tooltip_ = ::CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                                 CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr,
                                 instance, nullptr);
    if (tooltip_ != nullptr) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(strip);
        tool.lpszText = const_cast<wchar_t*>(L"");
        ::SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }

    const auto fill_menu = [this](WidgetId id, const std::vector<std::string_view>& values, const std::string& preset_value) {
        HWND menu = control(id);
        for (const std::string_view value : values)
            ::SendMessageW(menu, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide_of(value).c_str()));
        const LRESULT index =
            ::SendMessageW(menu, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(wide_of(preset_value).c_str()));
        // CB_FINDSTRINGEXACT ignores case; the preset must match exactly.
        ::SendMessageW(menu, CB_SETCURSEL, 0, 0);
        if (index != CB_ERR) {
            ::SendMessageW(menu, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
            if (menu_value(menu) != preset_value) ::SendMessageW(menu, CB_SETCURSEL, 0, 0);
        }
    };
    // The test environments only in developer mode.
    fill_menu(WidgetId::channel_menu,
              addressing::column(addressing::channels, &addressing::Channel::text,
                                 [developer_mode](const addressing::Channel& c) {
                                     return developer_mode || !c.is_test_environment();
                                 }),
              preset.channel);
    fill_menu(WidgetId::file_type_menu, addressing::column(addressing::file_types, &addressing::FileType::text),
              preset.file_type);
    fill_menu(WidgetId::patch_variant_menu,
              addressing::column(addressing::patch_variants, &addressing::PatchVariant::text), preset.patch_variant);
    set_window_text(control(WidgetId::folder_field), preset.folder);
    set_window_text(control(WidgetId::status_line), ready_status);
}

// Every control's font and rectangle for dpi_: the table's places scaled,
// the natural sizes measured in the fonts.
void MainWindow::place_controls() {
    const auto move = [this](WidgetId id, int x, int y, int width, int height) {
        ::SetWindowPos(control(id), nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    };
    const auto set_font = [this](WidgetId id, HFONT font) {
        ::SendMessageW(control(id), WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    };
    const TEXTMETRICW message_metrics = text_metrics(window_, message_font_);
    const int zero = text_size(window_, message_font_, L"0").cx;
    const int edge = ::GetSystemMetricsForDpi(SM_CXEDGE, dpi_);
    const int line_height = message_metrics.tmHeight + message_metrics.tmExternalLeading;
    const int control_height = message_metrics.tmHeight + scaled(8);

    for (const WidgetPlace& place : widget_places) {
        const int x = scaled(place.x);
        const int y = scaled(place.y);
        const std::wstring text = wide_of(place.text);
        switch (place.kind) {
            case WidgetKind::label: {
                const HFONT font = place.id == WidgetId::title_label ? title_font_ : message_font_;
                set_font(place.id, font);
                if (place.id == WidgetId::status_line) {
                    // Room for two lines, up to the window's right edge.
                    move(place.id, x, y, scaled(window_width) - x, 2 * line_height + scaled(2));
                } else {
                    const SIZE size = text_size(window_, font, text);
                    move(place.id, x, y, size.cx, size.cy);
                }
                break;
            }
            case WidgetKind::menu: {
                set_font(place.id, menu_font_);
                HWND menu = control(place.id);
                // The face and the list's items are as high as their fonts want.
                const int face = menu_row_height(menu_font_);
                const int item = menu_row_height(message_font_);
                ::SendMessageW(menu, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1), face);
                ::SendMessageW(menu, CB_SETITEMHEIGHT, 0, item);
                // Wide enough for the longest value in the large font.
                int widest = 0;
                const LRESULT count = ::SendMessageW(menu, CB_GETCOUNT, 0, 0);
                for (LRESULT i = 0; i < count; ++i)
                    widest = std::max<int>(widest,
                                           text_size(window_, menu_font_, menu_item(menu, static_cast<WPARAM>(i))).cx);
                const int width = widest + ::GetSystemMetricsForDpi(SM_CXVSCROLL, dpi_) + 2 * edge + scaled(10);
                // The height given is the face's and the open list's together.
                move(place.id, x, y, width, face + 2 * edge + static_cast<int>(count + 1) * item + scaled(8));
                break;
            }
            case WidgetKind::field: {
                set_font(place.id, message_font_);
                HWND field = control(place.id);
                const int margin = scaled(2);
                ::SendMessageW(field, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(margin, margin));
                // As wide as the characters' zeros with the frame and
                // margins, but never past the window's right edge less a
                // margin: a field running out of the window would hide the
                // end of the text and the cursor typing it.
                const int wanted = place.characters * zero + 2 * margin + 2 * edge + 2;
                move(place.id, x, y, std::min(wanted, scaled(window_width - right_margin) - x), control_height);
                break;
            }
            case WidgetKind::button:
            case WidgetKind::action_button: {
                set_font(place.id, message_font_);
                const SIZE size = text_size(window_, message_font_, text);
                const int border = place.kind == WidgetKind::action_button ? scaled(action_border) : 0;
                move(place.id, x, y, size.cx + scaled(16) + 2 * border, control_height + 2 * border);
                break;
            }
            case WidgetKind::progress: break;
        }
    }

    // Stop midway between the first two action buttons.
    set_font(WidgetId::stop_button, message_font_);
    RECT left{};
    RECT right{};
    ::GetWindowRect(control(WidgetId::download_files_button), &left);
    ::GetWindowRect(control(WidgetId::check_date_button), &right);
    ::MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&left), 2);
    ::MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&right), 2);
    const int stop_width = text_size(window_, message_font_, L"Stop").cx + scaled(16) + 2 * scaled(action_border);
    move(WidgetId::stop_button, (left.right + right.left - stop_width) / 2, left.top, stop_width,
         left.bottom - left.top);

    // The strip in the band between the folder row and the action buttons,
    // centred in it with a few pixels clear, as wide as the folder row.
    RECT folder{};
    ::GetWindowRect(control(WidgetId::folder_field), &folder);
    ::MapWindowPoints(HWND_DESKTOP, window_, reinterpret_cast<POINT*>(&folder), 2);
    const int band_top = folder.bottom;
    const int band_bottom = left.top;
    const int clearance = scaled(3);
    const int strip_height = std::min(control_height, band_bottom - band_top - 2 * clearance);
    const int strip_x = scaled(progress_bar_place.x);
    move(WidgetId::progress_bar, strip_x, band_top + (band_bottom - band_top - strip_height) / 2,
         scaled(window_width - right_margin) - strip_x, strip_height);

    // The outer size that gives the fixed inside.
    RECT outer{0, 0, scaled(window_width), scaled(window_height)};
    ::AdjustWindowRectExForDpi(&outer, window_style, FALSE, window_ex_style, dpi_);
    outer_size_ = SIZE{outer.right - outer.left, outer.bottom - outer.top};
    ::SetWindowPos(window_, nullptr, 0, 0, outer_size_.cx, outer_size_.cy,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // The frame the system draws may not be the one computed for dpi_ (its
    // caption follows the monitor, not a DPI that was only announced): the
    // inside decides.
    RECT inside{};
    ::GetClientRect(window_, &inside);
    const LONG missing_width = scaled(window_width) - inside.right;
    const LONG missing_height = scaled(window_height) - inside.bottom;
    if (missing_width != 0 || missing_height != 0) {
        outer_size_.cx += missing_width;
        outer_size_.cy += missing_height;
        ::SetWindowPos(window_, nullptr, 0, 0, outer_size_.cx, outer_size_.cy,
                       SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

void MainWindow::show() {
    ::ShowWindow(window_, SW_SHOW);
    ::UpdateWindow(window_);
    ::SetForegroundWindow(window_);
    ::SetFocus(control(WidgetId::channel_menu));
}

void MainWindow::run() {
    MSG message{};
    while (is_open()) {
        const BOOL got = ::GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            // Not this loop's: whoever runs the loop outside sees it too.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (got < 0) return;
        if (!pre_translate(message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
}

bool MainWindow::pre_translate(MSG& message) {
    if (window_ == nullptr) return false;
    if (message.hwnd != window_ && !::IsChild(window_, message.hwnd)) return false;
    // Alt+F4 closes the window wherever the focus is (some menus' controls
    // keep every system key to themselves).
    if (message.message == WM_SYSKEYDOWN && message.wParam == VK_F4) {
        ::PostMessageW(window_, WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    if (message.message == WM_KEYDOWN) {
        HWND target = message.hwnd;
        // An open list closes on Esc and takes Return as its choice.
        HWND menu = has_class(target, L"COMBOBOX") ? target
                    : has_class(::GetParent(target), L"COMBOBOX") ? ::GetParent(target)
                                                                   : nullptr;
        const bool list_open = menu != nullptr && ::SendMessageW(menu, CB_GETDROPPEDSTATE, 0, 0) != 0;
        if (message.wParam == VK_ESCAPE && !list_open) {
            stop_action();
            return true;
        }
        if (message.wParam == VK_RETURN && !list_open) {
            const int id = ::GetDlgCtrlID(target);
            if (id == control_id(WidgetId::version_field)) {
                // A press of Download Files, which does nothing while it is disabled.
                HWND button = control(WidgetId::download_files_button);
                if (::IsWindowEnabled(button)) ::SendMessageW(button, BM_CLICK, 0, 0);
                return true;
            }
            if (id == control_id(WidgetId::folder_field)) return true;
            if (has_class(target, L"BUTTON")) {
                if (::IsWindowEnabled(target)) ::SendMessageW(target, BM_CLICK, 0, 0);
                return true;
            }
        }
    }
    return ::IsDialogMessageW(window_, &message) != 0;
}

LRESULT CALLBACK MainWindow::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    MainWindow* self = nullptr;
    if (message == WM_NCCREATE) {
        self = static_cast<MainWindow*>(reinterpret_cast<const CREATESTRUCTW*>(lparam)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    } else {
        self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    }
    // Before its creation and after its destruction the window is the system's.
    if (self == nullptr || self->window_ != window) return ::DefWindowProcW(window, message, wparam, lparam);
    return self->on_message(message, wparam, lparam);
}

LRESULT MainWindow::on_message(UINT message, WPARAM wparam, LPARAM lparam) {
    HWND window = window_;
    switch (message) {
        case call_message: {
            const std::unique_ptr<std::function<void()>> call(reinterpret_cast<std::function<void()>*>(lparam));
            if (call && *call) (*call)();
            return 0;
        }
        case WM_COMMAND:
            on_command(LOWORD(wparam), HIWORD(wparam));
            return 0;
        case WM_DRAWITEM:
            on_draw_item(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
            return TRUE;
        case WM_MEASUREITEM:
            on_measure_item(*reinterpret_cast<MEASUREITEMSTRUCT*>(lparam));
            return TRUE;
        case WM_GETMINMAXINFO: {
            // Neither larger nor smaller, whatever asks.
            if (outer_size_.cx > 0) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
                info->ptMinTrackSize = POINT{outer_size_.cx, outer_size_.cy};
                info->ptMaxTrackSize = info->ptMinTrackSize;
                info->ptMaxSize = info->ptMinTrackSize;
            }
            return 0;
        }
        case WM_WINDOWPOSCHANGING: {
            auto* position = reinterpret_cast<WINDOWPOS*>(lparam);
            if (outer_size_.cx > 0 && (position->flags & SWP_NOSIZE) == 0 && !::IsIconic(window)) {
                position->cx = outer_size_.cx;
                position->cy = outer_size_.cy;
            }
            break;
        }
        case WM_SYSCOMMAND:
            if ((wparam & 0xFFF0) == SC_MAXIMIZE || (wparam & 0xFFF0) == SC_SIZE) return 0;
            break;
        case WM_DPICHANGED: {
            dpi_ = HIWORD(wparam);
            // The old fonts go once no control uses them any more.
            const HFONT old_fonts[] = {message_font_, menu_font_, title_font_};
            make_fonts();
            place_controls();
            for (HFONT font : old_fonts)
                if (font != nullptr) ::DeleteObject(font);
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top, outer_size_.cx, outer_size_.cy,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_ACTIVATE:
            // Focus comes back to the control that had it, as in a dialog.
            if (LOWORD(wparam) == WA_INACTIVE) {
                focus_before_deactivation_ = ::GetFocus();
            } else if (focus_before_deactivation_ != nullptr && ::IsChild(window, focus_before_deactivation_) &&
                       ::IsWindowEnabled(focus_before_deactivation_)) {
                ::SetFocus(focus_before_deactivation_);
                return 0;
            }
            break;
        case WM_TIMER:
            if (wparam == close_timer) {
                ::KillTimer(window, close_timer);
                if (!worker_.joinable()) return 0;
                // The action did not end: the window's objects cannot go while it runs.
                std::fflush(stdout);
                platform::report_error(std::cerr, "the stopped action did not end; the program ends without it");
                std::cerr.flush();
                std::_Exit(0);
            }
            break;
        case WM_CLOSE:
            on_close();
            return 0;
        case WM_DESTROY:
            drain_calls();
            window_ = nullptr;
            return 0;
        default: break;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void MainWindow::on_command(int id, int notification) {
    if (notification != BN_CLICKED) return;
    const auto widget = static_cast<WidgetId>(id);
    if (id == IDCANCEL || widget == WidgetId::stop_button) {
        stop_action();
        return;
    }
    if (widget == WidgetId::select_directory_button) {
        guarded([this] { file_save(); }, commands_.report_error);
        return;
    }
    // The commands are looked up at the click, so they are always this window's own.
    if (widget == WidgetId::download_files_button) start_action(widget, commands_.download_files);
    else if (widget == WidgetId::download_manifest_button) start_action(widget, commands_.download_manifest);
    else if (widget == WidgetId::download_solidpkg_button) start_action(widget, commands_.download_solidpkg);
    else if (widget == WidgetId::check_date_button) start_action(widget, commands_.check_date);
}

// The face as high as its large font, the list's rows with a little room
// around the window's font.
int MainWindow::menu_row_height(HFONT font) const {
    return text_metrics(window_, font).tmHeight + scaled(font == menu_font_ ? 2 : 4);
}

void MainWindow::on_measure_item(MEASUREITEMSTRUCT& item) const {
    if (item.CtlType != ODT_COMBOBOX) return;
    // The face in the large font, the open list's items in the window's.
    const HFONT font = item.itemID == static_cast<UINT>(-1) ? menu_font_ : message_font_;
    if (font == nullptr) return;
    item.itemHeight = static_cast<UINT>(menu_row_height(font));
}

void MainWindow::on_draw_item(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    RECT area = item.rcItem;
    if (item.CtlType == ODT_COMBOBOX) {
        const bool face = (item.itemState & ODS_COMBOBOXEDIT) != 0;
        const bool selected = (item.itemState & ODS_SELECTED) != 0;
        ::FillRect(dc, &area, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        if (item.itemID != static_cast<UINT>(-1)) {
            // The face in the large font, the open list in the window's.
            const std::wstring text = menu_item(item.hwndItem, item.itemID);
            const HGDIOBJ old = ::SelectObject(dc, face ? menu_font_ : message_font_);
            ::SetBkMode(dc, TRANSPARENT);
            ::SetTextColor(dc, ::GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
            RECT text_area = area;
            text_area.left += scaled(3);
            ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_area,
                        DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT);
            ::SelectObject(dc, old);
        }
        if ((item.itemState & ODS_FOCUS) != 0) ::DrawFocusRect(dc, &area);
        return;
    }
    if (item.CtlType != ODT_BUTTON) return;
    // A raised bevel 3 pixels wide, light above and left, dark below and
    // right, sunken while pressed; the system's colours, so the buttons
    // follow its scheme. The focus rectangle always shows, and greyed text
    // tells that a button waits for the running action.
    const bool pressed = (item.itemState & ODS_SELECTED) != 0;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
    const int border = scaled(action_border);
    const HBRUSH light = ::GetSysColorBrush(pressed ? COLOR_BTNSHADOW : COLOR_BTNHIGHLIGHT);
    const HBRUSH dark = ::GetSysColorBrush(pressed ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW);
    for (int i = 0; i < border; ++i) {
        const RECT top{area.left + i, area.top + i, area.right - i, area.top + i + 1};
        const RECT left{area.left + i, area.top + i, area.left + i + 1, area.bottom - i};
        const RECT bottom{area.left + i, area.bottom - i - 1, area.right - i, area.bottom - i};
        const RECT right{area.right - i - 1, area.top + i, area.right - i, area.bottom - i};
        ::FillRect(dc, &top, light);
        ::FillRect(dc, &left, light);
        ::FillRect(dc, &bottom, dark);
        ::FillRect(dc, &right, dark);
    }
    const int length = ::GetWindowTextLengthW(item.hwndItem);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(::GetWindowTextW(item.hwndItem, text.data(), length + 1)));
    RECT text_area = area;
    if (pressed) ::OffsetRect(&text_area, 1, 1);
    const HGDIOBJ old = ::SelectObject(dc, message_font_);
    ::SetBkMode(dc, TRANSPARENT);
    ::SetTextColor(dc, ::GetSysColor(disabled ? COLOR_GRAYTEXT : COLOR_BTNTEXT));
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_area,
                DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
    ::SelectObject(dc, old);
    if ((item.itemState & ODS_FOCUS) != 0) {
        RECT focus = area;
        ::InflateRect(&focus, -(border + 1), -(border + 1));
        ::DrawFocusRect(dc, &focus);
    }
}

LRESULT CALLBACK MainWindow::strip_procedure(HWND strip, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(strip, GWLP_USERDATA));
    if (message == WM_PAINT && self != nullptr) {
        self->paint_strip(strip);
        return 0;
    }
    if (message == WM_ERASEBKGND) return 1;
    return ::DefWindowProcW(strip, message, wparam, lparam);
}

// A sunken frame, the filled part in the highlight colour, and the text
// centred over both, in the window's font, readable on either part.
void MainWindow::paint_strip(HWND strip) {
    PAINTSTRUCT paint{};
    HDC dc = ::BeginPaint(strip, &paint);
    RECT area{};
    ::GetClientRect(strip, &area);
    ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_BTNFACE));
    ::DrawEdge(dc, &area, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
    ::FillRect(dc, &area, ::GetSysColorBrush(COLOR_WINDOW));
    RECT filled = area;
    filled.right = area.left + ::MulDiv(area.right - area.left, std::clamp(strip_percent_, 0, 100), 100);
    ::FillRect(dc, &filled, ::GetSysColorBrush(COLOR_HIGHLIGHT));

    const HGDIOBJ old = ::SelectObject(dc, message_font_);
    const std::wstring figures = wide_of(strip_figures(strip_percent_, strip_rate_));
    std::wstring text = figures;
    if (!strip_file_.empty()) {
        const std::wstring gap = wide_of(strip_gap);
        SIZE tail{0, 0};
        const std::wstring after = gap + figures;
        ::GetTextExtentPoint32W(dc, after.data(), static_cast<int>(after.size()), &tail);
        const int room = (area.right - area.left) - scaled(8) - static_cast<int>(tail.cx);
        text = elided_middle(dc, wide_of(strip_file_), std::max(room, 0)) + after;
    }
    ::SetBkMode(dc, TRANSPARENT);
    const auto draw = [&](COLORREF colour, const RECT& clip) {
        const int saved = ::SaveDC(dc);
        ::IntersectClipRect(dc, clip.left, clip.top, clip.right, clip.bottom);
        ::SetTextColor(dc, colour);
        RECT text_area = area;
        ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &text_area,
                    DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
        ::RestoreDC(dc, saved);
    };
    RECT empty = area;
    empty.left = filled.right;
    draw(::GetSysColor(COLOR_WINDOWTEXT), empty);
    draw(::GetSysColor(COLOR_HIGHLIGHTTEXT), filled);
    ::SelectObject(dc, old);
    ::EndPaint(strip, &paint);
}

actions::Selection MainWindow::read_selection() const {
    if (!on_window_thread()) return selection_at_start_;
    return actions::Selection{menu_value(control(WidgetId::channel_menu)),
                              menu_value(control(WidgetId::patch_variant_menu)),
                              menu_value(control(WidgetId::file_type_menu)),
                              window_text(control(WidgetId::version_field)),
                              window_text(control(WidgetId::folder_field))};
}

void MainWindow::post(std::function<void()> call) {
    auto held = std::make_unique<std::function<void()>>(std::move(call));
    if (window_ != nullptr && ::PostMessageW(window_, call_message, 0, reinterpret_cast<LPARAM>(held.get())))
        held.release();
}

// The calls still queued for the window go with it, unrun.
void MainWindow::drain_calls() {
    MSG message{};
    while (::PeekMessageW(&message, window_, call_message, call_message, PM_REMOVE))
        delete reinterpret_cast<std::function<void()>*>(message.lParam);
}

void MainWindow::set_status(const std::string& text) {
    if (!on_window_thread()) {
        // Queued behind the figures and the texts set before it, ahead of the action's end.
        post([this, text] { set_status_here(text); });
        return;
    }
    set_status_here(text);
}

void MainWindow::set_status_here(const std::string& text) {
    set_window_text(control(WidgetId::status_line), text);
    action_status_.showing_activity = false;
    action_status_.result_set = worker_.joinable();
}

std::string MainWindow::status_text() const { return window_text(control(WidgetId::status_line)); }

void MainWindow::show_activity(const transfer::FetchActivity& activity) {
    if (!on_window_thread()) {
        // Queued as the status texts are, so the line shows them in their order.
        post([this, activity] { apply_activity(activity); });
        return;
    }
    apply_activity(activity);
}

void MainWindow::apply_activity(const transfer::FetchActivity& activity) {
    if (!worker_.joinable()) return;
    set_window_text(control(WidgetId::status_line), transfer::activity_text(activity));
    action_status_.showing_activity = true;
    activity_ = activity;
}

void MainWindow::show_progress(const transfer::ProgressFigures& figures) {
    const bool first = pending_progress_.put(figures);
    // A transfer draws its line often; one call at a time is queued, and it
    // shows the latest figures when it runs.
    if (!on_window_thread()) {
        if (first) post([this] { apply_progress(); });
        return;
    }
    apply_progress();
}

void MainWindow::apply_progress() {
    const std::optional<transfer::ProgressFigures> figures = pending_progress_.take();
    if (!figures || !worker_.joinable()) return;
    strip_percent_ = archive_percent(activity_, figures->percent);
    strip_file_ = activity_ ? activity_->file : std::string();
    strip_rate_ = figures->rate;
    strip_text_ = window::strip_text(strip_file_, strip_percent_, strip_rate_);
    HWND strip = control(WidgetId::progress_bar);
    // Its window text is the whole text, for whoever reads it.
    set_window_text(strip, strip_text_);
    tooltip_text_ = window::progress_text(*figures);
    if (tooltip_ != nullptr) {
        const std::wstring tip = wide_of(tooltip_text_);
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.hwnd = window_;
        tool.uId = reinterpret_cast<UINT_PTR>(strip);
        tool.lpszText = const_cast<wchar_t*>(tip.c_str());
        ::SendMessageW(tooltip_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    ::ShowWindow(strip, SW_SHOWNA);
    ::InvalidateRect(strip, nullptr, FALSE);
}

void MainWindow::stop_action() {
    if (!worker_.joinable()) return;
    action_status_.stop_asked = true;
    engine_->request_stop();
}

void MainWindow::start_action(WidgetId button, const ActionCommand& command) {
    if (worker_.joinable()) return;  // one action at a time
    selection_at_start_ = read_selection();
    // Made here, before the worker starts, so that a Stop from now on reaches it.
    std::unique_ptr<transfer::Engine> engine = engine_for_press(commands_);
    if (!engine) return;
    engine_ = std::move(engine);
    status_before_action_ = status_text();
    action_status_ = {};
    activity_.reset();
    pressed_button_ = button;
    // The worker posts its end last, so the texts and figures it queued are shown before it.
    worker_ = std::thread([this, &command, engine = engine_.get()] {
        guarded([&] { command(*engine); }, commands_.report_error);
        post([this] { action_ended(); });
    });
    show_running(true);
}

void MainWindow::action_ended() {
    worker_.join();
    engine_.reset();
    switch (status_after_action(action_status_)) {
        case StatusAfterAction::keep: break;
        case StatusAfterAction::before_press: set_window_text(control(WidgetId::status_line), status_before_action_); break;
        case StatusAfterAction::stopped: set_window_text(control(WidgetId::status_line), stopped_status); break;
    }
    action_status_.showing_activity = false;
    activity_.reset();
    show_running(false);
    // A second Ctrl+C, or the console's close, logoff or shutdown, stopped
    // the action: it ends the program, as it ends a batch run. (A console
    // that can no longer be written does not: the window goes on without it.)
    if (const int status = platform::run_end_status();
        status != 0 && status != platform::console_closed_status && exit_status_ == 0) {
        exit_status_ = status;
        closing_ = true;
    }
    if (closing_) ::DestroyWindow(window_);
}

void MainWindow::show_running(bool running) {
    HWND stop = control(WidgetId::stop_button);
    HWND pressed = control(pressed_button_);
    // A disabled control keeps the focus it had, and the keys with it: Stop
    // takes the focus from any button that waits, and gives it back to the
    // pressed one.
    // While another window is active the focus is the one the window gives
    // back when it is active again: it moves there, without activating it.
    HWND focus = ::GetFocus();
    const bool active = focus != nullptr && ::IsChild(window_, focus);
    if (!active) focus = focus_before_deactivation_;
    bool move_focus = !running && focus != nullptr && focus == stop;
    if (running) ::ShowWindow(stop, SW_SHOWNA);
    for (const WidgetId id : busy_disabled_buttons) {
        HWND button = control(id);
        if (running && focus != nullptr && focus == button) move_focus = true;
        ::EnableWindow(button, running ? FALSE : TRUE);
    }
    if (move_focus) {
        HWND next = running ? stop : pressed;
        if (active) ::SetFocus(next);
        else focus_before_deactivation_ = next;
    }
    if (!running) {
        ::ShowWindow(stop, SW_HIDE);
        HWND strip = control(WidgetId::progress_bar);
        ::ShowWindow(strip, SW_HIDE);
        strip_percent_ = 0;
        strip_file_.clear();
        strip_rate_.clear();
        strip_text_.clear();
        tooltip_text_.clear();
        set_window_text(strip, "");
    }
}

void MainWindow::on_close() {
    if (!worker_.joinable()) {
        ::DestroyWindow(window_);
        return;
    }
    if (closing_) return;
    closing_ = true;
    // For good: a transfer the action starts after the stopped one stops too.
    engine_->end_run();
    ::SetTimer(window_, close_timer, close_wait_ms, nullptr);
}

void MainWindow::file_save() {
    std::string chosen = choose_folder_(window_);
    if (chosen.empty()) return;
    std::replace(chosen.begin(), chosen.end(), '\\', '/');
    set_window_text(control(WidgetId::folder_field), chosen);
}

}  // namespace kelvo::window
