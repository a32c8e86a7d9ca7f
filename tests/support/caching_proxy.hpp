// Debian's squid as a caching proxy on 127.0.0.1 for the tests, as a site
// with many machines puts one between them and the patch server. It runs in
// the foreground as a child of the test, unprivileged, with its
// configuration, cache and logs in a temporary folder of its own: no system
// service, no file under /etc and no cache of the machine's own squid is
// touched. As root, squid runs as `nobody`, who then owns the folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

// One answer the proxy gave, from its access log.
struct ProxyAnswer {
    std::string result;  // how squid served it and the status it sent, e.g. "TCP_MISS/200", "TCP_HIT/206"
    std::string url;     // the absolute address asked for
};

class CachingProxy {
public:
    // The squid program: KELVO_SQUID when set, else /usr/sbin/squid.
    static std::filesystem::path program();
    static bool installed();

    // Makes the cache (squid -z), starts squid -N and waits until it takes
    // connections. Settings given are added after the site's caching rules
    // (a proxy that caches more than a site should, say). Throws
    // std::runtime_error with squid's log when it does not start.
    explicit CachingProxy(const std::string& extra_settings = {});
    // Stops squid (SIGTERM; it is configured to end at once) and waits.
    ~CachingProxy();
    CachingProxy(const CachingProxy&) = delete;
    CachingProxy& operator=(const CachingProxy&) = delete;

    // "http://127.0.0.1:<port>", as a proxy variable names it.
    std::string address() const;
    // The answers logged so far, in the order they ended.
    std::vector<ProxyAnswer> answers() const;
    // Waits (bounded) until an answer that meets the condition is logged:
    // squid logs an answer once it has sent it, which may be just after the
    // client has read it.
    bool wait_for_answer(const std::function<bool(const ProxyAnswer&)>& condition,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // The configuration squid runs with, for a failing test's message.
    std::string configuration() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelvo::testing
