// The main window: selection menus, the version and folder fields, the
// five buttons and the status line, each at a fixed pixel position in a
// window of fixed size. It holds no behaviour of its own beyond the folder
// chooser: the buttons run the commands they are given, and those read the
// selection and set the status line through the members below.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <string>

#include "actions/actions.hpp"
#include "actions/data_files.hpp"

class QComboBox;
class QLabel;
class QLineEdit;

namespace kelvo::app {

inline constexpr const char* window_title = "KELVO Patch Downloader";
inline constexpr int window_width = 430;
inline constexpr int window_height = 480;

// Reports an error that escaped a button's operation, in one line.
using ErrorReport = std::function<void(const std::string&)>;

// What the four action buttons run.
struct WindowCommands {
    std::function<void()> download_files;
    std::function<void()> download_manifest;
    std::function<void()> download_solidpkg;
    std::function<void()> check_date;
    // Empty: the report goes to the error stream as it is.
    ErrorReport report_error;
};

// Asks the user for a folder; an empty result means cancelled.
using FolderChooser = std::function<QString()>;

// The platform's own folder chooser, with no title and no initial folder.
QString native_folder_chooser();

// The widgets carry object names (channel_menu, file_type_menu,
// patch_variant_menu, version_field, folder_field, status_line, title_label,
// file_type_label, patch_variant_label, version_label, folder_label,
// select_directory_button, download_files_button, check_date_button,
// download_manifest_button, download_solidpkg_button) so tests can find them.
class MainWindow : public QWidget {
public:
    MainWindow(const actions::SavedSelection& preset, bool developer_mode, WindowCommands commands,
               FolderChooser choose_folder = native_folder_chooser, QWidget* parent = nullptr);

    // The five values fresh from the widgets; the two texts exactly as typed.
    actions::Selection read_selection() const;
    // Replaces the status line's whole text; "\n" starts a second line.
    void set_status(const std::string& text);
    std::string status_text() const;

    // "Select Directory": puts the chosen folder, with "/" for every "\",
    // into the folder field; a cancelled choice changes nothing.
    void file_save();

private:
    QComboBox* channel_menu_;
    QComboBox* file_type_menu_;
    QComboBox* patch_variant_menu_;
    QLineEdit* version_field_;
    QLineEdit* folder_field_;
    QLabel* status_line_;
    WindowCommands commands_;
    FolderChooser choose_folder_;
};

}  // namespace kelvo::app
