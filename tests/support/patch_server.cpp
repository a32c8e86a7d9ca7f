#include "support/patch_server.hpp"

// Debian builds cpp-httplib as a shared library with these features; the
// class layouts in the header depend on them, so they must match the build.
// (Linking needs the library: pkg-config cpp-httplib.)
#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#define CPPHTTPLIB_OPENSSL_SUPPORT
#endif
#ifndef CPPHTTPLIB_ZLIB_SUPPORT
#define CPPHTTPLIB_ZLIB_SUPPORT
#endif
#ifndef CPPHTTPLIB_BROTLI_SUPPORT
#define CPPHTTPLIB_BROTLI_SUPPORT
#endif
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

namespace kelvo::testing {

namespace {

constexpr std::size_t chunk_size = 64 * 1024;
constexpr auto longest_stall = std::chrono::seconds(60);

// A request path that stays inside the served folder: absolute, no ".."
// segment, no NUL or backslash.
bool is_safe_path(const std::string& path) {
    if (path.empty() || path.front() != '/') return false;
    if (path.find('\0') != std::string::npos || path.find('\\') != std::string::npos) return false;
    std::size_t start = 1;
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.compare(start, end - start, "..") == 0) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

struct PatchServer::State {
    std::filesystem::path root;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    std::atomic<bool> logging{false};

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::vector<std::string> requests;
    std::map<std::string, std::deque<Fault>> faults;
    std::map<std::string, std::string> redirects;
    std::set<std::string> started;
    std::set<int> client_ports;  // one per connection a client opened

    std::optional<Fault> take_fault(const std::string& path) {
        std::lock_guard lock(mutex);
        const auto found = faults.find(path);
        if (found == faults.end() || found->second.empty()) return std::nullopt;
        const Fault fault = found->second.front();
        found->second.pop_front();
        return fault;
    }

    // Holds a stalled answer until the server stops or the longest stall passes.
    void stall() {
        std::unique_lock lock(mutex);
        wake.wait_for(lock, longest_stall, [this] { return stopping; });
    }

    void handle(const httplib::Request& request, httplib::Response& response) {
        const std::string path = request.path;
        std::optional<std::string> redirect;
        {
            std::lock_guard lock(mutex);
            requests.push_back(path);
            client_ports.insert(request.remote_port);
            const auto found = redirects.find(path);
            if (found != redirects.end()) redirect = found->second;
        }
        if (logging) {
            std::lock_guard lock(mutex);
            std::printf("%s %s\n", request.method.c_str(), path.c_str());
            std::fflush(stdout);
        }
        if (redirect) {
            response.set_redirect(*redirect, 302);
            return;
        }
        const std::optional<Fault> fault = take_fault(path);
        if (fault == Fault::unavailable) {
            response.status = 503;
            response.set_content("Service Unavailable\n", "text/plain");
            return;
        }
        if (fault == Fault::forbidden || fault == Fault::gone) {
            response.status = fault == Fault::forbidden ? 403 : 410;
            response.set_content("Not here\n", "text/plain");
            return;
        }
        if (fault == Fault::long_not_found) {
            response.status = 404;
            response.set_content(std::string(4 << 20, 'x'), "text/plain");
            return;
        }
        std::error_code error;
        const std::filesystem::path file = root / path.substr(path.empty() ? 0 : 1);
        if (!is_safe_path(path) || !std::filesystem::is_regular_file(file, error)) {
            response.status = 404;
            response.set_content("Not Found\n", "text/plain");
            return;
        }
        const auto size = static_cast<std::size_t>(std::filesystem::file_size(file, error));
        auto input = std::make_shared<std::ifstream>(file, std::ios::binary);
        if (error || !*input) {
            response.status = 404;
            response.set_content("Not Found\n", "text/plain");
            return;
        }
        // Faulty answers end about half way through the body.
        const std::size_t limit = fault ? size / 2 : size;
        auto buffer = std::make_shared<std::vector<char>>(chunk_size);
        response.set_content_provider(
            size, "application/octet-stream",
            [this, path, fault, limit, input, buffer](std::size_t offset, std::size_t length,
                                                      httplib::DataSink& sink) {
                if (offset >= limit) {
                    if (fault == Fault::stall) stall();
                    return false;  // closes the connection in the middle of the body
                }
                const std::size_t n = std::min({length, chunk_size, limit - offset});
                input->seekg(static_cast<std::streamoff>(offset));
                input->read(buffer->data(), static_cast<std::streamsize>(n));
                if (static_cast<std::size_t>(input->gcount()) != n) return false;
                {
                    std::lock_guard lock(mutex);
                    started.insert(path);
                }
                return sink.write(buffer->data(), n);
            });
    }
};

PatchServer::PatchServer(std::filesystem::path root, int port) : state_(std::make_shared<State>()) {
    State& state = *state_;
    state.root = std::move(root);
    state.server.set_keep_alive_max_count(1000);
    // Short, so stopping the server never waits long for idle clients.
    state.server.set_keep_alive_timeout(1);
    state.server.Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
        state.handle(request, response);
    });
    if (port > 0) {
        if (!state.server.bind_to_port("127.0.0.1", port)) {
            throw std::runtime_error("patch server: cannot bind 127.0.0.1:" + std::to_string(port));
        }
        state.port = port;
    } else {
        state.port = state.server.bind_to_any_port("127.0.0.1");
        if (state.port <= 0) throw std::runtime_error("patch server: cannot bind a port on 127.0.0.1");
    }
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    // stop() does nothing before the loop runs, so wait for it to run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!state.server.is_running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

PatchServer::~PatchServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->wake.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

int PatchServer::port() const { return state_->port; }

std::string PatchServer::host() const { return "127.0.0.1:" + std::to_string(state_->port); }

const std::filesystem::path& PatchServer::root() const { return state_->root; }

void PatchServer::add_fault(const std::string& url_path, Fault fault, int times) {
    std::lock_guard lock(state_->mutex);
    auto& queue = state_->faults[url_path];
    for (int i = 0; i < times; ++i) queue.push_back(fault);
}

void PatchServer::add_redirect(const std::string& from_path, const std::string& to_location) {
    std::lock_guard lock(state_->mutex);
    state_->redirects[from_path] = to_location;
}

std::vector<std::string> PatchServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

void PatchServer::clear_requests() {
    std::lock_guard lock(state_->mutex);
    state_->requests.clear();
    state_->started.clear();
    state_->client_ports.clear();
}

int PatchServer::request_count(const std::string& url_path) const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(std::count(state_->requests.begin(), state_->requests.end(), url_path));
}

bool PatchServer::body_started(const std::string& url_path) const {
    std::lock_guard lock(state_->mutex);
    return state_->started.count(url_path) != 0;
}

int PatchServer::connection_count() const {
    std::lock_guard lock(state_->mutex);
    return static_cast<int>(state_->client_ports.size());
}

void PatchServer::set_logging(bool on) { state_->logging = on; }

}  // namespace kelvo::testing
