// The last line of a batch run that ends with a status other than 0: one
// line on the error stream that names what failed, where and why, after
// everything the run prints on standard output, which it leaves as it was.
// The kelvo-patch binary against a patch server on 127.0.0.1.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/cli.hpp"
#include "support/commit_faults.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

using namespace live_230;

// Builds the path the server is asked for from a span and a suffix, on the live channel's main
// files. Faults, the body check of the stopped run and the expected error texts all take it from
// here, so a fault is set on the same path that the expected line names.
std::string url(const std::string& span_, const std::string& suffix) {
    return archive_url_path(live_main, span_, suffix);
}

// The text with "{host}", "{save}" and "{port}" put in.
std::string filled(std::string text, const std::string& host, const std::string& save, const std::string& port) {
    // The names are put in one after the other, host first and port last, so a value put in early
    // is itself searched for the names that follow it.
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"{host}", host}, {"{save}", save},
                                      {"{port}", port}}) {
        // The search goes on behind the value just put in. A value that held its own name would
        // otherwise be found again and the loop would not end.
        for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
            text.replace(at, name.size(), value);
    }
    // A text without any of the three names comes back unchanged.
    return text;
}

// Whether text is the pattern, where "{*}" stands for any text.
bool matches(const std::string& text, const std::string& pattern) {
    // The end of the text matched so far. A later piece may not begin before it, so no character
    // of the text is used for two pieces.
    std::size_t from = 0;
    // The pattern is cut at its "{*}" marks. The first piece must stand at the start of the text,
    // the last at its end, and those between are taken at their earliest place, which leaves the
    // most text for the pieces after them.
    std::size_t piece_start = 0;
    bool first = true;
    for (;;) {
        const std::size_t star = pattern.find("{*}", piece_start);
        const std::string piece = pattern.substr(piece_start, star == std::string::npos ? std::string::npos
                                                                                        : star - piece_start);
        if (star == std::string::npos) {
            // Without any "{*}" the first piece is also the last, and the text must equal it.
            if (first) return text == piece;
            // The size is compared first: it keeps the subtraction from wrapping below zero and
            // the last piece from overlapping earlier ones. "ab" against "ab{*}b" fails here,
            // because 2 is less than 2 + 1.
            return text.size() >= from + piece.size() &&
                   text.compare(text.size() - piece.size(), piece.size(), piece) == 0;
        }
        // An empty first piece, from a pattern that starts with "{*}", matches at 0 and leaves the
        // start of the text free.
        const std::size_t at = first ? (text.compare(0, piece.size(), piece) == 0 ? 0 : std::string::npos)
                                     : text.find(piece, from);
        if (at == std::string::npos) return false;
        from = at + piece.size();
        // Steps over the three characters of "{*}".
        piece_start = star + 3;
        first = false;
    }
}

// Declared ahead because the case and the fixture need each other: a case's prepare takes the
// fixture, and the fixture's base takes the case as its parameter.
class ClosingLine;

// One run and what it must leave behind. The texts hold placeholders because the host, the port
// and the save folder are known once the test runs, not when the table is written.
struct ClosingCase {
    // Becomes the end of the test's name, so it must be unique in the table and made of letters,
    // digits and underscores.
    const char* name;
    // What the server serves and does wrong, and how the run is made.
    std::function<void(ClosingLine&, RunOptions&)> prepare;
    std::string words;  // after the program path; "{save}" is the save folder
    int status;
    std::string err;  // the whole error stream; "{*}": any text
    // The end of the standard output without its progress lines.
    std::string out_end;
    // Stands last with a default, so that a row can leave it out.
    bool closed_host = false;  // the hosts name a port nothing listens on
};

// GoogleTest finds this by the type's namespace and prints the name in its messages, where it
// would otherwise print the bytes of the struct.
void PrintTo(const ClosingCase& c, std::ostream* os) { *os << c.name; }

// The table's lambdas are not members of the fixture, so what they do to the server goes through
// these public methods. A lambda serves an archive first and then spoils it.
class ClosingLine : public PatchFolderTestWithParam<ClosingCase> {
public:
    void serve(const std::string& span_, std::uint64_t volumes) {
        serve_plain_archive(root.path(), live_main, span_, volumes);
    }
    // The archive must have been served before. Removing a file that does not exist is no error,
    // so a wrong suffix would leave the archive whole and the case would fail later, on its
    // expected texts.
    void drop(const std::string& span_, const std::string& suffix) {
        fs::remove(server_archive_folder(root.path(), live_main, span_) / (live_main.name + "_" + span_ + suffix));
    }
    // Rows that need a fault to outlast repeated tries pass 1000 as the count. The default of 1 is
    // for a run that is stopped during the first trouble.
    void fault(const std::string& span_, const std::string& suffix, Fault what, int times = 1) {
        server.add_fault(url(span_, suffix), what, times);
    }
    // A real archive whose data member has a byte changed in ".z01", on the server.
    void serve_damaged() {
        const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(2));
        const fs::path z01 = archive.folder / archive.files.at(1);
        // One bit of one byte is flipped and the length stays the same, so the file's size gives
        // no hint of the damage. A volume shorter than 40001 bytes makes at() throw, so the case
        // cannot go on with an undamaged archive.
        std::string bytes = read_file(z01);
        bytes.at(40000) = static_cast<char>(bytes.at(40000) ^ 0x01);
        write_file(z01, bytes);
    }
    PatchServer& patch_server() { return server; }
    const TempDir& save_folder() const { return save; }
};

