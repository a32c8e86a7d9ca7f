// The Win32 main window (Windows'): selection menus, the version and folder
// fields, the five buttons and the status line, each at its place of
// window_layout.hpp (scaled by the window's DPI / 96) in a window whose
// inside is 430 x 480 at 96 DPI and cannot be resized. Each control's
// identifier is its WidgetId, and the window's class is window_class_name,
// so a driver in another process finds them.
//
// It behaves as the Qt window does (main_window_posix.hpp): an action
// button's command runs on a worker thread of its own, one at a time, with
// an engine made at the press; until it ends the four action buttons and
// "Select Directory" are disabled, Stop shows between the first two action
// buttons, the status line says which file is fetched, and a progress strip
// between the folder row and the action buttons names the file with the
// whole archive's percent and the rate. When the action ends the status line
// holds its last result, or the text from before the press, or "You stopped
// the download!" (action_status.hpp). Stop and Esc stop the action as Ctrl+C
// does; closing the window ends the action's run and waits for its end (at
// most close_wait_ms, then the process ends with status 0). Return in the
// version field presses Download Files. The worker reaches the window only
// through posted messages, each carrying one queued call.
#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "actions/actions.hpp"
#include "actions/data_files.hpp"
#include "transfer/engine.hpp"
#include "transfer/hooks.hpp"
#include "window/action_status.hpp"
#include "window/latest_value.hpp"
#include "window/window_commands.hpp"
#include "window/window_layout.hpp"

namespace kelvo::window {

// The main window's class and the progress strip's.
inline constexpr const wchar_t* window_class_name = L"KelvoPatchDownloaderWindow";
inline constexpr const wchar_t* progress_strip_class_name = L"KelvoPatchProgressStrip";

// Asks the user for a folder, as UTF-8; an empty result means cancelled.
using FolderChooser = std::function<std::string(HWND owner)>;

// The system's folder chooser (IFileDialog picking folders), with no title
// and no initial folder. Needs COM on the calling thread; throws
// std::runtime_error when the chooser cannot be shown.
std::string native_folder_chooser(HWND owner);

class MainWindow {
public:
    // Creates the window, hidden. Throws std::runtime_error when the system
    // refuses it.
    MainWindow(const actions::SavedSelection& preset, bool developer_mode, WindowCommands commands,
               FolderChooser choose_folder = native_folder_chooser);
    // Ends a running action's run as a close does, waits for it to end, and
    // destroys the window (the queued calls with it).
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    HWND handle() const { return window_; }
    // The control with that identifier; nullptr once the window is gone.
    HWND control(WidgetId id) const;
    // The DPI the window is laid out for.
    unsigned dpi() const { return dpi_; }

    void show();
    // Whether the window has not been destroyed (by a close) yet.
    bool is_open() const { return window_ != nullptr; }
    // Runs the event loop until the window is destroyed (or a WM_QUIT comes,
    // which is posted again for the caller).
    void run();
    // The window's part of the loop: the keys the window answers itself
    // (Esc, Return in the fields) and the dialog keys (Tab, arrows, Space).
    // True when the message was used; otherwise translate and dispatch it.
    bool pre_translate(MSG& message);

    // The five values; the two texts exactly as typed. On the window's
    // thread fresh from the controls; on the running action's thread as they
    // were when its button was pressed.
    actions::Selection read_selection() const;
    // Replaces the status line's whole text; "\n" starts a second line. From
    // another thread the text is handed to the window's thread and set there.
    void set_status(const std::string& text);
    std::string status_text() const;
    // Shows a transfer's figures in the progress strip while an action runs;
    // safe from any thread (the latest figures win).
    void show_progress(const transfer::ProgressFigures& figures);
    // Shows what the running action fetches now; safe from any thread;
    // nothing once the action has ended.
    void show_activity(const transfer::FetchActivity& activity);
    // The strip's whole text (before any shortening to its width) and fill.
    std::string progress_text() const { return strip_text_; }
    int progress_percent() const { return strip_percent_; }
    // The strip's tooltip: the file's own figures as the console's line
    // has them (action_status.hpp's progress_text).
    std::string progress_tooltip() const { return tooltip_text_; }

    bool action_running() const { return worker_.joinable(); }
    // 0, or the status of a run end (platform::run_end_status) that came
    // during an action and closed the window when the action ended.
    int exit_status() const { return exit_status_; }
    // Stop and Esc: requests the running action's stop; nothing while idle.
    void stop_action();
    // "Select Directory": puts the chosen folder, with "/" for every "\",
    // into the folder field; a cancelled choice changes nothing.
    void file_save();

private:
    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    static LRESULT CALLBACK strip_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT on_message(UINT message, WPARAM wparam, LPARAM lparam);
    void create_controls(const actions::SavedSelection& preset, bool developer_mode);
    // The fonts for dpi_; the ones they replace are the caller's to delete.
    void make_fonts();
    void delete_fonts();
    void place_controls();
    int scaled(int pixels) const;
    void on_command(int id, int notification);
    void on_draw_item(const DRAWITEMSTRUCT& item);
    void on_measure_item(MEASUREITEMSTRUCT& item) const;
    int menu_row_height(HFONT font) const;
    void paint_strip(HWND strip);
    void on_close();
    void post(std::function<void()> call);
    void drain_calls();
    bool on_window_thread() const;

    void start_action(WidgetId button, const ActionCommand& command);
    void action_ended();
    void show_running(bool running);
    void apply_progress();
    void apply_activity(const transfer::FetchActivity& activity);
    void set_status_here(const std::string& text);

    HWND window_ = nullptr;
    DWORD window_thread_ = 0;
    unsigned dpi_ = 96;
    // Destroyed with the window's object, after the controls.
    HFONT message_font_ = nullptr;
    HFONT menu_font_ = nullptr;
    HFONT title_font_ = nullptr;
    // The outer size that gives the fixed inside at dpi_.
    SIZE outer_size_{0, 0};
    WindowCommands commands_;
    FolderChooser choose_folder_;

    actions::Selection selection_at_start_;
    WidgetId pressed_button_ = WidgetId::download_files_button;
    bool closing_ = false;
    int exit_status_ = 0;
    std::unique_ptr<transfer::Engine> engine_;  // the running action's, from the press until action_ended
    std::thread worker_;                        // joinable from the press until action_ended
    HWND focus_before_deactivation_ = nullptr;

    std::string status_before_action_;
    ActionStatus action_status_;
    std::optional<transfer::FetchActivity> activity_;
    std::string strip_file_;
    std::string strip_rate_;
    std::string strip_text_;
    std::string tooltip_text_;
    HWND tooltip_ = nullptr;  // owned by the window, destroyed with it
    int strip_percent_ = 0;

    LatestValue<transfer::ProgressFigures> pending_progress_;
};

}  // namespace kelvo::window
