#include "platform/console.hpp"

#include <cstdio>
#include <iostream>
#include <utility>

#include "platform/interrupt.hpp"

namespace kelvo::platform {

namespace {

// A console that can no longer be written (a closed pipe, a full disk) ends
// the run; what is left to print has nowhere to go.
void check_written(bool written) {
    if (!written || std::ferror(stdout) != 0) request_run_end(console_closed_status);
}

}  // namespace

bool ProgressPacing::take(std::string_view text, Clock::time_point now) {
    if (interval_ == Clock::duration::zero()) return true;
    if (!in_line_) {
        in_line_ = true;
        last_drawn_ = now;
    } else if (now - last_drawn_ >= interval_) {
        last_drawn_ = now;
        held_.reset();
        return true;
    }
    held_ = std::string(text);
    return false;
}

std::optional<std::string> ProgressPacing::end_line() {
    in_line_ = false;
    std::optional<std::string> held = std::move(held_);
    held_.reset();
    return held;
}

StdoutConsole::~StdoutConsole() { draw_held(); }

void StdoutConsole::write(std::string_view text) {
    if (!text.empty()) draw_held();
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    check_written(std::fflush(stdout) == 0 && written);
    // Messages after a transfer begin with a line break, which ends the progress line.
    if (!text.empty()) line_open_ = false;
}

void StdoutConsole::rewrite_line(std::string_view text) {
    if (pacing_.take(text, ProgressPacing::Clock::now())) draw(text);
}

void StdoutConsole::draw(std::string_view text) {
    // In a log the text before ends its own line.
    const bool ended = !line_open_ || pacing_.is_live() || std::fputc('\n', stdout) != EOF;
    const bool written = ended && std::fputc('\r', stdout) != EOF &&
                         std::fwrite(text.data(), 1, text.size(), stdout) == text.size();
    check_written(std::fflush(stdout) == 0 && written);
    line_open_ = true;
}

void StdoutConsole::draw_held() {
    if (const auto held = pacing_.end_line()) draw(*held);
}

void StdoutConsole::end_open_line() {
    draw_held();
    if (line_open_) write("\n");
}

void report_error(std::ostream& errors, std::string_view text) {
    std::cout.flush();
    std::fflush(stdout);
    errors << "kelvo-patch: error: " << text << std::endl;
}

}  // namespace kelvo::platform
