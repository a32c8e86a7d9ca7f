// The batch downloader end to end: the kelvo-patch binary against a patch
// server on 127.0.0.1, judged by its console bytes (progress lines aside),
// exit status, the requests the server saw and the files on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "addressing/addresses.hpp"
#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using live_230::live_main;

// Words separated by blanks; "{save}" stands for the save folder.
std::vector<std::string> words_of(const std::string& line, const std::string& save) {
    // Words are split before the save folder is put in, so a folder path that holds blanks still
    // arrives as one argument.
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) {
        // Only the first "{save}" in a word is replaced, and the 6 is the length of that marker.
        // "save={save}" becomes "save=" followed by the folder, while a word without the marker
        // passes through unchanged.
        const auto at = word.find("{save}");
        if (at != std::string::npos) word.replace(at, 6, save);
        words.push_back(word);
    }
    return words;
}

// An error report: one readable line on the error stream.
void expect_one_line_report(const std::string& err) {
    // This has to be an ASSERT, because back() on an empty string is undefined. It leaves only
    // this helper: the calling test carries on with its own checks.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), '\n') << err;
    // Together with the check that the text ends in a newline, a count of one means that nothing
    // comes before or after the single report line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    // The GNU C++ runtime prints "terminate called" when an exception escapes. Such an end also
    // writes to the error stream, and must not pass for a report made by the program.
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
}

// ---------------------------------------------------------------------------
// Which fetcher a command line reaches: the start message and the one request
// for a ".zip" that the server does not have.

