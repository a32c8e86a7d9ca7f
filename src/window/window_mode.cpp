#include "window/window_mode.hpp"

#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "actions/actions.hpp"
#include "app/host_settings.hpp"
#include "app/start.hpp"
#include "transfer/engine.hpp"

namespace kelvo::window {

namespace {

// The date check's folder of its own (the user's cache folder) loses what
// the check left there at the last start, as the program's folder does; a
// failure there does not keep the window from opening.
void clean_date_check_folder(const app::WindowFolders& folders, const transfer::Console& console) {
    if (folders.date_check == folders.data || folders.date_check == ".") return;
    std::error_code ignored;
    if (!std::filesystem::is_directory(folders.date_check, ignored)) return;
    try {
        app::startup_cleanup(folders.date_check);
    } catch (const std::runtime_error& error) {
        transfer::report_error(console, std::cerr, error.what());
    }
}

}  // namespace

WindowStart prepare_window_start(const transfer::Console& console) {
    // All three data files are read before any display is needed.
    app::WindowFolders folders = app::window_folders();
    actions::WindowData data = actions::load_window_data(folders.data);
    clean_date_check_folder(folders, console);
    // A host setting that cannot be used is told before the window opens.
    addressing::Hosts hosts = app::hosts_from_environment();
    return WindowStart{std::move(folders), std::move(data), std::move(hosts)};
}

WindowCommands window_commands(const WindowStart& start, const transfer::Console& console, WindowHooks hooks) {
    // Each press runs with an engine of its own, which the window makes (so
    // that its Stop reaches it) and hands to the command.
    const auto command = [&start, &console, hooks = std::move(hooks)](actions::Action action) -> ActionCommand {
        return [&start, &console, hooks, action](transfer::Engine& engine) {
            const actions::ActionContext context{
                hooks.read_selection,
                transfer::FetchContext{console, hooks.set_status, engine, start.hosts,
                                       [&engine](std::chrono::milliseconds pause) { engine.wait(pause); },
                                       hooks.show_progress,
                                       {},
                                       hooks.show_activity},
                start.data.catalogue, start.folders.date_check, start.folders.data};
            actions::run_action(action, context, std::cerr);
        };
    };
    return WindowCommands{command(&actions::button_action),
                          command(&actions::dl_man),
                          command(&actions::dl_solid),
                          command(&actions::check_date),
                          [&console](const std::string& text) { transfer::report_error(console, std::cerr, text); },
                          {}};
}

}  // namespace kelvo::window
