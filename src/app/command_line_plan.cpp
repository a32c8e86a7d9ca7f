/*
 * Turns the words of a command line into a plan, a usage answer or an error value. Each word is
 * lower-cased and matched against a table whose rows pair a way of recognising a word with a
 * function that records its effect. Those functions share one record of what has been read so far,
 * so order matters: a version word is interpreted with the patch variant read before it, and a
 * range also needs the channel, file type and save folder by then. Errors thrown while reading are
 * caught at the end of the loop and returned, and the final record decides between running and
 * showing usage.
 */
#include "app/command_line_plan.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

namespace kelvo::app {

namespace {

// Only ASCII letters change and each byte stays one byte, so an offset into the lowered word fits
// the typed word too, and the bytes of non-ASCII characters in a path are left alone.
std::string to_lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return text;
}

// The search restarts from the beginning after each erase, so an occurrence formed by joining the
// two sides is removed as well. The part must not be empty: it would be found forever and erase
// nothing.
std::string remove_all(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part)) text.erase(at, part.size());
    return text;
}

// substr clamps the length, so a text shorter than the prefix compares unequal instead of failing.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// A bound of a range: a whole number within 64 bits.
struct RangeBound {
    // The two failures are kept apart so that range_of can word them differently; value means
    // something only with number.
    enum class Kind { number, not_whole, beyond_64_bits } kind;
    std::int64_t value = 0;
};

RangeBound range_bound(const std::string& text) {
    if (!addressing::is_whole_number(text)) return {RangeBound::Kind::not_whole};
    // from_chars takes no leading plus sign, so it is stepped over here.
    const char* first = text.data() + (text.front() == '+' ? 1 : 0);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
    if (error == std::errc::result_out_of_range) return {RangeBound::Kind::beyond_64_bits};
    // Stopping before the end means trailing characters, which make the whole text unusable rather
    // than a shorter number.
    if (error != std::errc() || end != text.data() + text.size()) return {RangeBound::Kind::not_whole};
    return {RangeBound::Kind::number, value};
}

// "version=..." given while no pv= word came before it.
CommandLineError before_any_patch_variant(const std::string& word) {
    // The choices come from the patch variant table, so a new variant shows up in this message by
    // itself.
    const std::string choices =
        addressing::joined(addressing::column(addressing::patch_variants, &addressing::PatchVariant::word), " or pv=");
    return CommandLineError("\"" + word + "\" comes before any pv= word; give pv=" + choices + " first");
}

// A range's word: the range, checked with the settings read before it.
VersionRange range_of(const std::string& word, const std::string& text, const Settings& settings) {
    // The caller has already found a dash in the text. "330-340" splits into 330 and 340; what
    // follows a second dash is not read. Since dashes separate the bounds, neither bound can carry
    // a minus sign.
    const auto first_dash = text.find('-');
    const auto second_dash = text.find('-', first_dash + 1);
    const std::string first = text.substr(0, first_dash);
    const std::string second = text.substr(first_dash + 1, second_dash == std::string::npos
                                                                 ? std::string::npos
                                                                 : second_dash - first_dash - 1);
    const RangeBound a = range_bound(first);
    const RangeBound b = range_bound(second);
    using Kind = RangeBound::Kind;
    // Both bounds are checked for form before either is checked for size, so a range with one
    // malformed and one oversized number is reported as malformed.
    if (a.kind == Kind::not_whole || b.kind == Kind::not_whole)
        throw CommandLineError("the range in \"" + word + "\" needs two whole numbers, like version=330-340");
    if (a.kind == Kind::beyond_64_bits || b.kind == Kind::beyond_64_bits)
        throw CommandLineError("the range in \"" + word + "\" has a number beyond 64 bits; the numbers lie within " +
                               std::to_string(INT64_MIN) + " and " + std::to_string(INT64_MAX));
    // Equal bounds pass: 330-330 is a range of one version.
    if (a.value > b.value)
        throw CommandLineError("the range in \"" + word + "\" ends before it starts; give the smaller number first");
    // These checks must come here because reading stops at a range: a setting typed after it would
    // never be seen. outcome_of relies on them and builds a range plan without checking again.
    if (!settings.patch_variant) throw before_any_patch_variant(word);
    if (!settings.channel || !settings.save_folder || !settings.file_type)
        throw CommandLineError("a range needs the channel, ft= and save= before its version= word");
    return {a.value, b.value, settings.patch_variant->zero_to_y};
}

