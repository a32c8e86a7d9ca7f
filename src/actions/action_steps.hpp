// Steps and messages that several of the window's actions share.
#pragma once

#include <string>
#include <string_view>

#include "actions/actions.hpp"
#include "addressing/catalogue.hpp"
#include "transfer/fetch.hpp"
#include "transfer/messages.hpp"

namespace kelvo::actions {

// A version text holding a "." anywhere is a version number, any other a version ID.
bool is_version_number(std::string_view version_text);

// The version-number path's first two steps: only Live takes a version
// number, and the catalogue must know it. Prints and sets the status line on
// refusal and returns nullptr then.
const addressing::CatalogueRecord* resolve_version_number(const ActionContext& context, const Selection& selection);

// The whole-number value of a version ID, checked: throws
// std::invalid_argument naming the text when it is no whole number.
void require_whole_number(std::string_view version_id);

// The span for the patch variant; for XtoY the version ID must be a whole
// number (std::invalid_argument otherwise).
std::string span_for(std::string_view patch_variant, std::string_view version_id);

// "File already exists!" on the status line, then on the console.
void report_file_exists(const transfer::FetchContext& context);

// The end of a single-file fetch that the action does not take itself:
// success prints the address and "Download finished!"; a lost connection,
// the server's not-found answer and any other failure get their messages.
// A user interrupt is the caller's and must not reach here.
void report_single_fetch(const transfer::FetchContext& context, const transfer::FetchResult& result,
                         const std::string& address);

}  // namespace kelvo::actions
