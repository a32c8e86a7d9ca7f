// What every toolkit's window decides the same way while an action runs and
// when it ends: which text the status line is left with, how far the whole
// archive is, and the progress strip's texts. Pure functions: no widgets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transfer/hooks.hpp"

namespace kelvo::window {

// What the status line went through during one action.
struct ActionStatus {
    bool showing_activity = false;  // its text is an activity ("Downloading ..."), not a result
    bool result_set = false;        // the action set a text of its own
    bool stop_asked = false;        // Stop or Esc was used
};

enum class StatusAfterAction {
    keep,          // the action's last result stands
    before_press,  // the text from before the press comes back
    stopped,       // stopped_status
};

// An activity is no result: an action that ends on one, or that set nothing
// after a stop, gives the line back (or says it was stopped).
StatusAfterAction status_after_action(const ActionStatus& status);

// How far the whole archive is, in percent (0 to 100): volume k of N counts
// the k - 1 before it as done (the walk fetches them in order, or found them
// there). A file on its own, and the ".zip" before its count is known, is
// its own progress.
int archive_percent(const std::optional<transfer::FetchActivity>& activity, std::int64_t file_percent);

// "{percent}% [{rate}mb/s]", the strip's figures.
std::string strip_figures(int percent, std::string_view rate);
// Between the file's name and the figures in the strip.
inline constexpr std::string_view strip_gap = "  ";
// The strip's whole text before any shortening: the file's name, the gap and
// the figures; the figures alone while no file is named.
std::string strip_text(std::string_view file, int percent, std::string_view rate);

// The figures of the console's progress line without its bar of dots:
// "{percent}% {current} / {total} [{rate}mb/s]".
std::string progress_text(const transfer::ProgressFigures& figures);

}  // namespace kelvo::window
