// The fixtures' POSIX halves: mkdtemp, a socket's port, the environment,
// the file size limit, and archives made by the real zip tool (touch gives
// a member its modification time).
#include "support/fixtures.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "support/run_program.hpp"

namespace kelvo::testing {

namespace fs = std::filesystem;

TempDir::TempDir(std::string_view prefix) {
    // mkdtemp replaces the X's in place, so the pattern must be a writable string, and it holds
    // the real folder name only after the call.
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot make a temporary folder");
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

// Binds port 0 so that the system picks a free port, reads the number back and closes the socket.
// As listen is never called, a connection to the port is refused while nothing else takes it.
int closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        throw std::runtime_error("cannot bind a port on 127.0.0.1");
    }
    ::close(fd);
    return ntohs(address.sin_port);
}

void set_env(const char* name, const char* value) { ::setenv(name, value, 1); }

void unset_env(const char* name) { ::unsetenv(name); }

std::vector<std::string> make_zip(const fs::path& folder, const std::string& name,
                                  const std::vector<ZipContent>& members, const std::vector<std::string>& options) {
    std::error_code ignored;
    fs::remove(folder / (name + ".zip"), ignored);
    // Old volumes are removed up to the first missing number. If a longer archive of the same name
    // left its fourth volume behind, the listing at the end would count it as part of a new
    // three-volume one.
    for (std::uint64_t n = 1; fs::remove(folder / (name + volume_suffix(n)), ignored); ++n) {
    }
    TempDir staging("kelvo-zip");
    std::vector<std::string> argv{"zip", "-q", "-X"};
    argv.insert(argv.end(), options.begin(), options.end());
    // The path must be absolute, since zip runs in the staging folder and would resolve a relative
    // one there.
    argv.push_back((fs::absolute(folder) / (name + ".zip")).string());
    for (const auto& member : members) {
        const fs::path path = staging.path() / member.name;
        fs::create_directories(path.parent_path());
        write_file(path, member.content);
        if (!member.modified.empty()) {
            // touch reads the date as local time, and zip records local time too.
            const RunResult touched = run_process({"touch", "-d", member.modified, path.string()});
            if (touched.exit_status != 0) throw std::runtime_error("touch failed: " + touched.err);
        }
        // Names are passed relative to the staging folder, so the archive records them without the
        // temporary path and in the order of members.
        argv.push_back(member.name);
    }
    RunOptions run_options;
    run_options.working_folder = staging.path();
    run_options.timeout = std::chrono::seconds(60);
    const RunResult result = run_process(argv, run_options);
    if (result.exit_status != 0) {
        throw std::runtime_error("zip failed (" + std::to_string(result.exit_status) + "): " + result.err);
    }
    std::vector<std::string> files{name + ".zip"};
    for (std::uint64_t n = 1; fs::exists(folder / (name + volume_suffix(n))); ++n) {
        files.push_back(name + volume_suffix(n));
    }
    return files;
}

bool runs_as_root() { return ::geteuid() == 0; }

FileSizeLimit::FileSizeLimit(std::uint64_t bytes) {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    saved_current_ = limit.rlim_cur;
    // Ignored before the limit drops: a write past the limit then fails with EFBIG, where the
    // signal's default action would end the process.
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Lowers just the soft limit; the hard one stays, so the destructor can raise it again without
    // privileges. The limit holds for the whole process, not for one file.
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit() {
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(saved_current_);
    // The limit goes back before the signal handler, so no write can meet the low limit with the
    // default action in force.
    setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, saved_handler_);
}

}  // namespace kelvo::testing
