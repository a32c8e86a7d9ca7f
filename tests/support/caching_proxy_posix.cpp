/*
 * Runs a real squid as a child process. Each start attempt gets its own temporary folder and port:
 * the configuration is written there, the folder is handed to squid's user, one squid run builds
 * the cache and a second, forked one serves. An attempt that fails leaves no child behind, so its
 * state can be replaced by the next. Queries keep nothing in memory; they read squid's files in
 * that folder anew on each call.
 */
#include "support/caching_proxy.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/fixtures.hpp"
#include "support/run_program.hpp"

namespace kelvo::testing {

namespace fs = std::filesystem;

namespace {

// The user squid runs as: the test's own, or nobody for a test run as root
// (squid will not keep root's rights).
struct ProxyUser {
    std::string name;
    uid_t uid;
    gid_t gid;
};

ProxyUser proxy_user() {
    // The C library may reuse the storage behind this entry, so the name is copied into a string
    // of its own.
    const passwd* entry = geteuid() == 0 ? getpwnam("nobody") : getpwuid(geteuid());
    if (entry == nullptr) throw std::runtime_error("caching proxy: no user to run squid as");
    return {entry->pw_name, entry->pw_uid, entry->pw_gid};
}

// Does nothing unless the test runs as root; otherwise squid already has the test's own user.
void hand_over(const fs::path& folder, const ProxyUser& user) {
    if (geteuid() != 0) return;
    if (chown(folder.c_str(), user.uid, user.gid) != 0)
        throw std::runtime_error("caching proxy: cannot hand " + folder.string() + " to " + user.name);
    // The iterator yields what lies below the folder but not the folder itself, hence the separate
    // chown above.
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (chown(entry.path().c_str(), user.uid, user.gid) != 0)
            throw std::runtime_error("caching proxy: cannot hand " + entry.path().string() + " to " + user.name);
}

// The settings of this test proxy; the caching rules are the ones a site
// uses (packaging/proxy/kelvo-patch.conf).
std::string configuration_text(const fs::path& folder, int port, const std::string& user,
                               const std::string& extra_settings) {
    const std::string dir = folder.string();
    std::ostringstream text;
    // squid applies the first http_access line that matches, so the allow must stand before the
    // deny.
    text << "http_port 127.0.0.1:" << port << "\n"
         << "acl loopback src 127.0.0.1/32\n"
         << "http_access allow loopback\n"
         << "http_access deny all\n"
         << "cache_effective_user " << user << "\n"
         << "pid_filename none\n"
         << "include " << KELVO_SOURCE_DIR << "/packaging/proxy/kelvo-patch.conf\n"
         << "cache_dir ufs " << dir << "/cache 256 4 16\n"
         << "cache_mem 8 MB\n"
         << "cache_log " << dir << "/cache.log\n"
         << "access_log stdio:" << dir << "/access.log\n"
         << "cache_store_log none\n"
         << "coredump_dir " << dir << "\n"
         << "netdb_filename none\n"
         << "pinger_enable off\n"
         // The origin is named by its address; nothing is looked up elsewhere.
         << "dns_nameservers 127.0.0.1\n"
         << "visible_hostname kelvo-test-proxy\n"
         // A test's end stops it at once, not after the usual half minute.
         << "shutdown_lifetime 0 seconds\n"
         << extra_settings;
    return text.str();
}

// A bare TCP connect that sends no request. It is refused while nothing listens, which the start
// loop takes as "not yet".
bool accepts_connections(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

// A missing file reads as empty, so a log squid has not yet made means no answers, or a shorter
// error text, instead of an exception.
std::string read_if_there(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(path, ignored) ? read_file(path) : std::string();
}

}  // namespace

struct CachingProxy::State {
    TempDir folder{"kelvo-squid"};
    int port = 0;
    // Positive only while a child waits to be reaped. It goes back to -1 after the wait, because
    // the system may then give the number to another process.
    pid_t pid = -1;
    fs::path config() const { return folder.path() / "squid.conf"; }
    fs::path cache_log() const { return folder.path() / "cache.log"; }
    fs::path access_log() const { return folder.path() / "access.log"; }

