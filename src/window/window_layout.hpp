// The main window's look, the same for every toolkit the window is built
// with: its title and fixed size, and each widget's kind, text and place,
// in one table. A window builds its widgets from the table; its tests and
// drivers find them by the names and numbers here.
#pragma once

#include <array>
#include <string_view>

namespace kelvo::window {

inline constexpr const char* window_title = "KELVO Patch Downloader";
// The inside area, in pixels; the window cannot be resized.
inline constexpr int window_width = 430;
inline constexpr int window_height = 480;
// The name of the desktop entry, without ".desktop": desktops match the
// window to its entry (and its icon) by it.
inline constexpr const char* desktop_file_name = "kelvo-patch";
// The status line at start, and once Stop or Esc has ended an action.
inline constexpr const char* ready_status = "Ready!";
inline constexpr const char* stopped_status = "You stopped the download!";
// How long a close waits for a stopped action to end before the process
// ends regardless.
inline constexpr int close_wait_ms = 5000;

// The drop-down menus' face, and the title label's.
inline constexpr const char* menu_font_family = "Arial";
inline constexpr int menu_font_points = 25;
inline constexpr const char* title_font_family = "ARIAL";
inline constexpr int title_font_points = 10;

enum class WidgetKind {
    label,
    menu,           // a drop-down list of fixed values, in the menu font
    field,          // a one-line entry, `characters` wide
    button,         // the toolkit's default border
    action_button,  // a raised border 3 pixels wide
    progress,       // shown only while an action runs
};

// Identifies a widget: its object name in the Qt window, its control
// identifier in the Win32 one.
enum class WidgetId : int {
    title_label = 1001,
    channel_menu,
    file_type_label,
    file_type_menu,
    patch_variant_label,
    patch_variant_menu,
    version_label,
    version_field,
    folder_label,
    select_directory_button,
    folder_field,
    download_files_button,
    check_date_button,
    download_manifest_button,
    download_solidpkg_button,
    status_line,
    // Shown only while an action runs, in the strips the table leaves free:
    // Stop midway between the first two action buttons, the progress strip
    // between the folder row and the action buttons.
    stop_button,
    progress_bar,
};

struct WidgetPlace {
    WidgetId id;
    std::string_view name;
    WidgetKind kind;
    std::string_view text;  // labels and buttons; empty for the others
    int x;
    int y;
    int characters = 0;  // fields only
};

// From top to bottom, as the window shows them. The menus' values come
// from addressing/choices.hpp; the status line's first text is
// ready_status.
inline constexpr std::array<WidgetPlace, 16> widget_places{{
    {WidgetId::title_label, "title_label", WidgetKind::label, "  KELVO Patch Downloader", 110, 5},
    {WidgetId::channel_menu, "channel_menu", WidgetKind::menu, "", 155, 35},
    {WidgetId::file_type_label, "file_type_label", WidgetKind::label, "Select the File Type: ", 23, 115},
    {WidgetId::file_type_menu, "file_type_menu", WidgetKind::menu, "", 250, 100},
    {WidgetId::patch_variant_label, "patch_variant_label", WidgetKind::label, "Select the Patch Variant: ", 23,
     175},
    {WidgetId::patch_variant_menu, "patch_variant_menu", WidgetKind::menu, "", 250, 165},
    {WidgetId::version_label, "version_label", WidgetKind::label, "Type the version number Y: ", 23, 240},
    {WidgetId::version_field, "version_field", WidgetKind::field, "", 275, 240, 5},
    {WidgetId::folder_label, "folder_label", WidgetKind::label, "Choose the saving location: ", 23, 270},
    {WidgetId::select_directory_button, "select_directory_button", WidgetKind::button, "Select Directory", 45,
     300},
    {WidgetId::folder_field, "folder_field", WidgetKind::field, "", 155, 303, 42},
    {WidgetId::download_files_button, "download_files_button", WidgetKind::action_button, "Download Files", 40,
     355},
    {WidgetId::check_date_button, "check_date_button", WidgetKind::action_button, "See creation date", 275, 355},
    {WidgetId::download_manifest_button, "download_manifest_button", WidgetKind::action_button,
     "Download Manifest", 40, 400},
    {WidgetId::download_solidpkg_button, "download_solidpkg_button", WidgetKind::action_button,
     "Download Solidpkg", 275, 400},
    {WidgetId::status_line, "status_line", WidgetKind::label, "", 40, 440},
}};

// The widgets shown only while an action runs; their places follow from
// their neighbours' sizes, which are the toolkit's.
inline constexpr WidgetPlace stop_button_place{WidgetId::stop_button, "stop_button", WidgetKind::action_button,
                                               "Stop", 0, 355};
inline constexpr WidgetPlace progress_bar_place{WidgetId::progress_bar, "progress_bar", WidgetKind::progress, "",
                                                40, 0};

// The row of the table for `id`; every id has one (stop and progress
// included).
constexpr const WidgetPlace& widget_place(WidgetId id) {
    if (id == WidgetId::stop_button) return stop_button_place;
    if (id == WidgetId::progress_bar) return progress_bar_place;
    for (const WidgetPlace& place : widget_places)
        if (place.id == id) return place;
    return widget_places[0];
}

}  // namespace kelvo::window
