// The four actions of the window's buttons: Download Files, Download
// Manifest, Download Solidpkg and See creation date. They reach the outside
// only through the context below, so each runs the same with the window,
// in a test, or anywhere else.
#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>

#include "addressing/catalogue.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::actions {

// What the user chose, read fresh from the window at the start of each
// action; the two texts exactly as typed.
struct Selection {
    std::string channel, patch_variant, file_type, version, folder;
};

struct ActionContext {
    std::function<Selection()> read_selection;
    // Console, status line, downloader, hosts and the retry wait.
    transfer::FetchContext fetch;
    const addressing::Catalogue& catalogue;
    // Where the date check stores archives, with their record: the working
    // folder, or the user's cache folder (made when the check first needs it).
    std::filesystem::path working_folder{"."};
    // Where settings.json lies: the working folder, or the user's own folder
    // for the window's data files.
    std::filesystem::path data_folder{"."};
};

// "Download Files": the patch archive of the selection into the save folder.
void button_action(const ActionContext& context);
// "Download Manifest": the product's manifest into the save folder.
void dl_man(const ActionContext& context);
// "Download Solidpkg": the span's solid package into the save folder.
void dl_solid(const ActionContext& context);
// "See creation date": the catalogue's release date of a version number, or
// the date an archive records for its version member.
void check_date(const ActionContext& context);

using Action = void (*)(const ActionContext&);

// Runs one action as a button press does: Ctrl+C interrupts it while it
// runs (and ends the program again once it is over), and an error that
// escapes it is reported on `errors` in one line; the status line then keeps
// its text. Never throws.
void run_action(Action action, const ActionContext& context, std::ostream& errors);

}  // namespace kelvo::actions