// The rows' effects, in the order of the table.

void set_channel(const Word& word, WordsRead& read) {
    // Not null here: the row was chosen because this same lookup succeeded.
    read.settings.channel = addressing::find_channel_word(word.lowered);
}

void set_verify(const Word&, WordsRead& read) { read.settings.verify = true; }

// The 3 skips "ft=". The table's own spelling is stored, not the typed one, and an unknown value
// keeps an earlier choice.
void set_file_type(const Word& word, WordsRead& read) {
    if (const auto* file_type = addressing::find_file_type(std::string_view(word.lowered).substr(3)))
        read.settings.file_type = std::string(file_type->text);
}

void set_patch_variant(const Word& word, WordsRead& read) {
    if (const auto* variant = addressing::find_patch_variant_word(std::string_view(word.lowered).substr(3)))
        read.settings.patch_variant = variant;
}

// "jobs=N": volumes over N connections at once, 1 to 16. The error names
// the word as typed.
void set_jobs(const Word& word, WordsRead& read) {
    const std::string text = word.lowered.substr(5);
    int jobs = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), jobs);
    // The end check refuses values such as "4x", which from_chars would otherwise read as 4.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || jobs < 1 || jobs > 16)
        throw CommandLineError("\"" + word.typed + "\" is no number of connections; give a whole number from 1 to 16");
    read.settings.jobs = jobs;
}

// "rate=N", "rate=NK", "rate=NM": bytes a second, K and M counting 1024 and
// 1024 * 1024 of them; N may have a fraction (rate=1.5m).
void set_rate(const Word& word, WordsRead& read) {
    const auto refuse = [&word]() -> CommandLineError {
        return CommandLineError("\"" + word.typed +
                                "\" is no rate; give bytes a second above 0, with K or M for KiB or MiB (like rate=500k)");
    };
    std::string text = word.lowered.substr(5);
    // Without a suffix the number is plain bytes. "1.5m" becomes 1.5 * 1048576 = 1572864 bytes a
    // second.
    double unit = 1;
    if (!text.empty() && (text.back() == 'k' || text.back() == 'm')) {
        unit = text.back() == 'k' ? 1024.0 : 1024.0 * 1024.0;
        text.pop_back();
    }
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto point = text.find('.');
    // Checked before the conversion because from_chars for a double also accepts signs, exponents,
    // "inf" and "nan". Only digits with at most one inner point get through, so ".5" and "5." are
    // refused.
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
    read.settings.rate = static_cast<std::uint64_t>(bytes);
}

// The path keeps the case it was typed in; an empty one is no save folder
// (it would name the root of the file system).
void set_save_folder(const Word& word, WordsRead& read) {
    // Taken from the typed word, not the lowered one. A bare "save=" also clears a folder given
    // earlier.
    if (word.typed.size() > 5) read.settings.save_folder = word.typed.substr(5);
    else read.settings.save_folder.reset();
}

// A single version, with the patch variant read so far; a range, which ends
// the reading.
void set_version(const Word& word, WordsRead& read) {
    const std::string text = remove_all(word.lowered, "version=");
    // The dash is looked for first, so a text with one is handled as a range whatever the patch
    // variant.
    if (text.find('-') != std::string::npos) {
        read.range = range_of(word.typed, text, read.settings);
        return;
    }
    if (!read.settings.patch_variant) throw before_any_patch_variant(word.typed);
    if (read.settings.patch_variant->zero_to_y) {
        // With this variant the text is taken as it stands, with no check that it is a number.
        read.version = Version{text, text};
        return;
    }
    const auto span = addressing::xtoy_span(text);
    if (!span) throw CommandLineError("\"" + text + "\" is no whole number; with pv=xtoy the version is a version ID");
    // The span is fixed now: a later pv= word changes the settings but not this version, while a
    // later version= word replaces it.
    read.version = Version{*span, text};
}

