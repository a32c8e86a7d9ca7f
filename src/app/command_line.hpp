// The batch downloader: runs the plan its command line was read into
// (command_line_plan), fetching the patch archive of one version ID or of
// each version ID of a range.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_line_plan.hpp"
#include "transfer/archive_fetchers.hpp"
#include "transfer/engine.hpp"
#include "transfer/failure_note.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::app {

// The usage text for a program path (its base name is shown).
std::string usage_text(const std::string& program_path);

// The one word that asks for the help text, as the whole command line.
inline constexpr const char* help_word = "--help";
// The usage text, then a block of what it leaves out: the words beyond it
// (each row of command_line_words with a help line), the host variables
// (host_variables) and where the manual is.
std::string help_text(const std::string& program_path);
// Whether the words (program path first) are the help word alone; the
// start answers it after its cleanup, before any setting is read.
bool asks_for_help(const std::vector<std::string>& words);

// The one word that asks for the version line, as the whole command line.
inline constexpr const char* version_word = "--version";
// "kelvo-patch {version}", the version being the project's.
std::string version_line();
// Whether the words (program path first) are the version word alone; the
// start answers it before it reads any setting, so it works whatever the
// environment holds.
bool asks_for_version(const std::vector<std::string>& words);

// The exit statuses of the batch downloader.
//
//     0    every archive asked for is complete (fetched now or already
//          there), or only the usage text or the version was asked for
//     1    the command line cannot be carried out: a setting is missing or
//          wrong (also "Please select a language!"), a range is malformed;
//          and any unexpected error
//     2    a version was not found on the server
//     3    no connection to the server
//     4    a download failed
//     130  interrupted by the user: a transfer stopped with Ctrl+C, or the
//          run ended by a second Ctrl+C
//     129  ended by SIGHUP (the terminal was closed), 143 by SIGTERM
//     141  standard output could no longer be written (a closed pipe)
//
// A range that meets several outcomes ends with the most serious one, in
// the order of the table below (least serious first). The last three rows
// above end the run at once.
struct ExitStatusRow {
    transfer::ArchiveOutcome outcome;
    int status;
};
inline constexpr std::array<ExitStatusRow, 6> exit_statuses = {{
    {transfer::ArchiveOutcome::complete, 0},
    {transfer::ArchiveOutcome::refused, 1},
    {transfer::ArchiveOutcome::not_found, 2},
    {transfer::ArchiveOutcome::no_connection, 3},
    {transfer::ArchiveOutcome::failed, 4},
    {transfer::ArchiveOutcome::stopped, 130},
}};
inline constexpr int command_line_error_status = 1;

// A run that ends with a status other than 0 says why in one last line on
// the error stream, "kelvo-patch: error: {what}: {where} ({cause})", from
// what the fetchers told as it arose (transfer::FailureNote): of the most
// serious outcome, the first told. The standard output is the same with it
// or without it. A run that has reported its end already (an error that
// ended it, a signal, a second Ctrl+C) adds no line.
//
// One row a kind of failure, with the outcome it makes, the words of its
// line and the cause it gives when none was told. The first row of each
// outcome stands for a status that ends a run with nothing told of it.
struct FailureWording {
    transfer::FailureKind kind;
    transfer::ArchiveOutcome outcome;
    std::string_view what;
    std::string_view cause;
};
inline constexpr std::array<FailureWording, 7> failure_wordings = {{
    {transfer::FailureKind::refused, transfer::ArchiveOutcome::refused, "nothing to download",
     "the settings name no archive"},
    {transfer::FailureKind::not_found, transfer::ArchiveOutcome::not_found, "version not found",
     "the server does not have it"},
    {transfer::FailureKind::no_connection, transfer::ArchiveOutcome::no_connection, "no connection",
     "the server could not be reached"},
    {transfer::FailureKind::failed, transfer::ArchiveOutcome::failed, "download failed", "see the console"},
    {transfer::FailureKind::cannot_write, transfer::ArchiveOutcome::failed, "cannot write",
     "a file could not be stored"},
    {transfer::FailureKind::damaged, transfer::ArchiveOutcome::failed, "archive damaged", "see the console"},
    {transfer::FailureKind::stopped, transfer::ArchiveOutcome::stopped, "stopped", "Ctrl+C"},
}};

const FailureWording& wording_of(transfer::FailureKind kind);

// The line's text after "kelvo-patch: error: ". For the kinds whose place is
// an address (not found, no connection) it is named with its host:
// "{host}, {address}"; an empty place is the save folder, as an absolute path.
std::string failure_line(const transfer::FailureNote& note, const std::string& save_folder);

// The row of an outcome in exit_statuses; its index is its seriousness.
std::size_t seriousness(transfer::ArchiveOutcome outcome);
// The more serious of two outcomes.
transfer::ArchiveOutcome more_serious(transfer::ArchiveOutcome a, transfer::ArchiveOutcome b);
int exit_status_of(transfer::ArchiveOutcome outcome);

// Runs a plan over an engine of its own (made with those options) and returns the exit status of
// the table above. A single run prints the usage text after its fetch,
// whatever its outcome; a range run fetches each version in turn and ends
// with "\n\nAll downloads finished!". Throws platform::UserInterrupt (130)
// or platform::RunEnd (its status) for the ends that stop a range at once.
int run_plan(const Plan& plan, const transfer::Console& console, const transfer::EngineOptions& engine = {});

// Prints the usage text, after "nothing downloaded: {missing}" on the error
// stream when settings are missing; returns 0, or 1 for missing settings.
int show_usage(const UsageOnly& usage, const transfer::Console& console);

// The mode over the words (program path first): reads the hosts from the
// environment (a value that cannot be used throws std::invalid_argument),
// then the words, then runs what they ask for. Returns the exit status;
// throws CommandLineError (status 1) for a command line that cannot be
// carried out, and what run_plan throws.
int command_line_mode(const std::vector<std::string>& words, const transfer::Console& console,
                      const transfer::EngineOptions& engine = {});

}  // namespace kelvo::app
