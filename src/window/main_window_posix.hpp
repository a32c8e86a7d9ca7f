// The Qt main window (the POSIX systems'): selection menus, the version and folder fields, the
// five buttons and the status line, each at a fixed pixel position in a
// window of fixed size. It holds no behaviour of its own beyond the folder
// chooser: the buttons run the commands they are given, and those read the
// selection and set the status line through the members below.
//
// An action button's command runs on a worker thread of its own, one at a
// time, so the window keeps repainting and answering while it runs. Until it
// ends the four action buttons and "Select Directory" are disabled, a Stop
// button stands between the first two action buttons, the status line says
// which file is fetched ("Downloading {file} ({k} of {N})", told by the
// action's activity hook), and a progress strip between the folder row and
// the action buttons names the file with the figures of its transfer and
// fills with the whole archive's progress. When the action ends, the status
// line holds the last result text it set; an action that set none (an error
// report) leaves the text from before the press, and one that Stop or Esc
// ended says "You stopped the download!". Each action runs with an engine of
// its own, made at the press. Stop and the Esc key request that engine's
// stop, which ends the running transfer as Ctrl+C in the console does;
// closing the window ends the action's run for good (every later transfer
// of it stops too) and waits for the action to end before the window closes.
// Return in the version field presses Download Files.
#pragma once

#include <QIcon>
#include <QString>
#include <QWidget>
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
#include "window/window_commands.hpp"
#include "window/latest_value.hpp"
#include "window/window_layout.hpp"

class QCloseEvent;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace kelvo::window {

// The program's icon, in the sizes the build embeds (48 and 128 pixels).
QIcon program_icon();
// Gives the toolkit's application the desktop entry's name and the
// program's icon; for the window mode, once the application exists.
void identify_application();

// Asks the user for a folder; an empty result means cancelled.
using FolderChooser = std::function<QString()>;

// The platform's own folder chooser, with no title and no initial folder.
QString native_folder_chooser();

// The widgets carry object names (channel_menu, file_type_menu,
// patch_variant_menu, version_field, folder_field, status_line, title_label,
// file_type_label, patch_variant_label, version_label, folder_label,
// select_directory_button, download_files_button, check_date_button,
// download_manifest_button, download_solidpkg_button, and the two shown only
// while an action runs: stop_button, progress_bar) so tests can find them.
class MainWindow : public QWidget {
public:
    MainWindow(const actions::SavedSelection& preset, bool developer_mode, WindowCommands commands,
               FolderChooser choose_folder = native_folder_chooser, QWidget* parent = nullptr);
    // Ends a running action's run as a close does and waits for it to end.
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The five values; the two texts exactly as typed. On the window's thread
    // fresh from the widgets; on the running action's thread as they were
    // when its button was pressed, since the widgets are the window thread's.
    actions::Selection read_selection() const;
    // Replaces the status line's whole text; "\n" starts a second line. From
    // another thread the text is handed to the window's thread and set there.
    void set_status(const std::string& text);
    std::string status_text() const;
    // Shows a transfer's figures in the progress strip while an action runs;
    // safe from any thread. The strip hides when the action ends.
    void show_progress(const transfer::ProgressFigures& figures);
    // Shows what the running action fetches now: its text on the status
    // line, the file's name in the progress strip. Safe from any thread;
    // nothing once the action has ended.
    void show_activity(const transfer::FetchActivity& activity);

    // Whether an action started by a button has not ended yet.
    bool action_running() const;
    // The program's exit status once the window has closed: 0, or the
    // status of a SIGTERM, SIGHUP or second Ctrl+C that came during an
    // action and closed the window when the action ended.
    int exit_status() const { return exit_status_; }
    // Stop and Esc: requests the running action's stop, which ends its
    // transfer as Ctrl+C does, and has the status line say so when the
    // action sets no result after it; nothing while idle.
    void stop_action();

    // "Select Directory": puts the chosen folder, with "/" for every "\",
    // into the folder field; a cancelled choice changes nothing.
    void file_save();

protected:
    // While an action runs the close waits: the action is stopped, and the
    // window closes when it has ended.
    void closeEvent(QCloseEvent* event) override;

private:
    void start_action(QPushButton* button, const ActionCommand& command);
    void action_ended();
    void show_running(bool running);
    void apply_progress();
    void apply_activity(const transfer::FetchActivity& activity);
    void settle_status();

    QComboBox* channel_menu_;
    QComboBox* file_type_menu_;
    QComboBox* patch_variant_menu_;
    QLineEdit* version_field_;
    QLineEdit* folder_field_;
    QLabel* status_line_;
    std::vector<QPushButton*> busy_disabled_;  // the buttons that wait while an action runs
    QPushButton* stop_button_;
    QProgressBar* progress_bar_;
    WindowCommands commands_;
    FolderChooser choose_folder_;

    // Written on the window's thread before the worker starts, read on it.
    actions::Selection selection_at_start_;
    QPushButton* pressed_button_ = nullptr;
    bool closing_ = false;
    int exit_status_ = 0;
    std::unique_ptr<transfer::Engine> engine_;  // the running action's, from the press until action_ended
    std::thread worker_;                        // joinable from the press until action_ended

    // The status line during an action, on the window's thread: the text
    // before the press, whether the line shows an activity (not a result),
    // whether the action set a result, whether Stop or Esc was used, and the
    // file the strip names.
    QString status_before_action_;
    ActionStatus action_status_;
    std::optional<transfer::FetchActivity> activity_;

    // The latest figures not yet shown; one queued call carries them over.
    LatestValue<transfer::ProgressFigures> pending_progress_;
};

}  // namespace kelvo::window
