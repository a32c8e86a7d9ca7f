/*
 * Starts a child with posix_spawn and gathers its two output streams until it ends, by a
 * single-threaded loop that wakes at least about every 10 ms. Each pass reads what has arrived,
 * then tries the caller's conditions on the output so far, then the deadline, then whether the
 * child has exited. Standard output comes through a pipe or a pseudo-terminal, whose descriptors
 * are put in the pipe's place so that the loop treats both alike. Setup failures throw, while
 * whatever happens to the running child is reported in RunResult.
 */
#include "support/run_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kelvo::testing {

namespace {

// Takes the code as an argument because posix_spawn returns its error number, whereas the other
// calls here leave it in errno.
std::runtime_error system_error(const std::string& what, int code) {
    return std::runtime_error(what + ": " + std::strerror(code));
}

// Owns both descriptors; -1 marks a closed end, so closing twice does no harm.
struct Pipe {
    int read_end = -1;
    int write_end = -1;
    Pipe() {
        int fds[2];
        // Close-on-exec keeps these descriptors out of the started program, which gets only the
        // copies dup2 makes on its standard streams. An inherited write end would hold back end of
        // file.
        if (::pipe2(fds, O_CLOEXEC) != 0) throw system_error("pipe", errno);
        read_end = fds[0];
        write_end = fds[1];
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    void close_read() {
        if (read_end >= 0) ::close(read_end);
        read_end = -1;
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

// A pseudo-terminal: the child writes to the terminal's end, the parent
// reads what it wrote from the other.
struct Terminal {
    int read_end = -1;
    int write_end = -1;
    explicit Terminal(unsigned short columns) {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the calling
        // process.
        read_end = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (read_end < 0) throw system_error("posix_openpt", errno);
        if (::grantpt(read_end) != 0 || ::unlockpt(read_end) != 0) throw system_error("unlockpt", errno);
        write_end = ::open(::ptsname(read_end), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (write_end < 0) throw system_error("open the terminal", errno);
        termios raw{};
        ::tcgetattr(write_end, &raw);
        ::cfmakeraw(&raw);  // no "\r" before each "\n"
        ::tcsetattr(write_end, TCSANOW, &raw);
        if (columns != 0) {
            winsize size{};
            size.ws_row = 24;
            size.ws_col = columns;
            ::ioctl(write_end, TIOCSWINSZ, &size);
        }
    }
    ~Terminal() {
        if (read_end >= 0) ::close(read_end);
        close_write();
    }
    void close_write() {
        if (write_end >= 0) ::close(write_end);
        write_end = -1;
    }
};

// Removals come before additions, so a name in both lists ends up set, and of repeated additions
// the last wins. An entry is split at its first "=": "A=b=c" gives the name A and the value "b=c".
std::vector<std::string> child_environment(const RunOptions& options) {
    std::map<std::string, std::string> values;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string::npos) continue;
        values[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& name : options.unset_environment) values.erase(name);
    for (const auto& [name, value] : options.environment) values[name] = value;
    std::vector<std::string> result;
    for (const auto& [name, value] : values) result.push_back(name + "=" + value);
    return result;
}

// The pointers refer to the strings' own storage, so texts must outlive the result and stay
// unchanged while it is used. The closing null is the end mark that posix_spawn expects.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (auto& text : texts) result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

// Reads what is there; false at end of file.
bool drain(int fd, std::string& into) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            // A short read returns to the caller, which polls again for any more; a full buffer
            // means more may be waiting, so the loop reads on.
            if (static_cast<std::size_t>(n) < sizeof buffer) return true;
            continue;
        }
        if (n == 0) return false;
        if (errno == EINTR) continue;
        // The read ends are non-blocking once the child runs, so this means nothing is there for
        // now, not that the stream has ended.
        if (errno == EAGAIN) return true;
        // Other errors count as the end too: on Linux a pseudo-terminal reports EIO, not end of
        // file, once its other side is closed.
        return false;
    }
}

// True when the file starts as a Windows program does ("MZ"): the .exe
// under test, or a copy a test made of it under another name.
bool is_windows_program(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    char magic[2] = {};
    // A file that cannot be opened or has fewer than two bytes fails the read and counts as no
    // Windows program.
    return file.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

}  // namespace

std::string program_runner() { return KELVO_PROGRAM_RUNNER; }

// With a runner R, {"a.exe", "x"} becomes {R, "a.exe", "x"}; an empty argv passes through
// unchanged.
std::vector<std::string> command_for(const std::vector<std::string>& argv) {
    const std::string runner = program_runner();
    if (runner.empty() || argv.empty() || !is_windows_program(argv.front())) return argv;
    std::vector<std::string> command{runner};
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

RunResult run_process(const std::vector<std::string>& program_argv, const RunOptions& options) {
    if (program_argv.empty()) throw std::invalid_argument("run_process: no program");
    const std::vector<std::string> argv = command_for(program_argv);
    Pipe out;
    Pipe err;
    std::optional<Terminal> terminal;
    if (options.out_terminal) {
        terminal.emplace(options.terminal_columns);
        // The parent reads the terminal in the pipe's place.
        out.close_write();
        out.close_read();
        out.read_end = terminal->read_end;
        out.write_end = terminal->write_end;
        // The descriptors now belong to out; clearing them here keeps the Terminal's destructor
        // from closing them a second time.
        terminal->read_end = terminal->write_end = -1;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A child that reads its standard input meets end of file at once instead of waiting on the
    // test runner's.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out.write_end, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.write_end, STDERR_FILENO);
    if (!options.working_folder.empty()) {
        // This takes effect in the child before the program is executed, so a relative program
        // path with a "/" is resolved from the working folder.
        posix_spawn_file_actions_addchdir_np(&actions, options.working_folder.c_str());
    }
    // The child starts with default signal handling, whatever the test runner set.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGHUP);
    // A signal blocked in the parent would otherwise stay blocked in the child, and one sent by
    // the loop below would remain pending.
    sigset_t no_mask;
    sigemptyset(&no_mask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &no_mask);
    // Without these flags posix_spawn ignores the two sets stored above.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    // A copy, so that argv[0] still names the program in the error message when prlimit is put in
    // front.
    std::vector<std::string> arguments = argv;
    if (options.open_file_limit > 0) {
        // Only the three standard streams, whatever the test runner left
        // open, so the limit leaves the child the same room everywhere.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        const std::string limit = std::to_string(options.open_file_limit);
        // A limit of 64 gives "prlimit --nofile=64:64 -- program ...", soft and hard alike; the
        // "--" keeps prlimit from reading the program's options as its own.
        arguments.insert(arguments.begin(), {"prlimit", "--nofile=" + limit + ":" + limit, "--"});
    }
    std::vector<std::string> environment = child_environment(options);
    auto argument_pointers = pointers(arguments);
    auto environment_pointers = pointers(environment);
    pid_t pid = 0;
    const int spawned = arguments[0].find('/') == std::string::npos
                            ? posix_spawnp(&pid, arguments[0].c_str(), &actions, &attributes,
                                           argument_pointers.data(), environment_pointers.data())
                            : posix_spawn(&pid, arguments[0].c_str(), &actions, &attributes,
                                          argument_pointers.data(), environment_pointers.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) throw system_error("cannot start " + argv[0], spawned);
    if (options.started) options.started(pid);
    // The parent must give up its write ends, or the pipes would never reach end of file and the
    // final reads would not finish.
    out.close_write();
    err.close_write();
    ::fcntl(out.read_end, F_SETFL, O_NONBLOCK);
    ::fcntl(err.read_end, F_SETFL, O_NONBLOCK);

    RunResult result;
    // The clock starts only after the started callback has returned, so time spent there does not
    // count.
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    bool out_open = true;
    bool err_open = true;
    bool exited = false;
    int status = 0;
    while (!exited) {
        // poll skips an entry whose descriptor is -1, which drops a finished stream. The 10 ms
        // limit lets the conditions and the deadline be checked while the child is silent.
        pollfd fds[2] = {{out_open ? out.read_end : -1, POLLIN, 0}, {err_open ? err.read_end : -1, POLLIN, 0}};
        ::poll(fds, 2, 10);
        // A hangup can arrive without POLLIN, and it takes a read to find the end of file and
        // clear out_open.
        if (out_open && (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            out_open = drain(out.read_end, result.out);
        }
        if (err_open && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            err_open = drain(err.read_end, result.err);
        }
        if (!result.interrupted && options.interrupt_when && options.interrupt_when(result.out)) {
            ::kill(pid, options.interrupt_signal);
            result.interrupted = true;
        }
        // signals_sent doubles as the index of the next step. At most one step is taken per pass,
        // so two whose conditions already hold go out in order, in separate passes.
        if (result.signals_sent < options.signals.size() && options.signals[result.signals_sent].when(result.out)) {
            ::kill(pid, options.signals[result.signals_sent].signal);
            ++result.signals_sent;
            result.last_signal_at = std::chrono::steady_clock::now();
        }
        if (!result.out_closed && options.close_out_when && options.close_out_when(result.out)) {
            out.close_read();
            // Also keeps the final reads after the loop away from the closed descriptor.
            out_open = false;
            result.out_closed = true;
        }
        if (!result.timed_out && std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // The loop goes on until waitpid collects the killed child, so no zombie is left and
            // the result shows SIGKILL as its signal.
            result.timed_out = true;
        }
        // WNOHANG gives 0 while the child runs. Signals are sent only before this call collects
        // it, so the process id cannot yet belong to another process.
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == pid) exited = true;
    }
    // Taken when the exit is noticed, which may be a poll interval after it happened, and before
    // the remaining output is read.
    result.ended_at = std::chrono::steady_clock::now();
    // What the child wrote just before it ended.
    while (out_open) out_open = drain(out.read_end, result.out);
    while (err_open) err_open = drain(err.read_end, result.err);

    // A child ended by a signal skips this and keeps the initial -1.
    if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) {
        result.signaled = true;
        result.signal = WTERMSIG(status);
    }
    return result;
}

std::string kelvo_patch_binary() { return KELVO_PATCH_BINARY; }

// The words follow the program path unchanged, with no shell between, so spaces and quotes in them
// need no escaping.
RunResult run_kelvo_patch(const std::vector<std::string>& words, const RunOptions& options) {
    std::vector<std::string> argv{options.program.empty() ? kelvo_patch_binary() : options.program};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv, options);
}

}  // namespace kelvo::testing