// The channel row's empty text is never compared, since its recognition asks the channel table
// instead; with beginning it would match every word.
constexpr std::array<WordRow, 8> rows = {{
    {"", Recognition::channel_word, set_channel},
    {"verify", Recognition::whole, set_verify,
     "Check every member of each archive once its volumes are all there"},
    {"ft=", Recognition::beginning, set_file_type},
    {"pv=", Recognition::beginning, set_patch_variant},
    {"jobs=", Recognition::beginning, set_jobs,
     "Fetch the volumes over this many connections at once, 1 to 16 (like jobs=4)"},
    {"rate=", Recognition::beginning, set_rate,
     "At most this many bytes a second over the whole run; K for KiB, M for MiB (like rate=500k)"},
    {"save=", Recognition::beginning, set_save_folder},
    {"version=", Recognition::beginning, set_version},
}};

// "no channel, ft= and version= given", for a run that cannot start.
std::string missing(const Settings& settings, bool has_version) {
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
    if (!has_version) names.emplace_back("version=");
    // Three missing names read "no ft=, pv= and version= given". outcome_of calls this only when
    // at least one of the five is missing, so the list is not empty.
    std::string text = "no ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
        text += names[i];
    }
    return text + " given";
}

ParsedCommandLine outcome_of(std::string program, const WordsRead& read) {
    const Settings& s = read.settings;
    // A range comes first: its settings were checked as its word was read.
    if (read.range) return Plan{std::move(program), s, *read.range, walk_of(s)};
    if (s.channel && s.patch_variant && s.file_type && s.save_folder && read.version)
        return Plan{std::move(program), s, *read.version, walk_of(s)};
    // Some settings given but not all: say which are missing.
    const bool any_setting = s.channel || s.patch_variant || s.file_type || s.save_folder || read.version ||
                             s.verify || s.jobs != 1 || s.rate != 0;
    if (!any_setting) return UsageOnly{std::move(program), std::nullopt};
    return UsageOnly{std::move(program), missing(s, read.version.has_value())};
}

}  // namespace

// The table itself is local to this file; it has static storage, so this view and the row pointers
// from row_of stay valid for the whole run.
const std::span<const WordRow> command_line_words{rows};

Version VersionRange::version_of(std::int64_t y) const {
    const std::string id = std::to_string(y);
    // For 330 the span is "329to330", or "330" when the versions start from zero.
    return {zero_to_y ? id : std::to_string(y - 1) + "to" + id, id};
}

bool recognises(const WordRow& row, std::string_view lowered) {
    switch (row.recognition) {
        case Recognition::channel_word: return addressing::find_channel_word(lowered) != nullptr;
        case Recognition::whole: return lowered == row.text;
        case Recognition::beginning: return starts_with(lowered, row.text);
    }
    return false;
}

const WordRow* row_of(std::string_view lowered) {
    for (const WordRow& row : command_line_words)
        if (recognises(row, lowered)) return &row;
    return nullptr;
}

Walk walk_of(const Settings& settings) {
    Walk walk;
    // One connection keeps the in-order default.
    if (settings.jobs > 1) {
        walk.volumes = Walk::Volumes::parallel;
        walk.connections = settings.jobs;
    }
    walk.check_beside = settings.verify;
    return walk;
}

ParsedCommandLine parse_command_line(const std::vector<std::string>& words, const addressing::Hosts& hosts) {
    WordsRead read;
    read.settings.hosts = hosts;
    try {
        for (const std::string& typed : words) {
            // Both spellings travel together: the rows match on the lowered one, while messages
            // and the save folder use the typed one.
            const Word word{typed, to_lower(typed)};
            if (const WordRow* row = row_of(word.lowered)) row->apply(word, read);
            if (read.range) break;  // the words after a range are never read
        }
    } catch (const CommandLineError& error) {
        return error;
    }
    return outcome_of(words.empty() ? std::string("kelvo-patch") : words.front(), read);
}

}  // namespace kelvo::app