    void stop() {
        // kill with -1 would signal every process the test may signal, and with 0 its own process
        // group.
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        // Bounded: squid ends within a second once told to end at once.
        for (int i = 0; i < 500; ++i) {
            // waitpid gives 0 while squid still runs and its pid once it is reaped; 500 rounds of
            // 10 ms allow about 5 seconds.
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // SIGKILL cannot be caught, so the wait below may block.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }

    // Starts squid on a free port; false when it ended before taking
    // connections (another process may have taken the port meanwhile).
    bool start(const ProxyUser& user, const std::string& extra_settings) {
        port = closed_port();
        {
            // The unnamed stream closes at the end of this statement, so the file is complete
            // before squid reads it.
            std::ofstream(config()) << configuration_text(folder.path(), port, user.name, extra_settings);
        }
        // Comes after the configuration is written, so that it is handed over too, and before
        // squid has to create its cache here as that user.
        hand_over(folder.path(), user);
        RunOptions options;
        options.timeout = std::chrono::seconds(60);
        // A service name of its own: squid names its shared memory after it,
        // and squids of tests that run at once would share it otherwise.
        const std::string service = "kelvo" + std::to_string(port);
        const RunResult made = run_process(
            {CachingProxy::program().string(), "-n", service, "-z", "-N", "-f", config().string()}, options);
        // This throws instead of returning false, so the constructor makes no further attempt.
        if (made.exit_status != 0)
            throw std::runtime_error("caching proxy: squid -z failed: " + made.err + read_if_there(cache_log()));

        // Built before the fork: the child of a process that may have threads should not allocate
        // memory before exec.
        const std::string program = CachingProxy::program().string();
        const std::string config_path = config().string();
        const std::string output = (folder.path() / "squid.out").string();
        pid = fork();
        if (pid < 0) throw std::runtime_error("caching proxy: fork failed");
        if (pid == 0) {
#ifdef __linux__
            // Ends with the test, should the test end without stopping it.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
#endif
            // Catches what squid prints before its own log is open; the constructor adds it to its
            // error.
            const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            execl(program.c_str(), program.c_str(), "-n", service.c_str(), "-N", "-f", config_path.c_str(),
                  static_cast<char*>(nullptr));
            // Reached only when exec fails. _exit skips the exit handlers and stream buffers
            // copied from the test; the parent sees the child end and start returns false.
            _exit(127);
        }
        // 1500 rounds of 10 ms give squid at least 15 seconds.
        for (int i = 0; i < 1500; ++i) {
            if (accepts_connections(port)) return true;
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        stop();
        return false;
    }
};

fs::path CachingProxy::program() {
    // A variable set to nothing counts as not set.
    if (const char* named = std::getenv("KELVO_SQUID"); named != nullptr && *named != '\0') return named;
    return "/usr/sbin/squid";
}

bool CachingProxy::installed() { return access(program().c_str(), X_OK) == 0; }

CachingProxy::CachingProxy(const std::string& extra_settings) {
    const ProxyUser user = proxy_user();
    for (int attempt = 0; attempt < 3; ++attempt) {
        state_ = std::make_unique<State>();
        if (state_->start(user, extra_settings)) return;
    }
    // state_ still holds the last attempt, so its logs can be read here.
    throw std::runtime_error("caching proxy: squid did not start; its log:\n" + read_if_there(state_->cache_log()) +
                             read_if_there(state_->folder.path() / "squid.out"));
}

CachingProxy::~CachingProxy() {
    // The process ends before state_, and with it the folder squid writes to, is destroyed.
    if (state_) state_->stop();
}

std::string CachingProxy::address() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<ProxyAnswer> CachingProxy::answers() const {
    // squid's native format: time, elapsed, client, result/status, bytes,
    // method, URL, ...
    std::vector<ProxyAnswer> answers;
    std::istringstream log(read_if_there(state_->access_log()));
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream fields(line);
        std::string time, elapsed, client, result, bytes, method, url;
        // Keeps the fourth and seventh fields and ignores what follows; a line with fewer than
        // seven fields is skipped.
        if (fields >> time >> elapsed >> client >> result >> bytes >> method >> url)
            answers.push_back({result, url});
    }
    return answers;
}

bool CachingProxy::wait_for_answer(const std::function<bool(const ProxyAnswer&)>& condition,
                                   std::chrono::milliseconds timeout) const {
    // The log is read before the deadline is checked, so even a zero timeout looks once. Answers
    // logged before the call count too.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (const auto& answer : answers())
            if (condition(answer)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string CachingProxy::configuration() const { return read_if_there(state_->config()); }

}  // namespace kelvo::testing
