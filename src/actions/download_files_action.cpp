// "Download Files": checks the fields, creates a missing save folder, saves
// the selection and hands the patch archive to its archive fetcher.
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "actions/action_steps.hpp"
#include "actions/actions.hpp"
#include "actions/data_files.hpp"
#include "addressing/addresses.hpp"
#include "platform/path_text.hpp"
#include "transfer/archive_fetchers.hpp"

namespace kelvo::actions {

namespace {

// Creates the folder with its missing parents when nothing is there;
// returns the system's error when that fails.
std::error_code create_missing_folder(const std::string& folder) {
    // mkdir answers an empty name so; the library's own check would say "Invalid argument".
    if (folder.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
    std::error_code ec;
    const std::filesystem::path path = platform::path_from_utf8(folder);
    if (std::filesystem::is_directory(path, ec)) return {};
    // As mkdir answers for a file in the way (the library would say "Not a directory").
    if (std::filesystem::exists(path, ec)) return std::make_error_code(std::errc::file_exists);
    std::filesystem::create_directories(path, ec);
    return ec;
}

void fetch_by_version_id(const Selection& s, const transfer::FetchContext& fetch) {
    require_whole_number(s.version);
    const std::string span = *addressing::xtoy_span(s.version);
    const auto fetcher = transfer::archive_fetcher(addressing::channel_named(s.channel),
                                                   addressing::patch_variant_named(s.patch_variant));
    fetcher(s.folder, s.file_type, span, s.channel, s.version, fetch);
}

}  // namespace

void button_action(const ActionContext& context) {
    const Selection s = context.read_selection();
    const auto& fetch = context.fetch;
    fetch.console.line(s.folder);
    if (const std::error_code ec = create_missing_folder(s.folder)) fetch.console.line(ec.message());
    if (s.version.empty()) return fetch.set_status(transfer::ask_for_version_to_download);
    if (s.folder.empty()) return fetch.set_status(transfer::ask_for_location);
    save_selection(s.channel, s.patch_variant, s.file_type, s.folder, context.data_folder);

    if (!is_version_number(s.version)) return fetch_by_version_id(s, fetch);

    const auto* record = resolve_version_number(context, s);
    if (record == nullptr) return;
    const std::string& id = addressing::version_id_for(*record, s.file_type);
    const auto fetcher = transfer::archive_fetcher(addressing::channel_named(s.channel),
                                                   addressing::patch_variant_named(s.patch_variant));
    if (addressing::is_zero_to_y(s.patch_variant)) {
        // The full patch's span comes from the version ID; the typed version
        // number goes where the start message shows the passed span.
        fetcher(s.folder, s.file_type, s.version, s.channel, id, fetch);
        return;
    }
    fetcher(s.folder, s.file_type, span_for(s.patch_variant, id), s.channel, s.version, fetch);
}

}  // namespace kelvo::actions
