// A tiny forwarding HTTP proxy on 127.0.0.1 for the tests: it takes GET
// requests in the absolute form a client sends to a proxy
// ("GET http://host:port/path"), asks the named server (loopback only) and
// hands its answer back, and keeps the targets it was asked for.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace kelvo::testing {

class ForwardProxy {
public:
    ForwardProxy();
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    // "http://127.0.0.1:<port>", as a proxy variable names it.
    std::string address() const;
    // The request targets in arrival order, as they came.
    std::vector<std::string> targets() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kelvo::testing
