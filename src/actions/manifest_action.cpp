// "Download Manifest": the manifest of the selected product, from the
// manifest host into the save folder, in one attempt.
#include <filesystem>
#include <system_error>

#include "actions/action_steps.hpp"
#include "actions/actions.hpp"
#include "actions/data_files.hpp"
#include "addressing/addresses.hpp"
#include "platform/interrupt.hpp"
#include "platform/path_text.hpp"
#include "transfer/progress.hpp"

namespace kelvo::actions {

void dl_man(const ActionContext& context) {
    const Selection s = context.read_selection();
    const auto& fetch = context.fetch;
    if (s.folder.empty()) return fetch.set_status(transfer::ask_for_location);
    save_selection(s.channel, s.patch_variant, s.file_type, s.folder, context.data_folder);

    const auto product = addressing::product_lookup(s.channel, s.file_type);
    if (!product) return fetch.set_status(transfer::select_a_language);
    fetch.console.line("Download of Manifest " + s.channel + " " + s.file_type + " started!" + transfer::press_ctrl_c);

    const std::string address = addressing::manifest_address(fetch.hosts, product->name);
    const std::string path = addressing::local_path_of(s.folder, address);
    std::error_code ignored;
    if (std::filesystem::exists(platform::path_from_utf8(path), ignored)) return report_file_exists(fetch);

    fetch.tell_fetching(path);
    const auto result = transfer::single_file_fetch(fetch.engine, address, path, transfer::bar_progress_on(fetch));
    // This action does not take Ctrl+C itself: it ends the action like any unexpected error.
    if (result.outcome == transfer::FetchOutcome::user_interrupt) throw platform::UserInterrupt{};
    report_single_fetch(fetch, result, address);
}

}  // namespace kelvo::actions
