#include "app/command_line.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>

#include "addressing/addresses.hpp"
#include "addressing/choices.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"
#include "transfer/archive_fetchers.hpp"
#include "transfer/fetch.hpp"

namespace kelvo::app {

namespace {

struct Version {
    std::string vnummerx;
    std::string vnummer;
};

// The settings of one run; each starts unset and holds the last value given.
struct Settings {
    const addressing::Channel* channel = nullptr;
    std::optional<std::string> file_type;
    const addressing::PatchVariant* patch_variant = nullptr;
    std::optional<std::string> save_folder;
    std::optional<Version> version;
    transfer::ArchiveOptions archive;  // verify, jobs=, rate=
};

std::string to_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

std::string remove_all(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
    return text;
}

bool starts_with(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A bound of a range: a whole number within 64 bits.
struct RangeBound {
    enum class Kind { number, not_whole, beyond_64_bits } kind;
    std::int64_t value = 0;
};

RangeBound range_bound(const std::string& text) {
    if (!addressing::is_whole_number(text)) return {RangeBound::Kind::not_whole};
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) return {RangeBound::Kind::beyond_64_bits};
    if (error != std::errc() || end != text.data() + text.size()) return {RangeBound::Kind::not_whole};
    return {RangeBound::Kind::number, value};
}

// Applies a word that names a channel, file type or patch variant; false when it names none.
bool apply_setting_word(const std::string& word, Settings& settings) {
    if (const auto* channel = addressing::find_channel_word(word)) {
        settings.channel = channel;
        return true;
    }
    if (word == "verify") {
        settings.archive.verify = true;
        return true;
    }
    if (starts_with(word, "ft=")) {
        if (const auto* file_type = addressing::find_file_type(std::string_view(word).substr(3))) {
            settings.file_type = std::string(file_type->text);
            return true;
        }
    }
    if (starts_with(word, "pv=")) {
        if (const auto* variant = addressing::find_patch_variant_word(std::string_view(word).substr(3))) {
            settings.patch_variant = variant;
            return true;
        }
    }
    return false;
}

// "jobs=N": volumes over N connections at once, 1 to 16. The error names
// the word as typed.
int jobs_of(const std::string& word, const std::string& original) {
    const std::string text = word.substr(5);
    int jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > 16)
        throw CommandLineError("\"" + original + "\" is no number of connections; give a whole number from 1 to 16");
    return jobs;
}

// "rate=N", "rate=NK", "rate=NM": bytes a second, K and M counting 1024 and
// 1024 * 1024 of them; N may have a fraction (rate=1.5m).
std::uint64_t rate_of(const std::string& word, const std::string& original) {
    const auto refuse = [&original]() -> CommandLineError {
        return CommandLineError("\"" + original +
                                "\" is no rate; give bytes a second above 0, with K or M for KiB or MiB (like rate=500k)");
    };
    std::string text = word.substr(5);
    double unit = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'm')) {
        unit = text.back() == 'k' ? 1024.0 : 1024.0 * 1024.0;
        text.pop_back();
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto point = text.find('.');
    const bool well_formed =
        !text.empty() && text.front() != '.' && text.back() != '.' &&
        std::all_of(text.begin(), text.end(), [&](char c) { return digit(c) || c == '.'; }) &&
        (point == std::string::npos || text.find('.', point + 1) == std::string::npos);
    if (!well_formed) throw refuse();
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) throw refuse();
    const double bytes = value * unit;
    // Below a byte a second nothing would come; above 2^63 is no rate a line carries.
    if (!(bytes >= 1) || bytes >= 9.2e18) throw refuse();
    return static_cast<std::uint64_t>(bytes);
}

// "version=..." given while no pv= word came before it.
CommandLineError before_any_patch_variant(const std::string& word) {
    const std::string choices =
        addressing::joined(addressing::column(addressing::patch_variants, &addressing::PatchVariant::word), " or pv=");
    return CommandLineError("\"" + word + "\" comes before any pv= word; give pv=" + choices + " first");
}

// The fetch of one version with the settings read so far.
transfer::ArchiveOutcome call_member(const Settings& settings, const Version& version,
                                     const transfer::FetchContext& context) {
    transfer::FetchContext with_options = context;
    with_options.archive = settings.archive;
    const addressing::Channel& channel = *settings.channel;
    return transfer::archive_fetcher(channel, *settings.patch_variant)(
        *settings.save_folder, *settings.file_type, version.vnummerx, std::string(channel.command_line_text),
        version.vnummer, with_options);
}

