// "Download Solidpkg": the solid package of the selected span, from the
// patch host into the save folder, in one attempt.
#include <filesystem>
#include <optional>
#include <system_error>

#include "actions/action_steps.hpp"
#include "actions/actions.hpp"
#include "actions/data_files.hpp"
#include "addressing/addresses.hpp"
#include "platform/path_text.hpp"
#include "transfer/progress.hpp"

namespace kelvo::actions {

namespace {

// Both branches of dl_solid end here once the product and the span are settled. The local name is
// the last segment of the address, so the file on disk is named as on the host.
void fetch_solidpkg(const transfer::FetchContext& fetch, const std::string& folder,
                    const addressing::Product& product, const std::string& span) {
    const std::string address = addressing::solidpkg_address(fetch.hosts, product, span);
    const std::string path = addressing::local_path_of(folder, address);
    std::error_code ignored;
    // A file already under that name ends the action before any request. With the error code
    // given, a check that itself fails counts as "not there" and the fetch goes on.
    if (std::filesystem::exists(platform::path_from_utf8(path), ignored)) return report_file_exists(fetch);
    fetch.tell_fetching(path);
    const auto result = transfer::single_file_fetch(fetch.engine, address, path, transfer::bar_progress_on(fetch));
    // Ctrl+C ends this action normally with a console line, whereas dl_man throws for the same
    // outcome.
    if (result.outcome == transfer::FetchOutcome::user_interrupt)
        return fetch.console.line(transfer::stopped_line);
    report_single_fetch(fetch, result, address);
}

}  // namespace

// The version and the folder are checked before the selection is saved, so an incomplete one does
// not replace the stored one. A failed save throws and ends the action before any fetch.
void dl_solid(const ActionContext& context) {
    const Selection s = context.read_selection();
    const auto& fetch = context.fetch;
    if (s.version.empty()) return fetch.set_status(transfer::ask_for_version_to_download);
    if (s.folder.empty()) return fetch.set_status(transfer::ask_for_location);
    save_selection(s.channel, s.patch_variant, s.file_type, s.folder, context.data_folder);

    const std::string head = "Download of Solidpkg " + s.channel + " ";
    if (is_version_number(s.version)) {
        const auto* record = resolve_version_number(context, s);
        if (record == nullptr) return;
        // The span is built from the version ID in the catalogue record; the typed version number
        // appears only in the start message, in parentheses.
        const std::string span = span_for(s.patch_variant, addressing::version_id_for(*record, s.file_type));
        fetch.console.line(head + s.file_type + " version " + span + " started! (" + s.version + ")" +
                           transfer::press_ctrl_c);
        return fetch_solidpkg(fetch, s.folder, *addressing::product_lookup(s.channel, s.file_type), span);
    }

    // From here the typed text is itself the version ID, so no catalogue record is needed.
    require_whole_number(s.version);
    const std::string span = span_for(s.patch_variant, s.version);
    const auto product = addressing::product_lookup(s.channel, s.file_type);
    // No product means that the channel needs a language and the file type is not one. The
    // selection has been saved by then.
    if (!product) return fetch.set_status(transfer::select_a_language);
    const bool names_file_type = addressing::channel_named(s.channel)
                                     .rules()
                                     .wording(addressing::is_zero_to_y(s.patch_variant))
                                     .solidpkg_names_file_type;
    fetch.console.line(head + (names_file_type ? s.file_type + " " : std::string()) + "version " + span +
                       " started!" + transfer::press_ctrl_c);
    fetch_solidpkg(fetch, s.folder, *product, span);
}

}  // namespace kelvo::actions
