#include "app/command_line.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "addressing/choices.hpp"
#include "addressing/url_text.hpp"
#include "app/command_line_plan.hpp"
#include "app/host_settings.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "platform/path_text.hpp"
#include "storage/display_path.hpp"
#include "transfer/archive_fetchers.hpp"
#include "transfer/engine.hpp"
#include "transfer/fetch.hpp"
#include "transfer/range_pool.hpp"

namespace kelvo::app {

namespace {

transfer::ArchiveOptions archive_options(const Plan& plan) {
    const bool parallel = plan.walk.volumes == Walk::Volumes::parallel;
    return {plan.walk.check_beside, parallel ? plan.walk.connections : 1, plan.settings.rate};
}

// The failures told during a run, down to the one its last line names: the
// first of the most serious. Told from any thread of the run.
struct RunFailures {
    std::mutex mutex;
    std::optional<transfer::FailureNote> kept;
};

void keep_failure(RunFailures& failures, const transfer::FailureNote& note) {
    const std::lock_guard lock(failures.mutex);
    const auto serious = [](const transfer::FailureNote& told) { return seriousness(wording_of(told.kind).outcome); };
    if (!failures.kept || serious(note) > serious(*failures.kept)) failures.kept = note;
}

// The note a status ends with: the one kept when it made that status, else
// the status's own row with its cause. None for status 0, and none for 1
// without a refusal: that run reported its error as it ended.
std::optional<transfer::FailureNote> closing_note(const RunFailures& failures, int status) {
    if (status == 0) return std::nullopt;
    if (failures.kept && exit_status_of(wording_of(failures.kept->kind).outcome) == status) return failures.kept;
    if (status == command_line_error_status) return std::nullopt;
    for (const FailureWording& row : failure_wordings)
        if (exit_status_of(row.outcome) == status) return transfer::FailureNote{row.kind, {}, std::string(row.cause)};
    return std::nullopt;
}

// The engine of a batch run and the context the fetchers reach it by,
// alive while `run` runs. One engine for the whole run, so its connections
// carry over from one version to the next.
int with_fetch_context(const Plan& plan, const transfer::Console& console, const transfer::EngineOptions& options,
                       RunFailures& failures, const std::function<int(const transfer::FetchContext&)>& run) {
    transfer::EngineOptions engine_options = options;
    engine_options.connections = archive_options(plan).jobs;
    transfer::Engine engine(engine_options);
    transfer::FetchContext context{console, {}, engine, plan.settings.hosts,
                                   [&engine](std::chrono::milliseconds pause) { engine.wait(pause); }};
    context.archive = archive_options(plan);
    context.failure = [&failures](const transfer::FailureNote& note) { keep_failure(failures, note); };
    return run(context);
}

// The fetch of one version with the plan's settings.
transfer::ArchiveOutcome fetch_version(const Settings& settings, const Version& version,
                                       const transfer::FetchContext& context) {
    const addressing::Channel& channel = *settings.channel;
    return transfer::archive_fetcher(channel, *settings.patch_variant)(
        *settings.save_folder, *settings.file_type, version.span, std::string(channel.command_line_text), version.id,
        context);
}

// The usage text, the last thing a run that is no range prints.
int end_with_usage(const std::string& program, const transfer::Console& console, int status) {
    console.line(usage_text(program));
    platform::throw_if_run_ends();
    return status;
}

int run_single(const Plan& plan, const Version& version, const transfer::FetchContext& context) {
    int status = 0;
    try {
        transfer::ArchiveOutcome outcome = fetch_version(plan.settings, version, context);
        if (!transfer::finish_commits(context)) outcome = more_serious(outcome, transfer::ArchiveOutcome::failed);
        status = exit_status_of(outcome);
    } catch (const platform::UserInterrupt&) {
        // Ctrl+C outside a transfer ends the single run with the usage text.
        status = exit_status_of(transfer::ArchiveOutcome::stopped);
    } catch (const std::exception& error) {
        // As does any other failure of the dispatch; it is told, not hidden.
        transfer::report_error(context.console, std::cerr, error.what());
        status = command_line_error_status;
    }
    // SIGTERM, SIGHUP or a closed console end the run without the usage text.
    platform::throw_if_run_ends();
    return end_with_usage(plan.program, context.console, status);
}

// The versions of a range over several connections at once: the next
// versions' archives start while earlier ones finish (transfer::range_pool).
transfer::ArchiveOutcome fetch_range_overlapped(const Plan& plan, const VersionRange& range,
                                                const transfer::FetchContext& context) {
    transfer::ArchiveOutcome worst = transfer::ArchiveOutcome::complete;
    platform::throw_if_run_ends();
    if (context.engine.stop_requested()) throw platform::UserInterrupt{};
    transfer::fetch_range_over_connections(
        context, {range.first, range.last},
        [&](std::int64_t y, const transfer::FetchContext& version) {
            return fetch_version(plan.settings, range.version_of(y), version);
        },
        [&worst](transfer::ArchiveOutcome outcome) { worst = more_serious(worst, outcome); });
    platform::throw_if_run_ends();
    return worst;
}

int run_range(const Plan& plan, const VersionRange& range, const transfer::FetchContext& context) {
    transfer::ArchiveOutcome worst = transfer::ArchiveOutcome::complete;
    if (context.archive.jobs > 1 && range.first != range.last) {
        worst = fetch_range_overlapped(plan, range, context);
    } else {
        for (std::int64_t y = range.first;; ++y) {
            // A Ctrl+C that came between two versions, or a second one, ends the range here.
            platform::throw_if_run_ends();
            if (context.engine.stop_requested()) throw platform::UserInterrupt{};
            worst = more_serious(worst, fetch_version(plan.settings, range.version_of(y), context));
            platform::throw_if_run_ends();
            if (y == range.last) break;
        }
    }
    if (!transfer::finish_commits(context)) worst = more_serious(worst, transfer::ArchiveOutcome::failed);
    context.console.line("\n\nAll downloads finished!");
    platform::throw_if_run_ends();
    return exit_status_of(worst);
}

// One column of a table of choices, "/" between the values.
template <typename Row, std::size_t N>
std::string slashed(const std::array<Row, N>& rows, std::string_view Row::*field) {
    return addressing::joined(addressing::column(rows, field), "/");
}

}  // namespace

std::size_t seriousness(transfer::ArchiveOutcome outcome) {
    for (std::size_t i = 0; i < exit_statuses.size(); ++i)
        if (exit_statuses[i].outcome == outcome) return i;
    return exit_statuses.size() - 1;  // unreachable: every outcome has its row
}

transfer::ArchiveOutcome more_serious(transfer::ArchiveOutcome a, transfer::ArchiveOutcome b) {
    return seriousness(b) > seriousness(a) ? b : a;
}

int exit_status_of(transfer::ArchiveOutcome outcome) { return exit_statuses[seriousness(outcome)].status; }

std::string usage_text(const std::string& program_path) {
    const std::string program = platform::program_name_of(program_path);
    return program + " [" + slashed(addressing::channels, &addressing::Channel::word) +
           "] [ft=] [pv=] [save=] [version=]\n"
           "\n"
           "KELVO Patch Downloader\n"
           "ft - " + slashed(addressing::file_types, &addressing::FileType::text) + "\n"
           "pv - " + slashed(addressing::patch_variants, &addressing::PatchVariant::text) + "\n"
           "save - Location to save (use / instead of \\)\n"
           "version - The version ID, you want to download; to download more than one, use "
           "startversion-endversion (like 330-340)\n"
           "\n"
           "Example: " + program + " live ft=main pv=xtoy save=d:/temp version=230-233";
}

std::string help_text(const std::string& program_path) {
    std::string names;
    std::string lines;
    for (const WordRow& row : command_line_words) {
        if (row.help.empty()) continue;
        names += (names.empty() ? "[" : " [") + std::string(row.text) + "]";
        std::string_view name = row.text;
        if (name.ends_with('=')) name.remove_suffix(1);
        lines += "\n" + std::string(name) + " - " + std::string(row.help);
    }
    std::string text =
        usage_text(program_path) + "\n\nMore words: " + names + lines + "\n\nHosts, from the environment:";
    for (const HostVariable& variable : host_variables)
        text += "\n" + std::string(variable.name) + " - " + std::string(variable.help);
    return text + "\n\nThe manual tells everything: man kelvo-patch (docs/kelvo-patch.1 in the source tree)";
}

bool asks_for_help(const std::vector<std::string>& words) { return words.size() == 2 && words[1] == help_word; }

std::string version_line() { return std::string("kelvo-patch ") + KELVO_VERSION; }

bool asks_for_version(const std::vector<std::string>& words) {
    // Only the word alone: anywhere else it is a word like any other, ignored.
    return words.size() == 2 && words[1] == version_word;
}

int run_plan(const Plan& plan, const transfer::Console& console, const transfer::EngineOptions& engine) {
    RunFailures failures;
    const auto run = [&plan](const transfer::FetchContext& context) {
        if (const auto* range = std::get_if<VersionRange>(&plan.versions)) return run_range(plan, *range, context);
        return run_single(plan, std::get<Version>(plan.versions), context);
    };
    const int status = with_fetch_context(plan, console, engine, failures, run);
    // After everything else the run prints.
    if (const auto note = closing_note(failures, status))
        transfer::report_error(console, std::cerr, failure_line(*note, *plan.settings.save_folder));
    return status;
}

const FailureWording& wording_of(transfer::FailureKind kind) {
    for (const FailureWording& row : failure_wordings)
        if (row.kind == kind) return row;
    return failure_wordings.back();  // unreachable: every kind has its row
}

std::string failure_line(const transfer::FailureNote& note, const std::string& save_folder) {
    const FailureWording& row = wording_of(note.kind);
    std::string where = note.where.empty() ? storage::display_folder(save_folder) : note.where;
    const bool at_address = note.kind == transfer::FailureKind::not_found ||
                            note.kind == transfer::FailureKind::no_connection;
    if (at_address && !note.where.empty()) {
        try {
            const addressing::AddressParts parts = addressing::address_parts(note.where);
            where = parts.host + (parts.port ? ":" + *parts.port : "") + ", " + note.where;
        } catch (const std::invalid_argument&) {
            // An address that does not read names its host itself.
        }
    }
    const std::string cause = note.cause.empty() ? std::string(row.cause) : note.cause;
    return std::string(row.what) + ": " + where + " (" + cause + ")";
}

int show_usage(const UsageOnly& usage, const transfer::Console& console) {
    int status = 0;
    if (usage.missing) {
        std::fprintf(stderr, "kelvo-patch: nothing downloaded: %s\n", usage.missing->c_str());
        status = command_line_error_status;
    }
    return end_with_usage(usage.program, console, status);
}

int command_line_mode(const std::vector<std::string>& words, const transfer::Console& console,
                      const transfer::EngineOptions& engine) {
    const ParsedCommandLine parsed = parse_command_line(words, hosts_from_environment());
    if (const auto* error = std::get_if<CommandLineError>(&parsed)) throw *error;
    if (const auto* usage = std::get_if<UsageOnly>(&parsed)) return show_usage(*usage, console);
    return run_plan(std::get<Plan>(parsed), console, engine);
}

}  // namespace kelvo::app
