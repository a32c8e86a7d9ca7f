/*
 * Pins down the text of a download's progress line and the clock that feeds its rate. The first
 * half calls progress_line directly, a function of bytes, total, seconds and, optionally, console
 * columns, and compares whole strings, so a changed space fails. The second half captures stdout
 * and drives bar_progress, which first brings the seconds in a TransferProgress up to date and
 * then writes a carriage return and the line made from them. That state belongs to the caller and
 * changes with each draw, so a test that draws twice for comparison has to reset it in between.
 */
#include "transfer/progress.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

namespace kelvo::transfer {
namespace {

// The search for the closing bracket starts at the opening one, and both finds take the first
// match, so the brackets around the rate at the line's end are not mistaken for the bar. With no
// opening bracket, open + 1 wraps to 0 and the whole line comes back instead of substr throwing.
std::string bar_inside(const std::string& line) {
    const auto open = line.find('[');
    const auto close = line.find(']', open);
    return line.substr(open + 1, close - open - 1);
}

// n must not be negative: the cast would turn it into a huge size and the string constructor would
// throw.
std::string repeat(char c, int n) { return std::string(static_cast<std::size_t>(n), c); }

TEST(ProgressLine, EveryPercentageHas51CharactersAndTheBracketInColumnSix) {
    for (int percent = 0; percent <= 100; ++percent) {
        const std::string line = progress_line(percent, 100, 0);
        EXPECT_EQ(bar_inside(line).size(), 51u) << percent;
        EXPECT_EQ(line.find('['), 5u) << percent;
    }
}

struct LineCase {
    std::int64_t current;
    std::int64_t total;
    std::int64_t seconds;
    std::string expected;
};

// These cases carry no name, so googletest finds this overload by argument type and a failure
// shows the figures instead of raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.current << " of " << c.total << " after " << c.seconds << " s";
}

class ProgressLineCases : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineCases, MatchesByteForByte) {
    const auto& c = GetParam();
    EXPECT_EQ(progress_line(c.current, c.total, c.seconds), c.expected);
}

// The bar gains a dot for every two percent, rounded up: 9 gives 5, 57 gives 29, 99 gives 50. Only
// 100 fills all 51 places, so a full bar means a finished file. The rate is bytes / 1000000 /
// seconds: 3000000 over 2 s is 1.50, and 6000 over 1 s is 0.006, shown as 0.01.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressLineCases,
    ::testing::Values(
        // No second counted yet: the rate is "0".
        LineCase{0, 100, 0, "0%   [" + repeat(' ', 51) + "] 0 / 100 [0mb/s]"},
        // 1 % and 2 % show one dot, 9 % and 10 % five.
        LineCase{1, 100, 0, "1%   [." + repeat(' ', 50) + "] 1 / 100 [0mb/s]"},
        LineCase{2, 100, 0, "2%   [." + repeat(' ', 50) + "] 2 / 100 [0mb/s]"},
        LineCase{9, 100, 0, "9%   [" + repeat('.', 5) + repeat(' ', 46) + "] 9 / 100 [0mb/s]"},
        LineCase{10, 100, 0, "10%  [" + repeat('.', 5) + repeat(' ', 46) + "] 10 / 100 [0mb/s]"},
        LineCase{99, 100, 0, "99%  [" + repeat('.', 50) + " ] 99 / 100 [0mb/s]"},
        LineCase{100, 100, 0, "100% [" + repeat('.', 51) + "] 100 / 100 [0mb/s]"},
        // The floating-point quotient times 100 falls just below the whole number.
        LineCase{29, 100, 0, "28%  [" + repeat('.', 14) + repeat(' ', 37) + "] 29 / 100 [0mb/s]"},
        LineCase{57, 100, 0, "56%  [" + repeat('.', 28) + repeat(' ', 23) + "] 57 / 100 [0mb/s]"},
        LineCase{58, 100, 0, "57%  [" + repeat('.', 29) + repeat(' ', 22) + "] 58 / 100 [0mb/s]"},
        // More than the total: shown in full, with the empty bar.
        LineCase{150, 100, 0, "150%   [" + repeat(' ', 51) + "] 150 / 100 [0mb/s]"},
        // Rates: two decimals, rounded.
        LineCase{3000000, 6000000, 2, "50%  [" + repeat('.', 25) + repeat(' ', 26) + "] 3000000 / 6000000 [1.50mb/s]"},
        LineCase{4000, 1000000, 1, "0%   [" + repeat(' ', 51) + "] 4000 / 1000000 [0.00mb/s]"},
        // No announced length: 0 % and the empty bar, the counts still shown.
        LineCase{6000, 0, 1, "0%   [" + repeat(' ', 51) + "] 6000 / 0 [0.01mb/s]"}));

