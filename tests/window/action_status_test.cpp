// What both windows decide alike during and after an action: the status
// line's text at the action's end, the whole archive's percent and the
// progress strip's texts.
#include "window/action_status.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace kelvo::window {
namespace {

struct StatusCase {
    const char* name;
    ActionStatus status;
    StatusAfterAction expected;
};

const StatusCase status_cases[] = {
    {"a result stands", {false, true, false}, StatusAfterAction::keep},
    // An error report sets nothing: the line still shows what it showed.
    {"nothing set keeps the text before", {false, false, false}, StatusAfterAction::keep},
    {"ending on an activity gives the line back", {true, false, false}, StatusAfterAction::before_press},
    {"an activity after a result is no result", {true, true, false}, StatusAfterAction::before_press},
    {"stopped during an activity", {true, false, true}, StatusAfterAction::stopped},
    {"stopped, nothing set", {false, false, true}, StatusAfterAction::stopped},
    {"a result after the stop stands", {false, true, true}, StatusAfterAction::keep},
    {"stopped on an activity after a result", {true, true, true}, StatusAfterAction::stopped},
};

TEST(ActionStatus, TheTextAnActionLeaves) {
    for (const StatusCase& c : status_cases) EXPECT_EQ(status_after_action(c.status), c.expected) << c.name;
}

struct PercentCase {
    const char* name;
    std::optional<transfer::FetchActivity> activity;
    std::int64_t file_percent;
    int expected;
};

const PercentCase percent_cases[] = {
    {"no activity: the file's own", std::nullopt, 42, 42},
    {"the .zip before its count is known", transfer::FetchActivity{"a.zip", 0, 0}, 70, 70},
    {"volume 1 of 4 half in", transfer::FetchActivity{"a.z01", 1, 4}, 50, 12},
    {"volume 2 of 2 just begun", transfer::FetchActivity{"a.z02", 2, 2}, 0, 50},
    {"the last volume complete", transfer::FetchActivity{"a.z04", 4, 4}, 100, 100},
    {"an index past the count is the file's own", transfer::FetchActivity{"a.z05", 5, 4}, 30, 30},
    {"a percent above 100 is clamped", std::nullopt, 250, 100},
    {"a negative percent is clamped", transfer::FetchActivity{"a.z03", 3, 3}, -5, 66},
};

TEST(ActionStatus, TheWholeArchivesPercent) {
    for (const PercentCase& c : percent_cases)
        EXPECT_EQ(archive_percent(c.activity, c.file_percent), c.expected) << c.name;
}

TEST(ActionStatus, StripTexts) {
    EXPECT_EQ(strip_figures(37, "1.25"), "37% [1.25mb/s]");
    EXPECT_EQ(strip_text("assets_kelvo_main_229to230.z02", 50, "0"), "assets_kelvo_main_229to230.z02  50% [0mb/s]");
    // No file named yet: the figures alone, without a leading gap.
    EXPECT_EQ(strip_text("", 0, "0"), "0% [0mb/s]");
    EXPECT_EQ(progress_text({12, 120000, 1000000, "0.25"}), "12% 120000 / 1000000 [0.25mb/s]");
    EXPECT_EQ(progress_text({0, 5, 0, "0"}), "0% 5 / 0 [0mb/s]");
}

}  // namespace
}  // namespace kelvo::window
