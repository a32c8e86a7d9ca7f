// Child processes on Windows: CreateProcessW with the output and the error
// stream on pipes, a working folder, an environment and a time limit. A
// Ctrl+C for the child is a Ctrl+Break to its own process group, the one
// console event a parent can send a child. Terminals and POSIX signals have
// no Windows form: the tests that need them are the Linux build's. (The
// archive fixtures start no zip here: support/zip_writer.hpp makes them.)
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "support/run_program.hpp"

namespace kelvo::testing {

namespace {

// Converts UTF-8 in two passes: the first call measures, the second fills. The length is passed
// explicitly, so size counts no terminator. Empty text returns early because MultiByteToWideChar
// treats a length of 0 as an error.
std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

// One argument as the C runtime's command-line split reads it back.
std::wstring quoted(const std::wstring& word) {
    // An empty word must still be quoted, or the argument would vanish from the command line.
    if (!word.empty() && word.find_first_of(L" \t\"") == std::wstring::npos) return word;
    std::wstring out = L"\"";
    // Backslashes are special to the split only in front of a quote, so a run is counted first and
    // written once the character after it is known.
    std::size_t backslashes = 0;
    for (const wchar_t c : word) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more backslash escapes the quote itself: x\"y
        // becomes "x\\\"y". Before any other character the run stays as it is, so C:\my dir keeps
        // its single backslash.
        out.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    return out + L"\"";
}

bool is_file(const std::wstring& path) {
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// A bare name is looked up in PATH, as a POSIX shell would. (Wine starts a
// Linux program too, but detached: without its exit status or the pipes.)
std::wstring program_path(const std::string& name) {
    const std::wstring program = wide(name);
    // A name with a slash of either kind is already a path and skips the search.
    if (name.find_first_of("/\\") != std::string::npos) return program;
    std::wstring folders(32768, L'\0');
    // The buffer holds the longest value a variable can have. The call returns the length without
    // the terminator, or 0 when PATH is unset, which leaves no folder to try.
    folders.resize(::GetEnvironmentVariableW(L"PATH", folders.data(), static_cast<DWORD>(folders.size())));
    for (std::size_t start = 0; start < folders.size();) {
        // The last folder has no semicolon after it; min turns npos into the end of the string,
        // and start then passes the end and stops the loop.
        const std::size_t end = std::min(folders.find(L';', start), folders.size());
        const std::wstring folder = folders.substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        // Within one folder the name with .exe wins over the bare name, but an earlier folder wins
        // over both.
        for (const wchar_t* suffix : {L".exe", L""})
            if (const std::wstring candidate = folder + L"\\" + program + suffix; is_file(candidate)) return candidate;
    }
    // Nothing matched: the bare name goes on to CreateProcessW, whose failure run_process reports.
    return program;
}

// The parent's environment with the options' changes, as CreateProcessW takes it.
std::wstring environment_block(const RunOptions& options) {
    std::map<std::wstring, std::wstring> variables;  // by name; case differences are the same name to Windows
    wchar_t* strings = ::GetEnvironmentStringsW();
    // The block is a row of terminated strings closed by an empty one, so each step skips the text
    // and its terminator.
    for (const wchar_t* entry = strings; *entry != L'\0'; entry += wcslen(entry) + 1) {
        const std::wstring text = entry;
        // The search starts at 1 because Windows keeps entries whose name begins with an equals
        // sign, such as =C:=C:\work; there the name is =C: and the value C:\work.
        const std::size_t equals = text.find(L'=', 1);
        if (equals != std::wstring::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    ::FreeEnvironmentStringsW(strings);
    // Removals come before additions, so a name in both lists ends up set to the new value.
    for (const auto& name : options.unset_environment) variables.erase(wide(name));
    for (const auto& [name, value] : options.environment) variables[wide(name)] = wide(value);
    std::wstring block;
    for (const auto& [name, value] : variables) block += name + L"=" + value + L'\0';
    // The extra terminator makes the empty string that ends the block.
    return block + L'\0';
}

// Drains one pipe on its own thread, so a child that fills one stream cannot block while the
// parent waits on the other. The thread holds a pointer to this object, which must stay in place
// until the join. While the thread runs, text is reached under the mutex.
struct Reader {
    HANDLE pipe = INVALID_HANDLE_VALUE;
    std::string text;
    std::mutex mutex;
    std::thread thread;
    std::atomic<bool> closing{false};
    void start() {
        thread = std::thread([this] {
            char chunk[4096];
            DWORD got = 0;
            // The read fails once the last write end is closed, which is the normal end of the
            // stream.
            while (::ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) != 0 && got > 0) {
                // The flag is looked at after a read returns, so it takes effect with the child's
                // next output, and that chunk is dropped.
                if (closing) break;  // as a reader that stops reading: the child's next writes fail
                const std::lock_guard lock(mutex);
                text.append(chunk, got);
            }
            ::CloseHandle(pipe);
            pipe = INVALID_HANDLE_VALUE;
        });
    }
    std::string snapshot() {
        const std::lock_guard lock(mutex);
        return text;
    }
};

}  // namespace

std::string program_runner() { return {}; }

// Programs start directly here, with no runner in front of them.
std::vector<std::string> command_for(const std::vector<std::string>& argv) { return argv; }

RunResult run_process(const std::vector<std::string>& argv, const RunOptions& options) {
    if (argv.empty()) throw std::invalid_argument("run_process: no program");
    if (options.out_terminal || !options.signals.empty())
        throw std::runtime_error("run_process: no terminals or POSIX signals on Windows");
    // Makes the pipe and NUL handles inheritable. The read ends lose that again below: a copy of
    // one in the child would keep the pipe open after the reader closes it, and the child's writes
    // would not fail.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Reader out, err;
    HANDLE out_write = nullptr, err_write = nullptr;
    if (::CreatePipe(&out.pipe, &out_write, &inherited, 0) == 0 || ::CreatePipe(&err.pipe, &err_write, &inherited, 0) == 0)
        throw std::runtime_error("run_process: no pipe");
    ::SetHandleInformation(out.pipe, HANDLE_FLAG_INHERIT, 0);
    ::SetHandleInformation(err.pipe, HANDLE_FLAG_INHERIT, 0);
    // The child's input is at its end from the first read, so a program that reads it does not
    // hang.
    const HANDLE nothing = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherited,
                                         OPEN_EXISTING, 0, nullptr);

    const std::wstring application = program_path(argv.front());
    std::wstring command_line = quoted(application);
    for (std::size_t i = 1; i < argv.size(); ++i) command_line += L" " + quoted(wide(argv[i]));
    std::wstring environment = environment_block(options);
    const std::wstring folder = options.working_folder.empty() ? std::wstring() : options.working_folder.wstring();

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nothing;
    startup.hStdOutput = out_write;
    startup.hStdError = err_write;
    PROCESS_INFORMATION process{};
    // The command line goes in as a writable buffer because CreateProcessW may change it. The new
    // process group takes the child's process id as its own, which is what the Ctrl+Break below is
    // addressed to. The parent then closes its write ends, or the readers would not see the end of
    // the output.
    const BOOL started = ::CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE,
                                          CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, environment.data(),
                                          folder.empty() ? nullptr : folder.c_str(), &startup, &process);
    ::CloseHandle(out_write);
    ::CloseHandle(err_write);
    ::CloseHandle(nothing);
    if (started == 0) {
        ::CloseHandle(out.pipe);
        ::CloseHandle(err.pipe);
        throw std::runtime_error("run_process: cannot start " + argv.front() + " (error " +
                                 std::to_string(::GetLastError()) + ")");
    }
    ::CloseHandle(process.hThread);
    // Runs before the readers start: a child that fills a pipe meanwhile waits until the callback
    // returns.
    if (options.started) options.started(static_cast<int>(process.dwProcessId));
    out.start();
    err.start();