// Splits at blanks first and fills in the save folder afterwards, so a folder whose path has a
// blank in it stays one word. The host and port names are filled with nothing here; the words use
// just "{save}".
std::vector<std::string> words_of(const std::string& line, const std::string& save) {
    std::vector<std::string> words;
    std::size_t from = 0;
    while (from < line.size()) {
        // The last word has no blank behind it: find gives npos, and the smaller of the two is the
        // end of the line.
        const std::size_t end = std::min(line.find(' ', from), line.size());
        // Two blanks in a row give an empty piece, which is left out instead of becoming an empty
        // argument.
        if (end > from) words.push_back(filled(line.substr(from, end - from), "", save, ""));
        from = end + 1;
    }
    return words;
}

TEST_P(ClosingLine, NamesWhatWhereAndWhyAndLeavesTheStandardOutputAsItWas) {
    const ClosingCase& c = GetParam();
    RunOptions options;
    options.timeout = std::chrono::seconds(40);
    // Rows with {} have no function to call, and calling an empty std::function throws.
    if (c.prepare) c.prepare(*this, options);
    const std::string port = std::to_string(closed_port());
    // The fixture's server runs in either case. A row with closed_host points the program at the
    // closed port instead.
    const std::string host = c.closed_host ? "127.0.0.1:" + port : server.host();

    const RunResult run = run_cli(host, words_of(c.words, save.str()), options);

    EXPECT_EQ(run.exit_status, c.status) << run.err;
    const std::string expected_err = filled(c.err, host, save.str(), port);
    // "{*}" matches line ends too, so a second line could hide in it. The count of line ends below
    // rules that out.
    EXPECT_TRUE(matches(run.err, expected_err)) << run.err << "\nwanted\n" << expected_err;
    // The line is the only thing on the error stream, and nothing of it on standard output.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(run.out.find("kelvo-patch: error"), std::string::npos) << run.out;
    // The progress lines depend on the timing of the transfer, so they are taken out before the
    // comparison.
    const std::string out = without_progress(run.out);
    const std::string out_end = filled(c.out_end, server.host(), save.str(), port);
    // The leading "{*}" ties just the end of the output: what was printed before the expected text
    // is left open.
    EXPECT_TRUE(matches(out, "{*}" + out_end)) << out << "\nwanted at its end\n" << out_end;
}

// Keeps "{host}" in the text; the test puts the host in when it fills the whole expected line.
const std::string zip_of_230 = "http://{host}" + url("229to230", ".zip");
const std::string failed_z02 = "\nDownload failed: the server does not have volume 2 of the archive's 3 "
                               "(the server answered HTTP 404 Not Found)\n\n";

