// The parse of the command line on its own: words in, a plan, usage only or
// an error out, with no binary, server or disk. The tests beside it
// (command_line_test and the others) run the same words through the binary.
#include <gtest/gtest.h>

#include <sstream>

#include "app/command_line_plan.hpp"

namespace kelvo::testing {
namespace {

using app::ParsedCommandLine;

// Nothing connects to these. The two differ so that a parse that mixed them up would be noticed.
const addressing::Hosts hosts{"127.0.0.1:1", "127.0.0.1:2"};

// The program path first, then the words separated by blanks.
std::vector<std::string> words_of(const std::string& line) {
    // The parser takes the first element as the program path, so even an empty line yields one
    // element.
    std::vector<std::string> words{"/usr/bin/kelvo-patch"};
    std::istringstream in(line);
    // Reading with >> splits at any run of blanks and gives no empty word. A word with a blank
    // inside cannot be written in these tables.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

// Puts a plan into one line so that a case can state the whole outcome as a string; a setting that
// changes unasked shows up as a difference. It reads the channel, file type, patch variant and
// save folder without a check, so it relies on a plan having all four.
std::string text_of(const app::Plan& plan) {
    const app::Settings& s = plan.settings;
    std::string text = std::string(s.channel->word) + " ft=" + *s.file_type + " pv=" +
                       std::string(s.patch_variant->word) + " save=" + *s.save_folder;
    // The range's own zero_to_y is printed beside the pv= of the settings, so a range that
    // disagrees with the settings would show.
    if (const auto* range = std::get_if<app::VersionRange>(&plan.versions)) {
        text += " range=" + std::to_string(range->first) + "-" + std::to_string(range->last) +
                (range->zero_to_y ? " of 0toy" : " of xtoy");
    } else {
        // Span and id are both printed because they differ for a step: 230 with pv=xtoy gives
        // "229to230/230", while a full patch gives the same text twice.
        const auto& version = std::get<app::Version>(plan.versions);
        text += " version=" + version.span + "/" + version.id;
    }
    // The number of connections is printed for a parallel walk alone; in order it has no part in
    // the outcome.
    text += plan.walk.volumes == app::Walk::Volumes::parallel
                ? " parallel=" + std::to_string(plan.walk.connections)
                : " in_order";
    if (plan.walk.check_beside) text += " check_beside";
    // A rate of 0 stands for no rate= word and is left out of the text. The word rate=0 itself is
    // refused, so the two cannot be confused.
    if (s.rate != 0) text += " rate=" + std::to_string(s.rate);
    return text;
}

// "plan: ...", "usage", "usage: no ... given" or "error: ...".
std::string text_of(const ParsedCommandLine& parsed) {
    // The plan's own overload is chosen here as the exact match. A ParsedCommandLine could also be
    // made from a plan, but that needs a conversion and ranks lower.
    if (const auto* plan = std::get_if<app::Plan>(&parsed)) return "plan: " + text_of(*plan);
    if (const auto* usage = std::get_if<app::UsageOnly>(&parsed))
        return usage->missing ? "usage: " + *usage->missing : "usage";
    // The third of the outcomes. std::get throws if the result holds something else, which fails
    // the test instead of printing a wrong text.
    return std::string("error: ") + std::get<app::CommandLineError>(parsed).what();
}

// One command line and its outcome, written in the form that text_of gives.
struct ParseCase {
    const char* name;
    std::string words;
    std::string outcome;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

// One fixture for the five tables below; their prefixes Single, Walk, Range, Usage and Errors keep
// the test names apart.
class ParseCommandLine : public ::testing::TestWithParam<ParseCase> {};

// The whole text is compared, so a setting that should not be there, such as a stray " rate=",
// fails a case as much as a missing one.
TEST_P(ParseCommandLine, GivesThePlanTheUsageOrTheError) {
    EXPECT_EQ(text_of(app::parse_command_line(words_of(GetParam().words), hosts)), GetParam().outcome);
}

// The words for a missing channel, which has no "name=" form to be called by. The usage rows share
// them.
const std::string no_channel = "channel (live, pts, movies, ...)";

// A single version is made as its word is read, with the pv= known by then. A step counts down by
// one for its first number but keeps the typed text for the second: 0230 becomes 229to0230 with
// the id 0230. A full patch takes the text as it is, so 7.0.2 is accepted with pv=0toy.
INSTANTIATE_TEST_SUITE_P(
    Single, ParseCommandLine,
    ::testing::Values(
        ParseCase{"xtoy", "live ft=main pv=xtoy save=/s version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 in_order"},
        ParseCase{"zero_to_y_keeps_the_text", "pts ft=client pv=0toy save=/s version=7.0.2",
                  "plan: pts ft=client pv=0toy save=/s version=7.0.2/7.0.2 in_order"},
        // Any case for the words; the save folder keeps its own, "save=" in it included.
        ParseCase{"any_case", "LIVE FT=DE_DE PV=XTOY SAVE=/Save=Files VERSION=0230",
                  "plan: live ft=de_de pv=xtoy save=/Save=Files version=229to0230/0230 in_order"},
        ParseCase{"settings_after_the_version", "pv=xtoy version=230 live ft=main save=/s",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 in_order"},
        ParseCase{"later_words_replace", "pts live ft=client ft=main pv=xtoy save=/a save=/s version=5 version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 in_order"},
        // A later pv= changes the fetcher, not the version already made.
        ParseCase{"pv_after_the_version", "live ft=main pv=xtoy version=5 pv=0toy save=/s",
                  "plan: live ft=main pv=0toy save=/s version=4to5/5 in_order"},
        // Every "version=" in the word goes, as every "save=" stays.
        ParseCase{"version_word_twice_in_one", "live ft=main pv=0toy save=/s version=2version=30",
                  "plan: live ft=main pv=0toy save=/s version=230/230 in_order"},
        // Values the rows know nothing of leave the setting as it was.
        ParseCase{"unknown_values_ignored", "live ft=main ft=xx_xx pv=xtoy pv=1toy save=/s hello version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 in_order"}),
    [](const auto& info) { return std::string(info.param.name); });

// One connection means in order, and the last jobs= word counts, so jobs=4 jobs=1 is in order.
// Rates come out in bytes: 500K is 500 * 1024 = 512000, and 1.5m is 1.5 * 1048576 = 1572864, with
// the suffix in either case.
INSTANTIATE_TEST_SUITE_P(
    Walk, ParseCommandLine,
    ::testing::Values(
        ParseCase{"jobs_above_one_is_parallel", "live ft=main pv=xtoy save=/s jobs=4 version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 parallel=4"},
        ParseCase{"jobs_sixteen", "live ft=main pv=xtoy save=/s JOBS=16 version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 parallel=16"},
        ParseCase{"jobs_one_is_in_order", "live ft=main pv=xtoy save=/s jobs=4 jobs=1 version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 in_order"},
        ParseCase{"verify_checks_beside", "live ft=main pv=xtoy save=/s VERIFY jobs=2 version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 parallel=2 check_beside"},
        ParseCase{"rate_in_bytes", "live ft=main pv=xtoy save=/s rate=1 version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 in_order rate=1"},
        ParseCase{"rate_in_kib", "live ft=main pv=xtoy save=/s RATE=500K version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 in_order rate=512000"},
        ParseCase{"rate_with_a_fraction", "live ft=main pv=xtoy save=/s rate=1.5m version=230",
                  "plan: live ft=main pv=xtoy save=/s version=229to230/230 in_order rate=1572864"}),
    [](const auto& info) { return std::string(info.param.name); });

// Unlike a single version, a range is kept as numbers: "0230-+0231" loses its zero and its sign
// and becomes 230-231. Both ends belong to it, so 5-5 is a range of one version. Reading stops at
// the range's word, which is why the settings it needs stand before it in these rows.
INSTANTIATE_TEST_SUITE_P(
    Range, ParseCommandLine,
    ::testing::Values(
        ParseCase{"usage_example", "live ft=main pv=xtoy save=/s version=230-233",
                  "plan: live ft=main pv=xtoy save=/s range=230-233 of xtoy in_order"},
        ParseCase{"third_piece_ignored", "live ft=main pv=xtoy save=/s version=230-233-240",
                  "plan: live ft=main pv=xtoy save=/s range=230-233 of xtoy in_order"},
        ParseCase{"leading_zeros_and_sign", "live ft=main pv=0toy save=/s version=0230-+0231",
                  "plan: live ft=main pv=0toy save=/s range=230-231 of 0toy in_order"},
        ParseCase{"one_number", "live ft=main pv=xtoy save=/s version=5-5",
                  "plan: live ft=main pv=xtoy save=/s range=5-5 of xtoy in_order"},
        ParseCase{"up_to_the_last_64_bit_number", "live ft=main pv=xtoy save=/s version=0-9223372036854775807",
                  "plan: live ft=main pv=xtoy save=/s range=0-9223372036854775807 of xtoy in_order"},
        // The words after the range are never read: not their settings, not their errors.
        ParseCase{"words_after_the_range_unread",
                  "live ft=main pv=xtoy save=/s jobs=3 version=231-232 ft=client pv=0toy jobs=0 rate=x version=abc",
                  "plan: live ft=main pv=xtoy save=/s range=231-232 of xtoy parallel=3"},
        ParseCase{"words_before_the_range_count", "verify live rate=2k ft=main pv=xtoy save=/s version=1-2",
                  "plan: live ft=main pv=xtoy save=/s range=1-2 of xtoy in_order check_beside rate=2048"},
        // A single version before the range is replaced by it.
        ParseCase{"single_version_then_range", "live ft=main pv=xtoy save=/s version=7 version=1-2",
                  "plan: live ft=main pv=xtoy save=/s range=1-2 of xtoy in_order"}),
    [](const auto& info) { return std::string(info.param.name); });

// What is missing is told in a fixed order, whatever the order of the words: channel, ft=, pv=,
// save=, version=. Commas join the names, with "and" before the last. Plain usage without such a
// list is for a line that asked for nothing; jobs=4 or verify counts as asking. An empty save=
// takes back the folder given before it.
INSTANTIATE_TEST_SUITE_P(
    Usage, ParseCommandLine,
    ::testing::Values(
        ParseCase{"no_words", "", "usage"},
        ParseCase{"unknown_words", "hello --help --version", "usage"},
        // jobs=1 is what no jobs= word gives: nothing was asked for.
        ParseCase{"jobs_one_alone", "jobs=1", "usage"},
        ParseCase{"verify_alone", "verify", "usage: no " + no_channel + ", ft=, pv=, save= and version= given"},
        ParseCase{"jobs_and_rate_alone", "jobs=4 rate=1M",
                  "usage: no " + no_channel + ", ft=, pv=, save= and version= given"},
        ParseCase{"no_save_folder", "live ft=main pv=xtoy version=230", "usage: no save= given"},
        ParseCase{"save_folder_emptied", "live ft=main pv=xtoy save=/s save= version=230", "usage: no save= given"},
        ParseCase{"no_file_type", "liveqatest pv=0toy save=/s version=12", "usage: no ft= given"},
        ParseCase{"no_channel", "ft=main pv=xtoy save=/s version=230", "usage: no " + no_channel + " given"},
        ParseCase{"no_patch_variant_nor_version", "live ft=main save=/s", "usage: no pv= and version= given"}),
    [](const auto& info) { return std::string(info.param.name); });

// Most messages quote the whole word as it was typed, "JOBS=17" or "Rate=0.5", though words are
// recognised in any case. A range is checked in steps: its numbers first, then whether a pv= came
// before it, then the other settings. "-5" is read as a range with an open start, not as a
// negative number, and 9223372036854775808 is one above the largest 64-bit number.
INSTANTIATE_TEST_SUITE_P(
    Errors, ParseCommandLine,
    ::testing::Values(
        ParseCase{"single_version_before_pv", "version=230 pv=xtoy live ft=main save=/s",
                  "error: \"version=230\" comes before any pv= word; give pv=xtoy or pv=0toy first"},
        ParseCase{"range_before_pv", "VERSION=230-231 live ft=main pv=xtoy save=/s",
                  "error: \"VERSION=230-231\" comes before any pv= word; give pv=xtoy or pv=0toy first"},
        ParseCase{"range_before_channel", "pv=xtoy version=230-231 live ft=main save=/s",
                  "error: a range needs the channel, ft= and save= before its version= word"},
        ParseCase{"range_with_empty_save_folder", "live ft=main pv=xtoy save= version=230-231",
                  "error: a range needs the channel, ft= and save= before its version= word"},
        // The range itself is checked before the settings it needs.
        ParseCase{"reverse_range_without_settings", "version=233-230",
                  "error: the range in \"version=233-230\" ends before it starts; give the smaller number first"},
        ParseCase{"range_open_end", "live ft=main pv=xtoy save=/s version=330-",
                  "error: the range in \"version=330-\" needs two whole numbers, like version=330-340"},
        ParseCase{"range_open_start", "version=-5",
                  "error: the range in \"version=-5\" needs two whole numbers, like version=330-340"},
        ParseCase{"range_beyond_64_bits", "live ft=main pv=xtoy save=/s version=1-9223372036854775808",
                  "error: the range in \"version=1-9223372036854775808\" has a number beyond 64 bits; the numbers "
                  "lie within -9223372036854775808 and 9223372036854775807"},
        ParseCase{"dotted_with_xtoy", "live ft=main pv=xtoy save=/s VERSION=7.0.2",
                  "error: \"7.0.2\" is no whole number; with pv=xtoy the version is a version ID"},
        // A later word cannot mend the version a word made: it is refused as it is read.
        ParseCase{"bad_version_then_a_good_one", "live ft=main pv=xtoy save=/s version=abc version=230",
                  "error: \"abc\" is no whole number; with pv=xtoy the version is a version ID"},
        ParseCase{"jobs_seventeen", "live ft=main pv=xtoy save=/s JOBS=17 version=230",
                  "error: \"JOBS=17\" is no number of connections; give a whole number from 1 to 16"},
        ParseCase{"jobs_sign", "jobs=+4", "error: \"jobs=+4\" is no number of connections; give a whole number "
                                          "from 1 to 16"},
        ParseCase{"jobs_empty", "jobs=", "error: \"jobs=\" is no number of connections; give a whole number "
                                         "from 1 to 16"},
        ParseCase{"rate_below_a_byte", "Rate=0.5",
                  "error: \"Rate=0.5\" is no rate; give bytes a second above 0, with K or M for KiB or MiB (like "
                  "rate=500k)"},
        ParseCase{"rate_other_suffix", "rate=10g",
                  "error: \"rate=10g\" is no rate; give bytes a second above 0, with K or M for KiB or MiB (like "
                  "rate=500k)"},
        ParseCase{"rate_beyond_64_bits", "rate=99999999999999999999m",
                  "error: \"rate=99999999999999999999m\" is no rate; give bytes a second above 0, with K or M for "
                  "KiB or MiB (like rate=500k)"},
        // The first word that cannot be carried out is the one told.
        ParseCase{"first_bad_word_told", "rate=0 jobs=0 version=1",
                  "error: \"rate=0\" is no rate; give bytes a second above 0, with K or M for KiB or MiB (like "
                  "rate=500k)"}),
    [](const auto& info) { return std::string(info.param.name); });

// The program path and the hosts are not part of what text_of prints, so the tables above would
// not notice if the parser lost them.
TEST(ParseCommandLinePlan, KeepsTheProgramPathAndTheHosts) {
    const ParsedCommandLine parsed =
        app::parse_command_line({"/opt/kelvo/kelvo-patch", "live", "ft=main", "pv=xtoy", "save=/s", "version=1-2"},
                                hosts);
    // The pointer leads into parsed, which has to live as long as it is used.
    const auto* plan = std::get_if<app::Plan>(&parsed);
    // Ends the test here if there is no plan, since the lines below follow the pointer. The
    // message shows what the parser gave instead.
    ASSERT_NE(plan, nullptr) << text_of(parsed);
    EXPECT_EQ(plan->program, "/opt/kelvo/kelvo-patch");
    EXPECT_EQ(plan->settings.hosts.patch, hosts.patch);
    EXPECT_EQ(plan->settings.hosts.manifest, hosts.manifest);

    // An unknown word alone gives the usage, and that outcome too must keep the program path.
    const ParsedCommandLine usage = app::parse_command_line({"/opt/kelvo/kelvo-patch", "--help"}, hosts);
    ASSERT_TRUE(std::holds_alternative<app::UsageOnly>(usage));
    EXPECT_EQ(std::get<app::UsageOnly>(usage).program, "/opt/kelvo/kelvo-patch");
}

// ---------------------------------------------------------------------------
// A range's versions, made one at a time.

struct RangeVersionCase {
    const char* name;
    bool zero_to_y;
    // The version's number. It is signed because a step from 0 begins at -1.
    std::int64_t y;
    // The span and id expected for it.
    app::Version version;
};

void PrintTo(const RangeVersionCase& c, std::ostream* os) { *os << c.name; }

// Tests version_of by itself, without parsing a range first.
class RangeVersion : public ::testing::TestWithParam<RangeVersionCase> {};

TEST_P(RangeVersion, IsTheStepOrTheFullPatchInPlainDecimal) {
    const RangeVersionCase& c = GetParam();
    // Runs from 0 to the largest number, so the y of each row below lies inside it, both ends
    // included.
    const app::VersionRange range{0, INT64_MAX, c.zero_to_y};
    const app::Version version = range.version_of(c.y);
    // Span and id are compared apart, so a failure shows which of the two is wrong.
    EXPECT_EQ(version.span, c.version.span);
    EXPECT_EQ(version.id, c.version.id);
}

// A step's span is y - 1 and y: 230 gives 229to230, and 0 gives -1to0 with its minus sign. The
// largest number is here because counting up to y + 1 anywhere on the way would overflow. A full
// patch has the plain number as both span and id.
INSTANTIATE_TEST_SUITE_P(
    Numbers, RangeVersion,
    ::testing::Values(RangeVersionCase{"step", false, 230, {"229to230", "230"}},
                      RangeVersionCase{"step_from_zero", false, 0, {"-1to0", "0"}},
                      RangeVersionCase{"step_to_the_last", false, INT64_MAX,
                                       {"9223372036854775806to9223372036854775807", "9223372036854775807"}},
                      RangeVersionCase{"full_patch", true, 230, {"230", "230"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The table of words.

TEST(CommandLineWords, EveryWordIsRecognisedByOneRowAtMost) {
    // Collects sample words from the tables themselves, so a channel or a row added later is
    // tested without a change here.
    std::vector<std::string> words;
    for (const auto& channel : addressing::channels) words.emplace_back(channel.word);
    for (const auto& row : app::command_line_words) {
        // This row stands for the channels, whose words were added just above from their own
        // table.
        if (row.recognition == app::Recognition::channel_word) continue;
        words.emplace_back(row.text);
        // A row that goes by the beginning must know its text with a value behind it as well as
        // bare, so both forms are tried.
        if (row.recognition == app::Recognition::beginning) words.push_back(std::string(row.text) + "1");
    }
    for (const auto& word : words) {
        int rows = 0;
        for (const auto& row : app::command_line_words) rows += app::recognises(row, word) ? 1 : 0;
        // Exactly one: with none the word would be ignored, and with two the order of the rows
        // would decide its meaning.
        EXPECT_EQ(rows, 1) << word;
    }
    // Near misses that no row may take: whole words with something behind them (live1, verify1), a
    // setting without its "=" (ft), a setting's text that is not at the beginning (xversion=1),
    // and the empty word.
    for (const char* word : {"hello", "--help", "live1", "verify1", "ft", "xversion=1", ""})
        EXPECT_EQ(app::row_of(word), nullptr) << word;
}

}  // namespace
}  // namespace kelvo::testing
