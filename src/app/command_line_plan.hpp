// The batch downloader's command line read into a plan before anything runs:
// the settings its words give, the versions to fetch and the walk. Pure: no
// I/O, no state. Every word the command line knows is one row of
// command_line_words, so a new word is one new row (and its lines in the
// README and the manual page).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "addressing/addresses.hpp"
#include "addressing/choices.hpp"

namespace kelvo::app {

// A command line that cannot be carried out; the message names the word.
struct CommandLineError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One version as the archive fetchers take it.
struct Version {
    std::string span;  // vnummerx: "{X}to{Y}" with pv=xtoy, the version text itself with pv=0toy
    std::string id;    // vnummer: the version text

    bool operator==(const Version&) const = default;
};

// The settings of one run; each starts unset and holds the last value given.
struct Settings {
    const addressing::Channel* channel = nullptr;
    std::optional<std::string> file_type;
    const addressing::PatchVariant* patch_variant = nullptr;
    std::optional<std::string> save_folder;  // as typed: the path keeps its case
    bool verify = false;                     // verify
    int jobs = 1;                            // jobs=: 1 to 16
    std::uint64_t rate = 0;                  // rate=: bytes a second; 0: no cap
    addressing::Hosts hosts;                 // from the environment, as the start read them
};

// The numbers first to last of a range, ascending. A range may reach across
// the whole of 64 bits, so its versions are made one at a time, never held
// as a list.
struct VersionRange {
    std::int64_t first = 0;
    std::int64_t last = 0;   // first <= last: a range is never empty
    bool zero_to_y = false;  // the form of its versions, from the pv= read before the range

    // The version of number y: "{y-1}to{y}" (or "{y}" with pv=0toy) and y,
    // in plain decimal.
    Version version_of(std::int64_t y) const;

    bool operator==(const VersionRange&) const = default;
};

// How the volumes of every archive of the run are fetched; chosen once, from
// the settings, when the words have been read.
struct Walk {
    enum class Volumes { in_order, parallel };
    Volumes volumes = Volumes::in_order;
    int connections = 1;         // parallel: this many at once (jobs= above 1)
    bool check_beside = false;   // the members checked while later volumes come (verify)

    bool operator==(const Walk&) const = default;
};

// What a command line asks for: every setting is set, and the versions are
// one version (a single run, which ends with the usage text) or a range (a
// range run; the words after its version= word were never read).
struct Plan {
    std::string program;  // the program path, for the usage text
    Settings settings;
    std::variant<Version, VersionRange> versions;
    Walk walk;
};

// A command line that asks for no download. missing, when some settings were
// given but not all: "no ft= and save= given"; nullopt when none was given,
// so that only the usage text was asked for.
struct UsageOnly {
    std::string program;
    std::optional<std::string> missing;
};

using ParsedCommandLine = std::variant<Plan, UsageOnly, CommandLineError>;

// ---------------------------------------------------------------------------
// The words.

// A word as typed, and lower-cased: case never matters to what a word is,
// only a save folder keeps the case it was typed in.
struct Word {
    std::string typed;
    std::string lowered;
};

// What the parse has read so far.
struct WordsRead {
    Settings settings;
    std::optional<Version> version;      // the last single version= word's
    std::optional<VersionRange> range;   // a range's version= word, which ends the reading
};

enum class Recognition {
    channel_word,  // the whole word is a channel's word (addressing::channels)
    whole,         // the whole word is the row's text
    beginning,     // the word begins with the row's text; its value follows
};

// One word: how it is recognised (in lower case), and what it sets. apply
// throws CommandLineError for a value the word cannot take; a value the
// row knows nothing of (ft=, pv=) leaves everything as it was.
struct WordRow {
    std::string_view text;  // as the manual names it: "verify", "ft=" ("" for the channel words)
    Recognition recognition;
    void (*apply)(const Word& word, WordsRead& read);
    // Its line in --help's block of the words beyond the usage text; empty
    // for the words the usage text itself explains.
    std::string_view help = {};
};

// In the order they are tested; no word is recognised by two rows.
extern const std::span<const WordRow> command_line_words;

bool recognises(const WordRow& row, std::string_view lowered);
// The row that recognises the word, nullptr for none (the word is ignored).
const WordRow* row_of(std::string_view lowered);

// Reads the words (program path first, read like any other word) in order,
// each by its row, up to the end or to a range's version= word, whichever
// comes first. hosts are the run's, as read from the environment. Each word
// is checked as it is read, a range's word with the settings read before
// it: the first word that cannot be carried out is the error. Without a
// range, the settings after the last word make a plan when they are
// complete, and usage only when they are not.
ParsedCommandLine parse_command_line(const std::vector<std::string>& words, const addressing::Hosts& hosts);

// The walk the settings ask for.
Walk walk_of(const Settings& settings);

}  // namespace kelvo::app
