/*
 * Sorts version texts into numbers and IDs, checks them, and turns the end of a fetch into console
 * and status messages. A version number goes through the channel check and then the catalogue, and
 * a refusal is reported here before nullptr goes back. A version ID becomes a span, and a bad one
 * is thrown as an exception instead of printed. The functions keep no state between calls; their
 * messages go out through the fetch context they are given.
 */
#include "actions/action_steps.hpp"

#include <stdexcept>

#include "addressing/addresses.hpp"

namespace kelvo::actions {

bool is_version_number(std::string_view version_text) { return version_text.find('.') != std::string_view::npos; }

const addressing::CatalogueRecord* resolve_version_number(const ActionContext& context, const Selection& selection) {
    const auto& fetch = context.fetch;
    // The catalogue knows the Live products only.
    const addressing::Channel* channel = addressing::find_channel(selection.channel);
    // A channel name that is not known gets the same refusal as a known one that takes no version
    // numbers.
    if (channel == nullptr || !channel->rules().takes_version_numbers) {
        fetch.console.line("\nYou can only use version numbers for Live-versions! Please use version IDs instead.");
        fetch.set_status("Error! See console.");
        return nullptr;
    }
    const auto* record = addressing::find_by_version_number(context.catalogue, selection.version);
    // After the message the null record falls through to the return, so callers need only test for
    // nullptr and must not report again.
    if (record == nullptr) {
        fetch.console.line("\n" + std::string(transfer::version_not_found));
        fetch.set_status(transfer::version_not_found);
    }
    return record;
}

void require_whole_number(std::string_view version_id) {
    if (!addressing::is_whole_number(version_id))
        throw std::invalid_argument("the version ID \"" + std::string(version_id) + "\" is not a whole number");
}

std::string span_for(std::string_view patch_variant, std::string_view version_id) {
    // The zero-to-Y span is built without checking the ID here; a caller that wants the check for
    // both variants makes it first, as check_date does.
    if (addressing::is_zero_to_y(patch_variant)) return addressing::zerotoy_span(version_id);
    require_whole_number(version_id);
    // The result is dereferenced without a test, so the check above must stay ahead of it.
    return *addressing::xtoy_span(version_id);
}

void report_file_exists(const transfer::FetchContext& context) {
    context.set_status("File already exists!");
    context.console.line("\nFile already exists!\n");
}

void report_single_fetch(const transfer::FetchContext& context, const transfer::FetchResult& result,
                         const std::string& address) {
    using transfer::FetchOutcome;
    // The handled outcomes return from inside the switch. Only a user interrupt breaks out to the
    // throw below, which shows that a caller failed to take it first.
    switch (result.outcome) {
        case FetchOutcome::success:
            context.console.line(transfer::downloaded_line(address));
            context.set_status(transfer::download_finished);
            context.console.line(std::string(transfer::download_finished) + "\n");
            return;
        case FetchOutcome::connection_failure:
            context.console.line(transfer::no_connection_file_line);
            context.set_status(transfer::no_connection_status);
            return;
        case FetchOutcome::not_found:
            context.set_status(transfer::version_not_found);
            context.console.line("\n" + std::string(transfer::version_not_found) + "\n");
            return;
        case FetchOutcome::other_failure:
            transfer::report_download_failure(context, result.error_text);
            return;
        case FetchOutcome::user_interrupt:
            break;
    }
    throw std::logic_error("a user interrupt must be taken by the action");
}

}  // namespace kelvo::actions