// The line on a console of a given width: today's form when it is shorter
// than the width, else narrower, never reaching the last column.
struct WidthCase {
    // Becomes part of the test's name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char* name;
    std::int64_t current;
    std::int64_t total;
    std::int64_t seconds;
    // 0 stands for an unknown width and gives the full line.
    int columns;
    std::string expected;
};

void PrintTo(const WidthCase& c, std::ostream* os) { *os << c.name; }

class ProgressLineWidths : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ProgressLineWidths, FitsLeftOfTheLastColumn) {
    const auto& c = GetParam();
    EXPECT_EQ(progress_line(c.current, c.total, c.seconds, c.columns), c.expected);
}

// The length is 6 up to the opening bracket, 51 for the bar, 2 for the closing bracket and space,
// 17 for the counts and 11 for the rate with its space. The widths in the table below follow from
// this sum.
const std::string half_line = "50%  [" + repeat('.', 25) + repeat(' ', 26) + "] 3000000 / 6000000 [1.50mb/s]";  // 87

// A line may use columns - 1 characters. Of these, 36 go to everything but the bar, so 80 columns
// leave 79 - 36 = 43 places, and 47 leave 10, the smallest bar shown. At 46 the bar is dropped;
// the remaining 33 characters still fit at 34 columns, and at 33 the rate goes too.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressLineWidths,
    ::testing::Values(
        WidthCase{"unknown_width", 3000000, 6000000, 2, 0, half_line},
        WidthCase{"one_column_more_than_the_line", 3000000, 6000000, 2, 88, half_line},
        WidthCase{"wide_terminal", 3000000, 6000000, 2, 200, half_line},
        // The line would reach the last column: the field gives one.
        WidthCase{"as_wide_as_the_line", 3000000, 6000000, 2, 87,
                  "50%  [" + repeat('.', 25) + repeat(' ', 25) + "] 3000000 / 6000000 [1.50mb/s]"},
        WidthCase{"eighty_columns", 3000000, 6000000, 2, 80,
                  "50%  [" + repeat('.', 21) + repeat(' ', 22) + "] 3000000 / 6000000 [1.50mb/s]"},
        WidthCase{"full_bar_at_eighty", 65536, 65536, 1, 80, "100% [" + repeat('.', 47) + "] 65536 / 65536 [0.07mb/s]"},
        // A narrow field still shows 1 % as a dot and leaves 99 % one short.
        WidthCase{"one_percent_narrow", 1, 100, 0, 40, "1%   [." + repeat(' ', 15) + "] 1 / 100 [0mb/s]"},
        WidthCase{"ninety_nine_percent_narrow", 99, 100, 0, 40, "99%  [" + repeat('.', 14) + " ] 99 / 100 [0mb/s]"},
        WidthCase{"narrowest_bar", 3000000, 6000000, 2, 47,
                  "50%  [" + repeat('.', 5) + repeat(' ', 5) + "] 3000000 / 6000000 [1.50mb/s]"},
        // Then the bar goes; the figures keep their column.
        WidthCase{"no_room_for_a_bar", 3000000, 6000000, 2, 46, "50%  3000000 / 6000000 [1.50mb/s]"},
        WidthCase{"just_the_figures_and_the_rate", 3000000, 6000000, 2, 34, "50%  3000000 / 6000000 [1.50mb/s]"},
        // Then the rate.
        WidthCase{"no_room_for_the_rate", 3000000, 6000000, 2, 33, "50%  3000000 / 6000000"},
        // Then the end is cut.
        WidthCase{"cut", 3000000, 6000000, 2, 20, "50%  3000000 / 6000"},
        WidthCase{"one_column", 3000000, 6000000, 2, 1, ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressLine, NeverReachesTheLastColumnAndIsTodaysWhereItFits) {
    const std::vector<std::array<std::int64_t, 3>> figures{
        {0, 100, 0}, {57, 100, 3}, {100, 100, 1}, {150, 100, 2}, {1073741824, 2147483648, 9}, {6000, 0, 1}};
    for (const auto& [current, total, seconds] : figures) {
        const std::string full = progress_line(current, total, seconds);
        // Starts at 1 because 0 would mean an unknown width. The longest full line here, the one
        // with ten-digit counts, has 95 characters, so the loop covers widths on both sides of the
        // point where each line fits.
        for (int columns = 1; columns <= 140; ++columns) {
            const std::string line = progress_line(current, total, seconds, columns);
            EXPECT_LT(line.size(), static_cast<std::size_t>(columns)) << current << " at " << columns;
            if (full.size() < static_cast<std::size_t>(columns)) EXPECT_EQ(line, full) << current << " at " << columns;
        }
    }
}

class BarProgress : public ::testing::Test {
protected:
    // googletest allows one stdout capture at a time and aborts on a second, so every test has to
    // end this one by calling output() exactly once per capture.
    void SetUp() override { ::testing::internal::CaptureStdout(); }
    std::string output() { return ::testing::internal::GetCapturedStdout(); }
    void draw(std::int64_t current, std::int64_t total, int width = 80) {
        bar_progress(progress, console, current, total, width);
    }

    // Must stay declared before console, which is initialized from it; members are built in the
    // order of declaration.
    platform::StdoutConsole out{platform::ProgressPacing::live()};
    const Console console = stdout_console(out);
    TransferProgress progress;
};

TEST_F(BarProgress, FirstCallInTheSecondOfTheResetCountsNoSecond) {
    progress = start_progress();
    const auto second = *progress.zeitx;
    draw(50, 100);
    // Read before the skip below, which returns from the test: the capture would otherwise stay
    // open and the next SetUp would abort.
    const std::string written = output();
    if (current_second() != second) GTEST_SKIP() << "the second changed during the call";
    EXPECT_EQ(progress.sekunden, 0);
    EXPECT_EQ(written, "\r" + progress_line(50, 100, 0));
    EXPECT_EQ(written.back(), ']');  // no line break
}

TEST_F(BarProgress, AnEarlierStampCountsOneSecondAndIsMovedToNow) {
    progress.zeitx = current_second() - 10;  // a long stretch without a call counts as one
    progress.sekunden = 4;
    draw(3000000, 6000000);
    const std::string written = output();
    EXPECT_EQ(progress.sekunden, 5);
    // The second may turn between the call and this check, so a stamp one second behind is
    // accepted.
    EXPECT_GE(*progress.zeitx, current_second() - 1);
    EXPECT_EQ(written, "\r" + progress_line(3000000, 6000000, 5));
}

// A default TransferProgress counts a second on its first call, whereas one from start_progress,
// stamped with the present second, counts none until the second changes.
TEST_F(BarProgress, TheStartStateDiffersFromEverySecond) {
    progress = TransferProgress{};
    draw(1, 2);
    // The text is not needed; the call ends the capture.
    output();
    EXPECT_EQ(progress.sekunden, 1);
}

// Width 3 is the telling case: progress_line given 3 columns would cut the line to two characters,
// yet bar_progress writes the same text as for 80.
TEST_F(BarProgress, WidthChangesNothing) {
    progress = TransferProgress{current_second() - 1, 0};
    draw(10, 20, 80);
    const std::string at80 = output();
    ::testing::internal::CaptureStdout();
    // The first draw moved the stamp and the count, so both are set back. A stamp one second old
    // makes either draw count exactly one second, even if the clock ticks in between, and the
    // rates agree.
    progress = TransferProgress{current_second() - 1, 0};
    draw(10, 20, 3);
    EXPECT_EQ(output(), at80);
}

// The seconds live in each TransferProgress and not in anything shared: drawing one takes it from
// 4 to 5 and leaves the other at 0.
TEST_F(BarProgress, TwoTransfersKeepTheirOwnClocks) {
    TransferProgress other = start_progress();
    progress = TransferProgress{current_second() - 10, 4};
    draw(1, 2);
    output();
    EXPECT_EQ(progress.sekunden, 5);
    EXPECT_EQ(other.sekunden, 0);
}

TEST_F(BarProgress, AConsoleWithoutAProgressLineShowsNone) {
    std::string messages;
    // Built from the message callback alone, so a progress line that strayed into the messages
    // would be caught as well as one on stdout.
    const Console quiet{[&messages](std::string_view text) { messages += text; }};
    bar_progress(progress, quiet, 1, 2, 80);
    EXPECT_EQ(output(), "");
    EXPECT_EQ(messages, "");
    EXPECT_EQ(progress.sekunden, 1);  // the clock still runs
}

}  // namespace
}  // namespace kelvo::transfer