    RunResult result;
    const auto deadline = std::chrono::steady_clock::now() + options.timeout;
    // Wakes every 10 ms at the latest to test the time limit and the two conditions. Each
    // condition sees all the output so far and is no longer asked once it has held.
    while (::WaitForSingleObject(process.hProcess, 10) == WAIT_TIMEOUT) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::TerminateProcess(process.hProcess, 1);
            // TerminateProcess returns before the process is gone, hence the unlimited wait after
            // the loop.
            result.timed_out = true;
            break;
        }
        if (!result.interrupted && options.interrupt_when && options.interrupt_when(out.snapshot())) {
            ::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, process.dwProcessId);
            result.interrupted = true;
        }
        if (!result.out_closed && options.close_out_when && options.close_out_when(out.snapshot())) {
            out.closing = true;
            result.out_closed = true;
        }
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    result.ended_at = std::chrono::steady_clock::now();
    DWORD code = 0;
    ::GetExitCodeProcess(process.hProcess, &code);
    ::CloseHandle(process.hProcess);
    // The readers may still be taking what the child left in the pipes. After the joins no thread
    // touches the texts, so they are moved out without the lock.
    out.thread.join();
    err.thread.join();
    // A timed-out run reports -1, not the 1 given to TerminateProcess.
    result.exit_status = result.timed_out ? -1 : static_cast<int>(code);
    result.out = std::move(out.text);
    result.err = std::move(err.text);
    return result;
}

std::string kelvo_patch_binary() { return KELVO_PATCH_BINARY; }

RunResult run_kelvo_patch(const std::vector<std::string>& words, const RunOptions& options) {
    std::vector<std::string> argv{options.program.empty() ? kelvo_patch_binary() : options.program};
    argv.insert(argv.end(), words.begin(), words.end());
    return run_process(argv, options);
}

}  // namespace kelvo::testing
