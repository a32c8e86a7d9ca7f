// How often the progress line is drawn: live on a terminal; in a log or a
// pipe at most once an interval and each line's last text before what
// follows it. The pacing with a clock of the test's own, then the binary
// with its standard output on a pipe and on a terminal.
#include "platform/console.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using platform::ProgressPacing;
using std::chrono::milliseconds;

// One call on the pacing: a text at a time (ms after the start), or the end
// of the line; and what it gives.
struct Step {
    int at_ms;             // -1: the line ends
    const char* text;      // the text taken, or the text end_line gives (nullptr: none)
    bool drawn = false;    // for a take: drawn at once
};

struct PacingCase {
    const char* name;
    bool live;
    std::vector<Step> steps;
};

class Pacing : public ::testing::TestWithParam<PacingCase> {};

TEST_P(Pacing, DrawsWhatTheModeAllows) {
    const PacingCase& c = GetParam();
    ProgressPacing pacing = c.live ? ProgressPacing::live() : ProgressPacing::every(std::chrono::seconds(5));
    const auto start = ProgressPacing::Clock::now();
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        if (step.at_ms < 0) {
            const std::optional<std::string> held = pacing.end_line();
            EXPECT_EQ(held.has_value(), step.text != nullptr) << "step " << i;
            if (held && step.text != nullptr) EXPECT_EQ(*held, step.text) << "step " << i;
        } else {
            EXPECT_EQ(pacing.take(step.text, start + milliseconds(step.at_ms)), step.drawn) << "step " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, Pacing,
    ::testing::Values(
        PacingCase{"terminal_draws_every_text", true, {{0, "a", true}, {10, "b", true}, {20, "c", true}, {-1, nullptr}}},
        // A file done within the interval: its last text once, at its end.
        PacingCase{"short_file_shows_its_last_text_once", false,
                   {{0, "0%", false}, {100, "50%", false}, {200, "100%", false}, {-1, "100%"}, {-1, nullptr}}},
        PacingCase{"long_file_every_interval_then_its_end", false,
                   {{0, "a", false},
                    {4999, "b", false},
                    {5000, "c", true},
                    {9000, "d", false},
                    {10000, "e", true},
                    {-1, nullptr},  // its last text was drawn: nothing more
                    // The next file's line starts its own interval.
                    {10500, "f", false},
                    {14000, "g", false},
                    {-1, "g"}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PacedConsole, DrawsTheHeldTextBeforeTheNextMessageAndAtTheLinesEnd) {
    ::testing::internal::CaptureStdout();
    {
        platform::StdoutConsole out{ProgressPacing::every(std::chrono::hours(1))};
        out.rewrite_line("1 / 3");
        out.rewrite_line("3 / 3");
        out.write("\nDownloaded: a\n");
        out.rewrite_line("1 / 2");
        out.end_open_line();
        out.rewrite_line("2 / 2");
    }  // the console's end draws what it still holds
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r3 / 3\nDownloaded: a\n\r1 / 2\n\r2 / 2");
}

TEST(PacedConsole, InALogEachDrawnTextHasALineOfItsOwn) {
    ::testing::internal::CaptureStdout();
    {
        // Every text but a line's first is drawn once a nanosecond has passed.
        platform::StdoutConsole out{ProgressPacing::every(std::chrono::nanoseconds(1))};
        for (const char* text : {"1 / 3", "2 / 3", "3 / 3"}) {
            std::this_thread::sleep_for(milliseconds(2));
            out.rewrite_line(text);
        }
        out.write("\nDownloaded: a\n");
        out.rewrite_line("1 / 1");
        out.end_open_line();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "\r2 / 3\n\r3 / 3\nDownloaded: a\n\r1 / 1\n");
}

// The batch downloader, a three-file archive whose volume comes slowly
// (4 KiB every 50 ms, about a second).
class ProgressOutput : public PatchFolderTest {
protected:
    const addressing::Product& product_ = live_230::live_main;
    ServedArchive archive_ = serve_split_archive(root.path(), product_, "229to230", 2 * 65536 + 20000);

    RunResult run(bool terminal, unsigned short columns = 0) {
        server.add_fault(archive_url_path(product_, "229to230", ".z01"), Fault::trickle);
        RunOptions options;
        options.out_terminal = terminal;
        options.terminal_columns = columns;
        return run_cli(server.host(), live_230::command(save), options);
    }
    // The progress lines drawn, in order.
    static std::vector<std::string> drawn_lines(const std::string& out) {
        std::vector<std::string> lines;
        for (std::size_t at = out.find('\r'); at != std::string::npos; at = out.find('\r', at + 1))
            lines.push_back(out.substr(at + 1, out.find_first_of("\r\n", at + 1) - at - 1));
        return lines;
    }
    std::string final_line(const std::string& name) const {
        const std::string size = std::to_string(fs::file_size(archive_.folder / name));
        return "100% [" + std::string(51, '.') + "] " + size + " / " + size + " [";
    }
};

TEST_F(ProgressOutput, InAPipeEachFileShowsItsFinalLineAndAtMostOneMoreEveryFiveSeconds) {
    const auto started = std::chrono::steady_clock::now();
    const RunResult result = run(false);
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    ASSERT_EQ(result.exit_status, 0) << result.err;
    ASSERT_EQ(archive_.files.size(), 3u);
    const std::vector<std::string> lines = drawn_lines(result.out);
    // One line a file at its end, and at most one more for each five
    // seconds the run took (a slow machine may take that long).
    EXPECT_GE(lines.size(), archive_.files.size());
    EXPECT_LE(static_cast<long long>(lines.size()), static_cast<long long>(archive_.files.size()) + seconds / 5)
        << result.out;
    // Each file's last figures, in the same form, just before its "Downloaded:" line.
    for (const auto& name : archive_.files) {
        const std::string suffix = fs::path(name).extension().string();
        const std::size_t downloaded = result.out.find(
            downloaded_text(server.host(), archive_url_path(product_, "229to230", suffix)));
        ASSERT_NE(downloaded, std::string::npos) << name << "\n" << result.out;
        const std::size_t line = result.out.rfind('\r', downloaded);
        ASSERT_NE(line, std::string::npos);
        EXPECT_EQ(result.out.substr(line + 1, final_line(name).size()), final_line(name)) << name;
    }
}

TEST_F(ProgressOutput, OnATerminalTheLineStaysLive) {
    const RunResult result = run(true);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<std::string> lines = drawn_lines(result.out);
    // The slow volume alone comes in 17 pieces, drawn at most ten times a second.
    EXPECT_GE(lines.size(), archive_.files.size() + 5) << result.out;
    for (const auto& name : archive_.files)
        EXPECT_NE(result.out.find("\r" + final_line(name)), std::string::npos) << name;
}

// A file that takes longer than the log's interval (about six seconds): in
// a pipe its line is drawn more than once, each time on a line of its own,
// in its full form.
using ProgressInAPipe = PatchFolderTest;

TEST_F(ProgressInAPipe, AFileThatTakesLongerThanTheIntervalShowsEachDrawnLineOnItsOwn) {
    const ServedArchive archive = serve_plain_archive(root.path(), live_230::live_main, live_230::span, 1);
    const std::string volume = archive.files.at(1);
    write_file(archive.folder / volume, random_bytes(120 * 4096, 3));
    server.add_fault(archive_url_path(live_230::live_main, live_230::span, ".z01"), Fault::trickle);

    const RunResult result = run_cli(server.host(), live_230::command(save));

    ASSERT_EQ(result.exit_status, 0) << result.err;
    // Every drawn line but the first of the output follows a line break.
    std::size_t drawn_of_the_volume = 0;
    const std::string size = std::to_string(120 * 4096);
    for (std::size_t at = result.out.find('\r'); at != std::string::npos; at = result.out.find('\r', at + 1)) {
        EXPECT_EQ(result.out[at - 1], '\n') << at << "\n" << result.out;
        const std::string line = result.out.substr(at + 1, result.out.find('\n', at) - at - 1);
        if (line.find(" / " + size + " [") != std::string::npos) {
            ++drawn_of_the_volume;
            EXPECT_EQ(line.find('['), 5u) << line;  // the full bar
        }
    }
    EXPECT_GE(drawn_of_the_volume, 2u) << result.out;
    const auto downloaded = [&](const char* suffix) {
        return downloaded_text(server.host(), archive_url_path(live_230::live_main, live_230::span, suffix));
    };
    EXPECT_EQ(without_progress(result.out),
              live_230::started + downloaded(".zip") + downloaded(".z01") + finished_text + expected_usage);
}

// On a terminal of 40, 80 and 120 columns: no drawn line reaches the last
// column, so none wraps; where today's line fits, it is today's.
class ProgressOnATerminalOf : public ProgressOutput, public ::testing::WithParamInterface<unsigned short> {};

TEST_P(ProgressOnATerminalOf, NeverWrapsTheLine) {
    const unsigned short columns = GetParam();
    const RunResult result = run(true, columns);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    const std::vector<std::string> lines = drawn_lines(result.out);
    ASSERT_GE(lines.size(), archive_.files.size());
    for (const auto& line : lines) {
        EXPECT_LT(line.size(), columns) << line;
        // The figures always show, the percentage first.
        EXPECT_NE(line.find('%'), std::string::npos) << line;
        EXPECT_NE(line.find(" / "), std::string::npos) << line;
    }
    for (const auto& name : archive_.files) {
        const std::string size = std::to_string(fs::file_size(archive_.folder / name));
        const std::string full = final_line(name);
        const bool today = result.out.find("\r" + full) != std::string::npos;
        // The final line with its rate ("[0.07mb/s]") is 83 characters or so.
        if (columns >= 120) EXPECT_TRUE(today) << name;
        if (columns == 80) {
            EXPECT_FALSE(today) << name;
            EXPECT_NE(result.out.find("\r100% [" + std::string(40, '.')), std::string::npos) << name;
        }
        // At 40 the bar is at its narrowest or gone, the figures all there.
        const bool final_figures = std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
            return line.rfind("100% ", 0) == 0 && line.find(" " + size + " / " + size) != std::string::npos;
        });
        EXPECT_TRUE(final_figures) << name;
        if (columns == 40) EXPECT_EQ(result.out.find("\r100% [" + std::string(11, '.')), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Columns, ProgressOnATerminalOf, ::testing::Values(40, 80, 120),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace kelvo::testing
