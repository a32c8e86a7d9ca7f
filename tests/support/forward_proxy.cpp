#include "support/forward_proxy.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>

#include "support/http_library.hpp"

namespace kelvo::testing {

namespace {

constexpr std::string_view loopback_origin = "http://127.0.0.1:";

bool same_ignoring_case(std::string_view a, std::string_view b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
    });
}

// The headers that belong to one hop, not to the request or answer.
bool is_hop_header(const std::string& name) {
    // The length, transfer coding and host are left out because the HTTP library writes its own
    // for each connection; copied ones could contradict them.
    for (const char* hop : {"Connection", "Proxy-Connection", "Keep-Alive", "Transfer-Encoding", "Content-Length",
                            "Host"})
        if (same_ignoring_case(name, hop)) return true;
    return false;
}

}  // namespace

// Lives on the heap behind state_, so the references held by the handler and the thread stay valid
// for as long as the proxy exists.
struct ForwardProxy::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::vector<std::string> targets;

    void forward(const httplib::Request& request, httplib::Response& response) {
        {
            // Recorded before the target is checked, so refused requests are listed too. The block
            // ends the lock before the slow call to the origin.
            std::lock_guard lock(mutex);
            targets.push_back(request.target);
        }
        // Only to a server on this machine: "http://127.0.0.1:{port}{path}".
        const std::string& target = request.target;
        const auto slash = target.find('/', loopback_origin.size());
        if (target.rfind(loopback_origin, 0) != 0 || slash == std::string::npos) {
            response.status = 403;
            return;
        }
        httplib::Client origin(target.substr(0, slash));
        origin.set_connection_timeout(std::chrono::seconds(10));
        origin.set_read_timeout(std::chrono::seconds(30));
        httplib::Headers headers;
        for (const auto& [name, value] : request.headers)
            if (!is_hop_header(name)) headers.emplace(name, value);
        const httplib::Result answer = origin.Get(target.substr(slash), headers);
        if (!answer) {
            response.status = 502;
            return;
        }
        response.status = answer->status;
        for (const auto& [name, value] : answer->headers)
            if (!is_hop_header(name)) response.headers.emplace(name, value);
        response.body = answer->body;
    }
};

ForwardProxy::ForwardProxy() : state_(std::make_unique<State>()) {
    State& state = *state_;
    // Bounds how long an idle connection can occupy a worker and so delay the shutdown.
    state.server.set_keep_alive_timeout(1);
    state.server.Get(".*", [&state](const httplib::Request& request, httplib::Response& response) {
        state.forward(request, response);
    });
    state.port = state.server.bind_to_any_port("127.0.0.1");
    if (state.port <= 0) throw std::runtime_error("forward proxy: cannot bind a port on 127.0.0.1");
    state.thread = std::thread([&state] { state.server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Waits for the loop to run, so that a stop() soon after has a running server to act on; after
    // ten seconds it returns without an error.
    while (!state.server.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ForwardProxy::~ForwardProxy() {
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

std::string ForwardProxy::address() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

std::vector<std::string> ForwardProxy::targets() const {
    // Returns a copy made under the lock, as handlers may still be adding targets.
    std::lock_guard lock(state_->mutex);
    return state_->targets;
}

}  // namespace kelvo::testing
