// "See creation date": the release date of a version number from the
// catalogue, or the date the archive of a version ID records for its
// version member, read from the archive's ".zip" file alone.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "actions/action_steps.hpp"
#include "actions/actions.hpp"
#include "actions/data_files.hpp"
#include "addressing/addresses.hpp"
#include "platform/interrupt.hpp"
#include "storage/display_path.hpp"
#include "platform/path_text.hpp"
#include "transfer/progress.hpp"
#include "zip/zip_reader.hpp"

namespace kelvo::actions {

namespace {

// Fetches the ".zip" file into the working folder; false when the fetch
// failed (already reported).
bool fetch_into_working_folder(const ActionContext& context, const std::string& address, const std::string& path) {
    const auto& fetch = context.fetch;
    fetch.tell_fetching(path);
    const auto result =
        transfer::single_file_fetch(fetch.engine, address, path, transfer::bar_progress_on(fetch));
    switch (result.outcome) {
        case transfer::FetchOutcome::success:
            return true;
        case transfer::FetchOutcome::user_interrupt:
            // Not taken here: it ends the action like any unexpected error.
            throw platform::UserInterrupt{};
        case transfer::FetchOutcome::connection_failure:
        case transfer::FetchOutcome::not_found:
        case transfer::FetchOutcome::other_failure:
            break;
    }
    report_single_fetch(fetch, result, address);
    return false;
}

zip::DosDate recorded_date(const std::filesystem::path& archive, const std::string& member) {
    std::vector<zip::ZipEntry> entries;
    try {
        entries = zip::read_zip_directory(archive);
    } catch (const zip::ZipError& error) {
        throw std::runtime_error("the archive " + platform::utf8_of(archive) + " cannot be read: " + error.what());
    }
    const auto* entry = zip::find_zip_entry(entries, member);
    if (entry == nullptr)
        throw std::runtime_error("the archive " + platform::utf8_of(archive) + " holds no member named " + member);
    return zip::dos_date(entry->dos_date);
}

}  // namespace

void check_date(const ActionContext& context) {
    const Selection s = context.read_selection();
    const auto& fetch = context.fetch;
    if (s.version.empty()) return fetch.set_status("Please enter the version number,\nyou want to see!");
    save_selection(s.channel, s.patch_variant, s.file_type, s.folder, context.data_folder);

    if (is_version_number(s.version)) {
        const auto* record = resolve_version_number(context, s);
        if (record == nullptr) return;
        const std::string text = "Version released on: " + record->date;
        fetch.console.line(text);
        return fetch.set_status(text);
    }

    require_whole_number(s.version);
    const std::string span = span_for(s.patch_variant, s.version);
    const auto product = addressing::product_lookup(s.channel, s.file_type);
    if (!product) return fetch.set_status(transfer::select_a_language);

    const std::string address = addressing::archive_address(fetch.hosts, *product, span);
    const std::string file_name = addressing::local_file_name(address);
    const std::string archive = addressing::local_path_of(platform::utf8_of(context.working_folder), address);
    std::error_code ignored;
    // A record that cannot be written is reported after the date, which it
    // must not hide.
    std::string record_problem;
    if (!std::filesystem::exists(platform::path_from_utf8(archive), ignored)) {
        // A folder of its own (the user's cache folder) is made at its first use.
        std::error_code made;
        std::filesystem::create_directories(context.working_folder, made);
        if (made)
            throw std::runtime_error("cannot make the folder " + storage::display_folder(context.working_folder) +
                                     " for the archive " + file_name + ": " + made.message());
        if (!fetch_into_working_folder(context, address, archive)) return;
        try {
            record_fetched(context.working_folder, file_name);
        } catch (const std::runtime_error& error) {
            record_problem = error.what();
        }
    }

    const auto date = recorded_date(platform::path_from_utf8(archive), addressing::version_member_name(product->name));
    const std::string text = "File created on: " + std::to_string(date.day) + "." + std::to_string(date.month) +
                             "." + std::to_string(date.year);
    fetch.console.line("\n" + text + "\n");
    fetch.set_status(text);
    if (!record_problem.empty()) throw std::runtime_error(record_problem);
}

}  // namespace kelvo::actions
