// Runs a program as a child process with captured output, an optional
// Ctrl+C (SIGINT) when a condition holds, and a hard time limit.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelvo::testing {

// A signal sent to the child once, the first time its condition holds
// (polled like RunOptions::interrupt_when, after the steps before it).
struct SignalStep {
    std::function<bool(const std::string& out)> when;
    int signal;
};

struct RunOptions {
    // The program run_kelvo_patch runs; empty: this build's kelvo-patch.
    std::string program;
    // Added to (or replacing in) the parent's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Names taken out of the child's environment (applied before the above).
    std::vector<std::string> unset_environment;
    // Empty: the parent's current folder.
    std::filesystem::path working_folder;
    // After this the child is killed (SIGKILL) and the result says timed_out.
    std::chrono::milliseconds timeout{60000};
    // Polled about every 10 ms with the standard output so far; SIGINT is
    // sent once, the first time it returns true.
    std::function<bool(const std::string& out)> interrupt_when;
    // The signal interrupt_when sends (SIGINT: 2).
    int interrupt_signal = 2;
    // Called once with the child's process id as soon as it has started.
    std::function<void(int pid)> started;
    // Further signals, sent in this order.
    std::vector<SignalStep> signals;
    // The read end of the child's standard output is closed the first time
    // this returns true, as by a reader that stops reading (`| head`).
    std::function<bool(const std::string& out)> close_out_when;
    // Standard output goes to a terminal (a pseudo-terminal in raw mode, so
    // the bytes come as written) instead of a pipe, as when a user watches
    // the run; close_out_when then closes the terminal's other end.
    bool out_terminal = false;
    // The terminal's width in columns (out_terminal); 0 leaves it as the
    // system makes a new one (no width: 0 columns).
    unsigned short terminal_columns = 0;
    // > 0: the child runs with at most this many open descriptors (soft and
    // hard RLIMIT_NOFILE), set by prlimit in the child before the program
    // starts, and holds no descriptor but the standard streams at its start.
    unsigned open_file_limit = 0;
};

struct RunResult {
    int exit_status = -1;  // -1 when the child did not exit normally
    bool signaled = false;
    int signal = 0;
    bool timed_out = false;
    bool interrupted = false;  // SIGINT was sent
    std::size_t signals_sent = 0;  // of RunOptions::signals
    bool out_closed = false;
    std::chrono::steady_clock::time_point last_signal_at{};  // when the last of the signals went
    std::chrono::steady_clock::time_point ended_at{};
    std::string out;
    std::string err;
};

// argv[0] is the program path (looked up in PATH when it has no "/"). A
// Windows program (the .exe under test, or a copy of it) is started by the
// build's program runner when it has one (KELVO_PROGRAM_RUNNER: wine).
RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options = {});

// The command run_process starts for argv: argv itself, or the runner
// before it when argv[0] is a Windows program and the build names a runner.
std::vector<std::string> command_for(const std::vector<std::string>& argv);
// The build's program runner; empty when programs start directly.
std::string program_runner();

// The batch downloader under test (this build's kelvo-patch, or the program
// KELVO_PROGRAM_UNDER_TEST named), with the given words after its path.
std::string kelvo_patch_binary();
RunResult run_kelvo_patch(const std::vector<std::string>& words, const RunOptions& options = {});

}  // namespace kelvo::testing
