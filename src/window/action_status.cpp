/*
 * Turns what a window noted during an action into its closing status choice, an overall percent
 * and display strings, keeping no state between calls.
 */
#include "window/action_status.hpp"

#include <algorithm>

namespace kelvo::window {

StatusAfterAction status_after_action(const ActionStatus& status) {
    // Tested before the activity alone, so a stop outranks the earlier text; a result no activity
    // has replaced survives even a stop.
    if (status.stop_asked && (status.showing_activity || !status.result_set)) return StatusAfterAction::stopped;
    if (status.showing_activity) return StatusAfterAction::before_press;
    return StatusAfterAction::keep;
}

int archive_percent(const std::optional<transfer::FetchActivity>& activity, std::int64_t file_percent) {
    const std::int64_t percent = std::clamp<std::int64_t>(file_percent, 0, 100);
    // A zero count must leave here, before it becomes the divisor below.
    if (!activity || activity->count == 0 || activity->index == 0 || activity->index > activity->count)
        return static_cast<int>(percent);
    // Volume 3 of 4 at 50 percent gives 250, and 250 / 4 is cut to 62.
    const auto done = static_cast<std::int64_t>(activity->index - 1) * 100 + percent;
    return static_cast<int>(done / static_cast<std::int64_t>(activity->count));
}

std::string strip_figures(int percent, std::string_view rate) {
    return std::to_string(percent) + "% [" + std::string(rate) + "mb/s]";
}

std::string strip_text(std::string_view file, int percent, std::string_view rate) {
    if (file.empty()) return strip_figures(percent, rate);
    // The views are copied into strings because + joins no string_view to a string before C++26.
    return std::string(file) + std::string(strip_gap) + strip_figures(percent, rate);
}

std::string progress_text(const transfer::ProgressFigures& figures) {
    return std::to_string(figures.percent) + "% " + std::to_string(figures.current) + " / " +
           std::to_string(figures.total) + " [" + figures.rate + "mb/s]";
}

}  // namespace kelvo::window