// The statuses: 1 for a request that names nothing to download, 2 for a version the server does
// not have, 3 for no connection, 4 for a download that could not be written, fetched or verified,
// and 130 for a stopped run.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ClosingLine,
    ::testing::Values(
        ClosingCase{"refused", {}, "movies ft=main pv=xtoy save={save} version=5", 1,
                    "kelvo-patch: error: nothing to download: movies ft=main "
                    "(movies takes only a language as its file type: en_us, de_de, fr_fr)\n",
                    "Please select a language!\n" + expected_usage},
        ClosingCase{"not_found", {}, "live ft=main pv=xtoy save={save} version=230", 2,
                    "kelvo-patch: error: version not found: {host}, " + zip_of_230 +
                        " (the server answered HTTP 404 Not Found)\n",
                    not_found_text + expected_usage},
        ClosingCase{"no_connection", {}, "live ft=main pv=xtoy save={save} version=230", 3,
                    "kelvo-patch: error: no connection: 127.0.0.1:{port}, http://127.0.0.1:{port}" +
                        url("229to230", ".zip") + " (no connection could be made to the server ({*}))\n",
                    no_connection_text + expected_usage, true},
        ClosingCase{"missing_save_folder",
                    [](ClosingLine& t, RunOptions&) { t.serve("229to230", 2); },
                    "live ft=main pv=xtoy save={save}/missing version=230", 4,
                    "kelvo-patch: error: cannot write: {save}/missing "
                    "(cannot create a file in the target folder: No such file or directory)\n",
                    "\nDownload failed: cannot create a file in the target folder: No such file or directory\n\n" +
                        expected_usage},
        ClosingCase{"commit_fails",
                    [](ClosingLine& t, RunOptions& options) {
                        t.serve("229to230", 2);
                        // The archive is served whole, so the failure comes from the disk side:
                        // another binary is run, and the variable tells it which file's commit is
                        // to fail. The error line names the folder and gives the file in its
                        // reason.
                        options.program = commit_faults_binary();
                        options.environment.push_back({fail_commit_variable, base + ".z01"});
                    },
                    "live ft=main pv=xtoy save={save} version=230", 4,
                    "kelvo-patch: error: cannot write: {save} "
                    "(cannot write assets_kelvo_main_229to230.z01: No space left on device)\n",
                    "\nDownload failed: cannot write assets_kelvo_main_229to230.z01: No space left on device\n\n" +
                        expected_usage},
        ClosingCase{"volume_missing",
                    [](ClosingLine& t, RunOptions&) {
                        t.serve("229to230", 3);
                        // The first file is still there, so the version counts as found. The
                        // missing volume is then a failed download with status 4, not an unknown
                        // version with status 2.
                        t.drop("229to230", ".z02");
                    },
                    "live ft=main pv=xtoy save={save} version=230", 4,
                    "kelvo-patch: error: download failed: {save}/assets_kelvo_main_229to230.z02 "
                    "(the server does not have volume 2 of the archive's 3 (the server answered HTTP 404 Not Found))\n",
                    failed_z02 + expected_usage},
        ClosingCase{"server_error",
                    [](ClosingLine& t, RunOptions&) {
                        t.serve("229to230", 2);
                        t.fault("229to230", ".z01", Fault::unavailable, 1000);
                    },
                    "live ft=main pv=xtoy save={save} version=230", 4,
                    "kelvo-patch: error: download failed: {save}/assets_kelvo_main_229to230.z01 "
                    "(the server answered HTTP 503 Service Unavailable)\n",
                    "\nDownload failed: the server answered HTTP 503 Service Unavailable{*}\n\n" + expected_usage},
        ClosingCase{"stopped_in_a_transfer",
                    [](ClosingLine& t, RunOptions& options) {
                        t.serve("229to230", 2);
                        t.fault("229to230", ".z01", Fault::stall);
                        PatchServer* server = &t.patch_server();
                        // Called while the program runs, after prepare has returned, so it holds
                        // its own copy of the pointer to the fixture's server. Waiting for the
                        // body to start puts the stop inside the transfer, which the expected
                        // reason names.
                        options.interrupt_when = [server](const std::string&) {
                            return server->body_started(url("229to230", ".z01"));
                        };
                    },
                    "live ft=main pv=xtoy save={save} version=230", 130,
                    "kelvo-patch: error: stopped: {save}/assets_kelvo_main_229to230.z01 (Ctrl+C during its transfer)\n",
                    stopped_text + expected_usage},
        ClosingCase{"stopped_in_the_pause",
                    [](ClosingLine& t, RunOptions& options) {
                        t.serve("229to230", 2);
                        t.fault("229to230", ".z01", Fault::break_body);
                        // Waits for the program's own message, so the stop falls in the pause
                        // after the broken transfer and not in the transfer itself.
                        options.interrupt_when = [](const std::string& out) {
                            return out.find("Connection lost. Trying again...") != std::string::npos;
                        };
                    },
                    "live ft=main pv=xtoy save={save} version=230", 130,
                    "kelvo-patch: error: stopped: {save}/assets_kelvo_main_229to230.z01 "
                    "(Ctrl+C in the pause before it was tried again)\n",
                    lost_text + expected_usage},
        ClosingCase{"damaged",
                    [](ClosingLine& t, RunOptions&) { t.serve_damaged(); },
                    "live ft=main pv=xtoy save={save} version=230 verify", 4,
                    "kelvo-patch: error: archive damaged: {save}/assets_kelvo_main_229to230.z01, {*} "
                    "(1 of 2 members damaged: {*})\n",
                    "\nDownload failed: 1 of 2 members damaged: {*}\n\n" + expected_usage},
        // A range ends with its most serious outcome, and names the first of its kind.
        ClosingCase{"range",
                    [](ClosingLine& t, RunOptions&) {
                        // 230-233 is four versions: 229to230 is whole, 230to231 answers 503,
                        // 231to232 lacks a volume and 232to233 is not served at all. The output
                        // therefore ends with the last one's "not found" text, while the status is
                        // 4 and the line names 230to231, the first of the two failed downloads.
                        t.serve("229to230", 1);
                        t.serve("230to231", 1);
                        t.fault("230to231", ".zip", Fault::unavailable, 1000);
                        t.serve("231to232", 3);
                        t.drop("231to232", ".z02");
                    },
                    "live ft=main pv=xtoy save={save} version=230-233", 4,
                    "kelvo-patch: error: download failed: {save}/assets_kelvo_main_230to231.zip "
                    "(the server answered HTTP 503 Service Unavailable)\n",
                    not_found_text + all_finished_text}),
    [](const auto& info) { return std::string(info.param.name); });

using ClosingLineOfAWholeRun = PatchFolderTest;

// A run that ends well adds no line.
TEST_F(ClosingLineOfAWholeRun, IsNone) {
    // A whole archive without faults. The error stream must be empty to the last byte, so a
    // warning would fail this test as well.
    serve_plain_archive(root.path(), live_main, span, 2);
    const RunResult run = run_cli(server.host(), command(save));
    EXPECT_EQ(run.exit_status, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace kelvo::testing
