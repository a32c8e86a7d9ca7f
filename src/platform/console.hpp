// The console: messages on standard output, the progress line rewritten in
// place after a carriage return, and one-line error reports on the error
// stream that never land on the progress line's row.
#pragma once

#include <chrono>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::platform {

// When the progress line is drawn. On a terminal it is live: every text is
// drawn as it comes. Elsewhere (a log file, a pipe) a line is drawn at most
// once an interval, and its last text once more before what follows it (the
// end of the file), so a log keeps a few lines a file in the same form
// instead of ten a second; each on a line of its own (StdoutConsole).
class ProgressPacing {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::seconds log_interval{5};

    static ProgressPacing live() { return ProgressPacing(Clock::duration::zero()); }
    static ProgressPacing every(Clock::duration interval) { return ProgressPacing(interval); }
    // live() when standard output is a terminal, else every(log_interval).
    static ProgressPacing for_stdout();
    // Whether every text is drawn as it comes (a terminal's pacing).
    bool is_live() const { return interval_ == Clock::duration::zero(); }

    // A new text for the open line at now: true when it is to be drawn now;
    // otherwise it is held. The first text of a line is held a whole interval.
    bool take(std::string_view text, Clock::time_point now);
    // The held text, to draw before the line ends; nullopt when the last
    // text was drawn. Ends the line: the next take starts a new one.
    std::optional<std::string> end_line();

private:
    explicit ProgressPacing(Clock::duration interval) : interval_(interval) {}
    Clock::duration interval_;
    bool in_line_ = false;
    Clock::time_point last_drawn_{};
    std::optional<std::string> held_;
};

// The columns of the terminal standard output is, now (it may be resized
// at any time); 0 when it is no terminal or does not tell.
int console_columns();

// The exit status of a run whose standard output could no longer be
// written: what a shell shows for a program ended by SIGPIPE.
inline constexpr int console_closed_status = 141;

// Standard output as one front end's console. It knows whether its last
// output is a progress line still waiting for its line break.
class StdoutConsole {
public:
    explicit StdoutConsole(ProgressPacing pacing = ProgressPacing::for_stdout()) : pacing_(std::move(pacing)) {}
    // Draws a progress text still held.
    ~StdoutConsole();
    StdoutConsole(const StdoutConsole&) = delete;
    StdoutConsole& operator=(const StdoutConsole&) = delete;

    // Writes text and flushes, so messages and the progress line stay in order.
    // A failed write asks for the end of the run (request_run_end with
    // console_closed_status).
    void write(std::string_view text);
    // Rewrites the unterminated line: "\r" and the text, without a line
    // break, when the pacing draws it now (else a later write draws it).
    // Under a pacing that is not live (a log), a text drawn after another
    // of the same line ends that one with "\n" first, so a log holds each
    // drawn text on a line of its own; the last one is ended by what
    // follows, as on a terminal.
    void rewrite_line(std::string_view text);
    // The width of the console for the progress line: the terminal's
    // columns (console_columns) under a live pacing, else 0 (not known: a
    // log has no width, and is not asked).
    int columns() const { return pacing_.is_live() ? console_columns() : 0; }
    // Ends a progress line that is still open, so what follows has a row of its own.
    void end_open_line();

private:
    void draw(std::string_view text);
    // Draws the progress text the pacing held, before anything else is written.
    void draw_held();

    ProgressPacing pacing_;
    bool line_open_ = false;
};

// Writes "kelvo-patch: error: {text}" as a line on errors, after flushing
// standard output. A caller that may have a progress line open ends it first.
void report_error(std::ostream& errors, std::string_view text);

}  // namespace kelvo::platform