struct DispatchCase {
    // Becomes the last part of the test's name through the generator lambda, so it must be unique
    // within the suite and use only letters, digits and underscores.
    const char* name;
    std::string words;
    std::string start_message;
    std::string requested;
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of the type. Without it, a failing case would be shown as a dump of the object's bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.name; }

class CommandLineDispatch : public PatchFolderTestWithParam<DispatchCase> {};

// Nothing is put on the server here, so the first request is answered 404 and the run stops there.
// That is enough to show which address the words led to, without any archive.
TEST_P(CommandLineDispatch, StartsTheRightFetcherWithTheRightSpan) {
    const DispatchCase& c = GetParam();

    const RunResult run = run_cli(server.host(), words_of(c.words, save.str()));

    EXPECT_EQ(run.exit_status, 2) << run.err;  // version not found
    // The run's last line names the host and the address asked for.
    EXPECT_EQ(run.err, "kelvo-patch: error: version not found: " + server.host() + ", http://" + server.host() +
                           c.requested + " (the server answered HTTP 404 Not Found)\n");
    // A single run ends with the usage text even after a fetch was tried, so the expected console
    // is the start message, the not-found text and then the usage.
    EXPECT_EQ(without_progress(run.out), start_text(c.start_message) + not_found_text + expected_usage);
    // Comparing the whole list also shows that a 404 is neither tried again nor followed by
    // requests for further volumes.
    EXPECT_EQ(server.requests(), std::vector<std::string>{c.requested});
    // A version that was not found must leave nothing behind in the save folder, not even an empty
    // file.
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

// With pv=xtoy the span starts one below the version, so version=230 asks for 229to230; with
// pv=0toy it starts at 0 and asks for 0to230. The lower end is worked out as a number while the
// upper end stays as typed, hence 229to0230 for 0230 and -1to0 for 0. In pv_switch_after_version,
// version=5 is read under xtoy and fixes the "4to5" in the message, and the later pv=0toy then
// fetches 0to5.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineDispatch,
    ::testing::Values(
        DispatchCase{"live_xtoy", "live ft=main pv=xtoy save={save} version=230",
                     "Download of live main version 229to230 started! (230)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_229to230/assets_kelvo_main_229to230.zip"},
        DispatchCase{"any_case", "LIVE FT=MAIN PV=XTOY SAVE={save} VERSION=230",
                     "Download of live main version 229to230 started! (230)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_229to230/assets_kelvo_main_229to230.zip"},
        DispatchCase{"settings_after_single_version", "pv=xtoy version=230 live ft=main save={save}",
                     "Download of live main version 229to230 started! (230)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_229to230/assets_kelvo_main_229to230.zip"},
        DispatchCase{"later_version_replaces", "live ft=main pv=xtoy save={save} version=5 version=230",
                     "Download of live main version 229to230 started! (230)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_229to230/assets_kelvo_main_229to230.zip"},
        DispatchCase{"live_0toy_client", "live ft=client pv=0toy save={save} version=230",
                     "Download of live client version 0to230 started! (230)",
                     "/patch/kelvo/retailclient_kelvo/retailclient_kelvo_0to230/retailclient_kelvo_0to230.zip"},
        DispatchCase{"pts_xtoy", "pts ft=de_de pv=xtoy save={save} version=12",
                     "Download of PTS de_de version 11to12 started! (12)",
                     "/patch/assets_kelvo_test_de_de/assets_kelvo_test_de_de_11to12/"
                     "assets_kelvo_test_de_de_11to12.zip"},
        DispatchCase{"pts_0toy_client", "pts ft=client pv=0toy save={save} version=12",
                     "Download of PTS client version 0to12 started!",
                     "/patch/publictest/retailclient_publictest/retailclient_publictest_0to12/"
                     "retailclient_publictest_0to12.zip"},
        DispatchCase{"movies_xtoy", "movies ft=fr_fr pv=xtoy save={save} version=5",
                     "Download of movies fr_fr version 4to5 started!",
                     "/patch/movies_fr_fr/movies_fr_fr_4to5/movies_fr_fr_4to5.zip"},
        DispatchCase{"movies_0toy", "movies ft=en_us pv=0toy save={save} version=5",
                     "Download of movies en_us version 0to5 started!",
                     "/patch/movies_en_us/movies_en_us_0to5/movies_en_us_0to5.zip"},
        DispatchCase{"test_environment_xtoy", "liveqatest ft=main pv=xtoy save={save} version=12",
                     "Download of liveqatest version 11to12 started! (12)",
                     "/patch/liveqatest/retailclient_liveqatest/retailclient_liveqatest_11to12/"
                     "retailclient_liveqatest_11to12.zip"},
        DispatchCase{"test_environment_0toy", "betatest ft=de_de pv=0toy save={save} version=12",
                     "Download of betatest de_de version 0to12 started! (12)",
                     "/patch/betatest/retailclient_betatest/retailclient_betatest_0to12/"
                     "retailclient_betatest_0to12.zip"},
        DispatchCase{"cstraining", "cstraining ft=client pv=xtoy save={save} version=7",
                     "Download of cstraining version 6to7 started! (7)",
                     "/patch/cstraining/retailclient_cstraining/retailclient_cstraining_6to7/"
                     "retailclient_cstraining_6to7.zip"},
        DispatchCase{"liveeptest", "liveeptest ft=fr_fr pv=0toy save={save} version=7",
                     "Download of liveeptest fr_fr version 0to7 started! (7)",
                     "/patch/liveeptest/retailclient_liveeptest/retailclient_liveeptest_0to7/"
                     "retailclient_liveeptest_0to7.zip"},
        // A single version text is used unchanged.
        DispatchCase{"leading_zero_kept", "live ft=main pv=xtoy save={save} version=0230",
                     "Download of live main version 229to0230 started! (0230)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_229to0230/assets_kelvo_main_229to0230.zip"},
        DispatchCase{"version_1", "live ft=main pv=xtoy save={save} version=1",
                     "Download of live main version 0to1 started! (1)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_0to1/assets_kelvo_main_0to1.zip"},
        DispatchCase{"version_0", "live ft=main pv=xtoy save={save} version=0",
                     "Download of live main version -1to0 started! (0)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_-1to0/assets_kelvo_main_-1to0.zip"},
        // A later pv= changes the fetcher but not the version already set.
        DispatchCase{"pv_switch_after_version", "live ft=main pv=xtoy version=5 pv=0toy save={save}",
                     "Download of live main version 0to5 started! (4to5)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_0to5/assets_kelvo_main_0to5.zip"},
        DispatchCase{"dotted_with_0toy", "live ft=main pv=0toy save={save} version=7.0.2",
                     "Download of live main version 0to7.0.2 started! (7.0.2)",
                     "/patch/assets_kelvo_main/assets_kelvo_main_0to7.0.2/assets_kelvo_main_0to7.0.2.zip"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Single runs that start no fetch: the usage text; status 0 only when no
// setting was given, so nothing was asked for.

struct UsageCase {
    const char* name;
    std::string words;
    // Text expected ahead of the usage text; empty when the usage text is the whole output.
    std::string before_usage;
    // Defaults to 1, the status of a run that was given some setting but could not start. Cases
    // made up only of words that set nothing pass 0 explicitly.
    int status = 1;
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class CommandLineUsage : public PatchFolderTestWithParam<UsageCase> {};

// The output is compared whole, so one stray line fails the case. The error stream is not checked
// here, only shown when the status is wrong.
TEST_P(CommandLineUsage, PrintsTheUsageTextAndFetchesNothing) {
    const UsageCase& c = GetParam();

    const RunResult run = run_cli(server.host(), words_of(c.words, save.str()));

    EXPECT_EQ(run.exit_status, c.status) << run.err;
    EXPECT_EQ(run.out, c.before_usage + expected_usage);
    EXPECT_TRUE(server.requests().empty());
}

// Status 0 belongs to lines such as "hello" or "--HELP", which set nothing. One setting is enough
// to make it 1: "live --help" and a lone "verify" both count. In save_folder_emptied the second
// save= clears the folder set by the first, so the last value wins even when it is empty. The
// movies cases name a file type that is no language, which puts one more line before the usage
// text.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineUsage,
    ::testing::Values(UsageCase{"unknown_word", "hello", "", 0},
                      // --help tells more only as the whole command line.
                      UsageCase{"help_word_in_upper_case", "--HELP", "", 0},
                      UsageCase{"help_word_with_a_setting", "live --help", ""},
                      // --version asks for the version only as the whole command line.
                      UsageCase{"version_word_twice", "--version --version", "", 0},
                      UsageCase{"version_word_in_upper_case", "--VERSION", "", 0},
                      UsageCase{"version_word_with_a_setting", "live --version", ""},
                      UsageCase{"no_file_type", "liveqatest pv=0toy save={save} version=12", ""},
                      UsageCase{"no_save_folder", "live ft=main pv=xtoy version=230", ""},
                      // An empty save= is no save folder (it would name the file-system root).
                      UsageCase{"empty_save_folder", "live ft=main pv=xtoy save= version=230", ""},
                      UsageCase{"save_folder_emptied", "live ft=main pv=xtoy save={save} save= version=230", ""},
                      UsageCase{"no_channel", "ft=main pv=xtoy save={save} version=230", ""},
                      UsageCase{"no_version", "live ft=main pv=xtoy save={save}", ""},
                      UsageCase{"no_patch_variant", "live ft=main save={save}", ""},
                      UsageCase{"verify_alone", "verify", ""},
                      UsageCase{"jobs_and_rate_alone", "jobs=4 rate=1M", ""},
                      UsageCase{"movies_main", "movies ft=main pv=xtoy save={save} version=5",
                                "Please select a language!\n"},
                      UsageCase{"movies_client_0toy", "movies ft=client pv=0toy save={save} version=5",
                                "Please select a language!\n"}),
    [](const auto& info) { return std::string(info.param.name); });

using CommandLineHelp = PatchFolderTest;

TEST_F(CommandLineHelp, PrintsTheUsageTextThenEveryWordAndVariableBeyondIt) {
    // Compared byte for byte with what the program prints after the usage text, so a change to the
    // help wording has to be made in both places.
    const std::string block =
        "\n"
        "More words: [verify] [jobs=] [rate=]\n"
        "verify - Check every member of each archive once its volumes are all there\n"
        "jobs - Fetch the volumes over this many connections at once, 1 to 16 (like jobs=4)\n"
        "rate - At most this many bytes a second over the whole run; K for KiB, M for MiB (like rate=500k)\n"
        "\n"
        "Hosts, from the environment:\n"
        "KELVO_PATCH_HOST - The patch server: host, host:port, http://host[:port][/prefix] or "
        "https://host[:port][/prefix]\n"
        "KELVO_MANIFEST_HOST - The manifest server, in the same forms\n"
        "KELVO_PATCH_CA_FILE - A PEM file of certificates to trust for HTTPS instead of the system's\n"
        "\n"
        "The manual tells everything: man kelvo-patch (docs/kelvo-patch.1 in the source tree)\n";

    const RunResult run = run_cli(server.host(), {"--help"});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The help begins with the very text that a plain usage run prints, so expected_usage serves
    // both and only the added block is spelled out here.
    EXPECT_EQ(run.out, expected_usage + block);
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(server.requests().empty());

    // Answered before the hosts are read, as the version is.
    const RunResult bad_host = run_cli("ftp://127.0.0.1", {"--help"});
    EXPECT_EQ(bad_host.exit_status, 0) << bad_host.err;
    // The same output as with the good host shows that the host setting has no influence on the
    // help.
    EXPECT_EQ(bad_host.out, run.out);
    EXPECT_EQ(bad_host.err, "");
}

using CommandLineVersion = PatchFolderTest;

TEST_F(CommandLineVersion, TheWordAlonePrintsTheProgramAndTheProjectVersion) {
    const RunResult run = run_cli(server.host(), {"--version"});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    // The first literal is wrapped in std::string so that + joins text; two string literals cannot
    // be added to each other. The version comes from a macro, so this line needs no edit when the
    // version changes.
    EXPECT_EQ(run.out, std::string("kelvo-patch ") + KELVO_PROJECT_VERSION + "\n");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(server.requests().empty());

    // The version is answered before the settings are read: a host setting
    // that no download could use does not stop it.
    const RunResult bad_host = run_cli("ftp://127.0.0.1", {"--version"});
    EXPECT_EQ(bad_host.exit_status, 0) << bad_host.err;
    EXPECT_EQ(bad_host.out, run.out);
    EXPECT_EQ(bad_host.err, "");
}

// ---------------------------------------------------------------------------
// Command lines that cannot be carried out: a one-line report, a non-zero
// status, nothing fetched.

struct ErrorCase {
    const char* name;
    std::string words;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class CommandLineErrors : public PatchFolderTestWithParam<ErrorCase> {};

// Unlike the usage cases, these lines leave standard output empty: the usage text is not printed
// and the reason goes to the error stream alone.
TEST_P(CommandLineErrors, EndWithAReportAndANonZeroStatus) {
    const ErrorCase& c = GetParam();
    // The archive for version 230 really is on the server. A run that wrongly went ahead with it
    // would find something to fetch, and the checks on requests and on the save folder would catch
    // it.
    serve_split_archive(root.path(), live_main, "229to230", 1000);

    const RunResult run = run_cli(server.host(), words_of(c.words, save.str()));

    // A crash must not count as a reported error, so the end by a signal is ruled out before the
    // status is looked at.
    EXPECT_FALSE(run.signaled) << "signal " << run.signal;
    EXPECT_NE(run.exit_status, 0);
    EXPECT_NE(run.exit_status, -1);
    EXPECT_EQ(run.out, "");
    expect_one_line_report(run.err);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(folder_entries(save.path()).empty());
}

// A range is carried out as soon as its word is read, so pv=, the channel, ft= and save= must all
// stand before it. A single version needs only pv= before it, because that decides its lower end.
// For the same reason 7.0.2 fails with xtoy, which needs a number to subtract one from, yet works
// with 0toy. The upper end 99999999999999999999 is above 18446744073709551615, the largest
// unsigned 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineErrors,
    ::testing::Values(ErrorCase{"single_version_before_pv", "version=230 pv=xtoy live ft=main save={save}"},
                      ErrorCase{"range_before_pv", "version=230-231 live ft=main pv=xtoy save={save}"},
                      ErrorCase{"range_before_channel", "pv=xtoy version=230-231 live ft=main save={save}"},
                      ErrorCase{"range_without_file_type", "live pv=xtoy save={save} version=230-231"},
                      ErrorCase{"range_without_save_folder", "live ft=main pv=xtoy version=230-231"},
                      ErrorCase{"dotted_with_xtoy", "live ft=main pv=xtoy save={save} version=7.0.2"},
                      ErrorCase{"not_a_number", "live ft=main pv=xtoy save={save} version=abc"},
                      ErrorCase{"range_open_end", "live ft=main pv=xtoy save={save} version=330-"},
                      ErrorCase{"range_open_start", "live ft=main pv=xtoy save={save} version=-5"},
                      ErrorCase{"range_with_empty_save_folder", "live ft=main pv=xtoy save= version=230-231"},
                      ErrorCase{"reverse_range", "live ft=main pv=xtoy save={save} version=233-230"},
                      ErrorCase{"reverse_range_without_settings", "version=233-230"},
                      ErrorCase{"range_beyond_64_bits",
                                "live ft=main pv=xtoy save={save} version=1-99999999999999999999"},
                      // Connections: a whole number from 1 to 16.
                      ErrorCase{"jobs_zero", "live ft=main pv=xtoy save={save} jobs=0 version=230"},
                      ErrorCase{"jobs_seventeen", "live ft=main pv=xtoy save={save} JOBS=17 version=230"},
                      ErrorCase{"jobs_word", "live ft=main pv=xtoy save={save} jobs=four version=230"},
                      ErrorCase{"jobs_empty", "live ft=main pv=xtoy save={save} jobs= version=230"},
                      ErrorCase{"jobs_sign", "live ft=main pv=xtoy save={save} jobs=+4 version=230"},
                      // Rates: bytes a second above 0, K or M after the number.
                      ErrorCase{"rate_zero", "live ft=main pv=xtoy save={save} rate=0 version=230"},
                      ErrorCase{"rate_below_a_byte", "live ft=main pv=xtoy save={save} rate=0.5 version=230"},
                      ErrorCase{"rate_word", "live ft=main pv=xtoy save={save} rate=fast version=230"},
                      ErrorCase{"rate_other_suffix", "live ft=main pv=xtoy save={save} Rate=10G version=230"},
                      ErrorCase{"rate_suffix_alone", "live ft=main pv=xtoy save={save} rate=m version=230"},
                      ErrorCase{"rate_two_points", "live ft=main pv=xtoy save={save} rate=1.2.3k version=230"},
                      ErrorCase{"rate_negative", "live ft=main pv=xtoy save={save} rate=-5 version=230"},
                      ErrorCase{"rate_empty", "live ft=main pv=xtoy save={save} rate= version=230"},
                      ErrorCase{"rate_beyond_64_bits", "live ft=main pv=xtoy save={save} rate=99999999999999999999m "
                                                       "version=230"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Range runs against four real split archives.

const std::vector<std::string> all_spans{"229to230", "230to231", "231to232", "232to233"};

// The archives are built once per suite and shared, as the tests only read them. The save folder
// and the server are members, so each test gets new ones, and faults, request lists and connection
// counts do not carry over.
class CommandLineRange : public ::testing::Test {
protected:
    // The fixtures derived from this class form suites of their own, so this runs again for each
    // of them and assigns both pointers anew. It runs before the first test object is made, which
    // the server member depends on.
    static void SetUpTestSuite() {
        root_ = new TempDir("kelvo-root");
        served_ = new std::map<std::string, ServedArchive>;
        // The seed sets the size as well as being passed on as the last argument. Sizes come to
        // 85536, 151072, 216608 and 282144 bytes, each 20000 past a multiple of 65536, so none
        // falls exactly on a multiple of the volume size.
        std::uint64_t seed = 1;
        for (const auto& span : all_spans) {
            // One to four volumes, so every archive ends at another number.
            (*served_)[span] = serve_split_archive(root_->path(), live_main, span, seed * 65536 + 20000, "64k", seed);
            ++seed;
        }
    }
    static void TearDownTestSuite() {
        // Every test object, with its server, is already destroyed when this runs, so nothing is
        // still serving from the root folder.
        delete served_;
        delete root_;
    }

    // What one span prints when all its files are fetched.
    std::string fetched_span(const PatchServer& server, const std::string& span, const std::string& version) {
        // The version in brackets is a parameter of its own because it is the text the program
        // prints, not something this helper derives from the span.
        std::string console = start_text("Download of live main version " + span + " started! (" + version + ")");
        // The text is built in the order of the files list and compared exactly, so that list has
        // to be in the order in which the program fetches, with the ".zip" ahead of the numbered
        // volumes.
        for (const auto& file : served_->at(span).files) {
            // Cut at the last dot: "assets_kelvo_main_229to230.z01" gives ".z01", which
            // archive_url_path then turns back into the address of that volume.
            const std::string suffix = file.substr(file.rfind('.'));
            console += downloaded_text(server.host(), archive_url_path(live_main, span, suffix));
        }
        return console + finished_text;
    }
    // Checks both directions: each expected file is there with the served contents, and the folder
    // holds nothing else.
    void expect_fetched(const TempDir& save, const std::vector<std::string>& spans) {
        std::vector<std::string> expected;
        for (const auto& span : spans) {
            // at() throws for a span that was never served, which fails the test. With operator[]
            // a mistyped span would add an empty archive and quietly expect no files.
            const ServedArchive& archive = served_->at(span);
            for (const auto& file : archive.files) {
                expected.push_back(file);
                EXPECT_TRUE(same_file_contents(save.path() / file, archive.folder / file)) << file;
            }
        }
        // The files were collected in fetch order, span by span, and need sorting before they can
        // be compared with the folder listing.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(folder_entries(save.path()), expected);
    }

    // Pointers rather than objects, so that the archives are built in the suite's set-up and not
    // while the program's static objects are being initialised.
    static TempDir* root_;
    static std::map<std::string, ServedArchive>* served_;

    TempDir save{"kelvo-save"};
    // Reads root_ while the test object is being constructed, so the suite's set-up must have run
    // by then. GoogleTest keeps to that order.
    PatchServer server{root_->path()};
};

// Static data members that are not inline need a definition outside the class. They stay null
// until the first set-up of a suite.
TempDir* CommandLineRange::root_ = nullptr;
std::map<std::string, ServedArchive>* CommandLineRange::served_ = nullptr;

struct RangeCase {
    const char* name;
    std::string words;
    // The spans expected to be fetched, in order. Each must be one of all_spans, since the
    // expected text and files are looked up among the served archives.
    std::vector<std::string> spans;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

// The parameter comes in through WithParamInterface because CommandLineRange is already a
// ::testing::Test; deriving from TestWithParam as well would bring in a second Test base.
class CommandLineRangeWords : public CommandLineRange, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(CommandLineRangeWords, FetchesEveryArchiveOfTheRangeThenEnds) {
    const RangeCase& c = GetParam();

    const RunResult run = run_cli(server.host(), words_of(c.words, save.str()));

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    std::string expected;
    // The version is whatever follows "to": in "229to230" it is found at 3, so the text from 5 on
    // is "230". A range therefore prints plain numbers, even where the command line had leading
    // zeros.
    for (const auto& span : c.spans) expected += fetched_span(server, span, span.substr(span.find("to") + 2));
    // The closing text of a range comes once, after the last version, and takes the place of the
    // usage text that ends a single run.
    EXPECT_EQ(without_progress(run.out), expected + all_finished_text);
    expect_fetched(save, c.spans);
    // One connection carries every file of the run, the not-found answers too.
    if (!c.spans.empty()) EXPECT_EQ(server.connection_count(), 1);
}

// Both ends of a range are included: 230-233 means four versions, from 229to230 to 232to233.
// 0230-0231 is read as numbers and finds the normal archives, whereas a single version=0230 would
// keep its zero in the address. In words_after_range_unread the later ft=, pv= and version= change
// nothing, as the run ends with the range.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLineRangeWords,
    ::testing::Values(RangeCase{"usage_example", "live ft=main pv=xtoy save={save} version=230-233", all_spans},
                      RangeCase{"third_piece_ignored", "live ft=main pv=xtoy save={save} version=230-233-240",
                                all_spans},
                      RangeCase{"leading_zeros_read_as_numbers", "live ft=main pv=xtoy save={save} version=0230-0231",
                                {"229to230", "230to231"}},
                      // The words after the range are never read.
                      RangeCase{"words_after_range_unread",
                                "live ft=main pv=xtoy save={save} version=231-232 ft=client pv=0toy version=5",
                                {"230to231", "231to232"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The served archives all have spans of one version, so with pv=0toy both 0to230 and 0to231 are
// missing. The second start message and the second request show that the first 404 did not end the
// range.
TEST_F(CommandLineRange, ZeroToYRangeGoesOnAfterAVersionTheServerDoesNotHave) {
    const RunResult run = run_cli(server.host(), words_of("live ft=main pv=0toy save={save} version=230-231", save.str()));

    EXPECT_EQ(run.exit_status, 2) << run.err;  // version not found
    EXPECT_EQ(without_progress(run.out),
              start_text("Download of live main version 0to230 started! (230)") + not_found_text +
                  start_text("Download of live main version 0to231 started! (231)") + not_found_text +
                  all_finished_text);
    EXPECT_EQ(server.requests(), (std::vector<std::string>{archive_url_path(live_main, "0to230", ".zip"),
                                                           archive_url_path(live_main, "0to231", ".zip")}));
}

// A range goes on past every outcome of a version and ends with the most
// serious one: not found (2) < no connection (3) < download failed (4).
struct RangeStatusCase {
    const char* name;
    // The whole word, such as "version=232-233", which is added to the settings as it stands.
    std::string range;
    std::string failing_zip_span;  // its ".zip" answers 503 every time; "" for none
    int status;
};

class CommandLineRangeStatus : public CommandLineRange, public ::testing::WithParamInterface<RangeStatusCase> {};

// The order of the outcomes must not matter: a later success or a milder failure may not replace a
// more serious one already met.
TEST_P(CommandLineRangeStatus, IsTheMostSeriousOutcomeOfItsVersions) {
    const RangeStatusCase& c = GetParam();
    if (!c.failing_zip_span.empty())
        server.add_fault(archive_url_path(live_main, c.failing_zip_span, ".zip"), Fault::unavailable, 1000);

    const RunResult run = run_cli(server.host(), words_of("live ft=main pv=xtoy save={save} " + c.range, save.str()));

    EXPECT_EQ(run.exit_status, c.status) << run.err;
    // A status other than 0 is told in the run's last line, by its most serious outcome.
    if (c.status == 0) EXPECT_EQ(run.err, "");
    else expect_one_line_report(run.err);
    // rfind with position 0 can match only at the very start, so this is a test for a prefix. The
    // rest of the line, which names the host and address, is left open.
    if (c.status == 2) EXPECT_EQ(run.err.rfind("kelvo-patch: error: version not found: ", 0), 0u) << run.err;
    if (c.status == 4) {
        // A failed download is reported by the path of the file in the save folder, while a
        // version that was not found is reported by its address. The match stops at the opening
        // bracket, so the reason inside may vary.
        EXPECT_EQ(run.err.rfind("kelvo-patch: error: download failed: " + save.str() + "/assets_kelvo_main_" +
                                    c.failing_zip_span + ".zip (",
                                0),
                  0u)
            << run.err;
    }
    const std::string console = without_progress(run.out);
    // Only the end of the console is compared, since what comes before differs from case to case.
    // It shows that the range reached its end in spite of the failures.
    EXPECT_EQ(console.substr(console.size() - all_finished_text.size()), all_finished_text);
}

// 232-234 gets 231to232 and 232to233 but has no 233to234, hence 2. 229-230 misses its first
// version, 228to229, and still ends with 2 after a complete one. In failure_and_not_found,
// 230to231 fails with 4 and the missing 233to234 comes later with 2, so the result is the highest
// status and not the last.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, CommandLineRangeStatus,
    ::testing::Values(RangeStatusCase{"all_complete", "version=232-233", "", 0},
                      RangeStatusCase{"one_not_found", "version=232-234", "", 2},
                      RangeStatusCase{"not_found_first", "version=229-230", "", 2},
                      RangeStatusCase{"failure_and_not_found", "version=230-234", "230to231", 4},
                      RangeStatusCase{"failure_last", "version=232-233", "232to233", 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CommandLineRange, CtrlCDuringATransferEndsThatVersionAndTheRangeGoesOn) {
    // The same path is used for the fault and for the moment of the interrupt, so the signal
    // arrives while exactly this volume is being transferred.
    const std::string stalled = archive_url_path(live_main, "229to230", ".z01");
    server.add_fault(stalled, Fault::stall);
    RunOptions options;
    // Bounds the run, so that a program which ignored the interrupt would not hang the test on the
    // stalled transfer.
    options.timeout = std::chrono::seconds(30);
    // Asks the server and not the console, since progress shows only what the program has printed.
    // Capturing by reference works because the server and the path both outlive the run.
    options.interrupt_when = [&](const std::string&) { return server.body_started(stalled); };

    const RunResult run = run_cli(server.host(), words_of("live ft=main pv=xtoy save={save} version=230-231", save.str()),
                                  options);

    EXPECT_TRUE(run.interrupted);
    // 130 is the usual shell value for an end by Ctrl-C, 128 plus signal number 2. The complete
    // 230to231 that follows does not bring the status back to 0.
    EXPECT_EQ(run.exit_status, 130) << run.err;  // the range went on, but one version was stopped
    EXPECT_EQ(without_progress(run.out),
              start_text("Download of live main version 229to230 started! (230)") +
                  downloaded_text(server.host(), archive_url_path(live_main, "229to230", ".zip")) + stopped_text +
                  fetched_span(server, "230to231", "231") + all_finished_text);
    // Of the stopped version only the ".zip", which was finished before the interrupt, remains.
    // The exact listing shows that the half-fetched ".z01" leaves no file behind.
    std::vector<std::string> expected{"assets_kelvo_main_229to230.zip"};
    for (const auto& file : served_->at("230to231").files) expected.push_back(file);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder_entries(save.path()), expected);
}

// The interrupt falls between two attempts, when no transfer is running. A single run then goes
// straight from the connection-lost text to the usage text, without a stopped message.
TEST_F(CommandLineRange, CtrlCDuringTheRetryWaitEndsASingleRunWithTheUsageText) {
    server.add_fault(archive_url_path(live_main, "229to230", ".z01"), Fault::break_body);
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    // Waiting for this message is what places the signal inside the retry wait; sent any earlier,
    // it could hit the transfer itself.
    options.interrupt_when = [](const std::string& out) {
        return out.find("Connection lost. Trying again...") != std::string::npos;
    };

    const RunResult run =
        run_cli(server.host(), words_of("live ft=main pv=xtoy save={save} version=230", save.str()), options);

    EXPECT_TRUE(run.interrupted);
    EXPECT_EQ(run.exit_status, 130) << run.err;
    EXPECT_EQ(without_progress(run.out),
              start_text("Download of live main version 229to230 started! (230)") +
                  downloaded_text(server.host(), archive_url_path(live_main, "229to230", ".zip")) + lost_text +
                  expected_usage);
}

// An interrupt during a transfer gives up one version only, but one during the retry wait ends the
// whole range.
TEST_F(CommandLineRange, CtrlCDuringTheRetryWaitEndsTheRangeAtOnce) {
    server.add_fault(archive_url_path(live_main, "229to230", ".z01"), Fault::break_body);
    RunOptions options;
    options.timeout = std::chrono::seconds(30);
    options.interrupt_when = [](const std::string& out) {
        return out.find("Connection lost. Trying again...") != std::string::npos;
    };

    const RunResult run = run_cli(server.host(), words_of("live ft=main pv=xtoy save={save} version=230-231", save.str()),
                                  options);

    EXPECT_TRUE(run.interrupted);
    EXPECT_EQ(run.exit_status, 130);
    // Neither the closing text of a range nor the usage text follows, so the connection-lost text
    // is the last thing on the console.
    EXPECT_EQ(without_progress(run.out),
              start_text("Download of live main version 229to230 started! (230)") +
                  downloaded_text(server.host(), archive_url_path(live_main, "229to230", ".zip")) + lost_text);
    expect_one_line_report(run.err);
    // Nothing of the next version was asked for.
    for (const auto& path : server.requests()) EXPECT_EQ(path.find("230to231"), std::string::npos) << path;
    // The ".zip" completed before the connection broke stays in the folder after the range is
    // abandoned.
    EXPECT_EQ(entries_but_kept_partial(save.path()), (std::vector<std::string>{"assets_kelvo_main_229to230.zip"}));
}

// ---------------------------------------------------------------------------
// The save folder keeps the case it was typed in; only the keyword is
// matched in any case.

class CommandLineSaveFolder : public PatchFolderTestWithParam<std::string> {};

TEST_P(CommandLineSaveFolder, KeepsItsCase) {
    TempDir parent("kelvo-save");
    // The capitals would show a path that was lower-cased along with the keyword. The equals sign
    // inside the name shows that the word is split at its first "=" only; a split at the last one
    // would leave just "Files".
    const fs::path folder = parent.path() / "Save=Files";
    fs::create_directories(folder);
    const ServedArchive archive = serve_split_archive(root.path(), live_main, "229to230", 1000);

    // The words are given one by one, with all the others in capitals, so the folder is the one
    // value whose case has to survive.
    const RunResult run =
        run_cli(server.host(), {"LIVE", "FT=MAIN", "PV=XTOY", GetParam() + folder.string(), "VERSION=230"});

    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(without_progress(run.out),
              start_text("Download of live main version 229to230 started! (230)") +
                  downloaded_text(server.host(), archive_url_path(live_main, "229to230", ".zip")) + finished_text +
                  expected_usage);
    // An archive of this size has a single file, the ".zip", so the first entry is all there is to
    // compare.
    EXPECT_TRUE(same_file_contents(folder / archive.files[0], archive.folder / archive.files[0]));
    // Listing the parent would reveal a second folder made under a changed name, such as
    // "save=files" on a file system that tells case apart.
    EXPECT_EQ(folder_entries(parent.path()), std::vector<std::string>{"Save=Files"});
}

// There is no name generator here: "save=" holds a character that test names may not contain, so
// GoogleTest numbers the cases instead.
INSTANTIATE_TEST_SUITE_P(Keyword, CommandLineSaveFolder, ::testing::Values("save=", "SAVE=", "Save="));

}  // namespace
}  // namespace kelvo::testing