int range_run(const std::string& word, const std::string& text, const Settings& settings,
              const transfer::FetchContext& context) {
    const auto first_dash = text.find('-');
    const auto second_dash = text.find('-', first_dash + 1);
    const std::string first = text.substr(0, first_dash);
    const std::string second = text.substr(first_dash + 1, second_dash == std::string::npos
                                                                 ? std::string::npos
                                                                 : second_dash - first_dash - 1);
    const RangeBound a = range_bound(first);
    const RangeBound b = range_bound(second);
    using Kind = RangeBound::Kind;
    if (a.kind == Kind::not_whole || b.kind == Kind::not_whole)
        throw CommandLineError("the range in \"" + word + "\" needs two whole numbers, like version=330-340");
    if (a.kind == Kind::beyond_64_bits || b.kind == Kind::beyond_64_bits)
        throw CommandLineError("the range in \"" + word + "\" has a number beyond 64 bits; the numbers lie within " +
                               std::to_string(INT64_MIN) + " and " + std::to_string(INT64_MAX));
    if (a.value > b.value)
        throw CommandLineError("the range in \"" + word + "\" ends before it starts; give the smaller number first");
    if (!settings.patch_variant) throw before_any_patch_variant(word);
    transfer::ArchiveOutcome worst = transfer::ArchiveOutcome::complete;
    for (std::int64_t y = a.value;; ++y) {
        if (!settings.channel || !settings.save_folder || !settings.file_type)
            throw CommandLineError("a range needs the channel, ft= and save= before its version= word");
        // A Ctrl+C that came between two versions, or a second one, ends the range here.
        platform::throw_if_run_ends();
        if (context.engine.stop_requested()) throw platform::UserInterrupt{};
        const std::string id = std::to_string(y);
        const Version version{settings.patch_variant->zero_to_y ? id : std::to_string(y - 1) + "to" + id, id};
        worst = more_serious(worst, call_member(settings, version, context));
        platform::throw_if_run_ends();
        if (y == b.value) break;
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

// "no channel, ft= and version= given", for a run that cannot start.
std::string missing(const Settings& settings) {
    std::vector<std::string> names;
    if (!settings.channel) {
        // The public channels' words, the test environments left to the usage text.
        const auto words = addressing::column(addressing::channels, &addressing::Channel::word,
                                              [](const addressing::Channel& c) { return !c.is_test_environment(); });
        names.push_back("channel (" + addressing::joined(words, ", ") + ", ...)");
    }
    if (!settings.file_type) names.emplace_back("ft=");
    if (!settings.patch_variant) names.emplace_back("pv=");
    if (!settings.save_folder) names.emplace_back("save=");
    if (!settings.version) names.emplace_back("version=");
    std::string text = "no ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text + " given";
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
    const std::string program = std::filesystem::path(program_path).filename().string();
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

std::string version_line() { return std::string("kelvo-patch ") + KELVO_VERSION; }

bool asks_for_version(const std::vector<std::string>& words) {
    // Only the word alone: anywhere else it is a word like any other, ignored.
    return words.size() == 2 && words[1] == version_word;
}

int command_line_mode(const std::vector<std::string>& words, const transfer::FetchContext& context) {
    Settings settings;
    for (const std::string& original : words) {
        const std::string word = to_lower(original);
        if (apply_setting_word(word, settings)) continue;
        if (starts_with(word, "jobs=")) {
            settings.archive.jobs = jobs_of(word, original);
        } else if (starts_with(word, "rate=")) {
            settings.archive.rate = rate_of(word, original);
        } else if (starts_with(word, "save=")) {
            // The path keeps the case it was typed in; an empty one is no save folder
            // (it would name the root of the file system).
            if (original.size() > 5) settings.save_folder = original.substr(5);
            else settings.save_folder.reset();
        } else if (starts_with(word, "version=")) {
            const std::string text = remove_all(word, "version=");
            if (text.find('-') != std::string::npos) return range_run(original, text, settings, context);
            if (!settings.patch_variant)
                throw before_any_patch_variant(original);
            if (!settings.patch_variant->zero_to_y) {
                const auto span = addressing::xtoy_span(text);
                if (!span)
                    throw CommandLineError("\"" + text + "\" is no whole number; with pv=xtoy the version is a version ID");
                settings.version = Version{*span, text};
            } else {
                settings.version = Version{text, text};
            }
        }
    }

    const bool complete =
        settings.channel && settings.patch_variant && settings.file_type && settings.save_folder && settings.version;
    // Some settings given but not all: say which are missing.
    const bool any_setting =
        settings.channel || settings.patch_variant || settings.file_type || settings.save_folder || settings.version ||
        settings.archive.verify || settings.archive.jobs != 1 || settings.archive.rate != 0;
    int status = 0;
    if (!complete && any_setting) {
        std::fprintf(stderr, "kelvo-patch: nothing downloaded: %s\n", missing(settings).c_str());
        status = command_line_error_status;
    }
    if (complete) {
        try {
            transfer::ArchiveOutcome outcome = call_member(settings, *settings.version, context);
            if (!transfer::finish_commits(context))
                outcome = more_serious(outcome, transfer::ArchiveOutcome::failed);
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
    }
    context.console.line(usage_text(words.empty() ? std::string("kelvo-patch") : words.front()));
    platform::throw_if_run_ends();
    return status;
}

}  // namespace kelvo::app
