// The latest of a run of values one thread hands to another, where only the
// newest counts (a transfer's figures, drawn far more often than a window
// repaints): one queued hand-over is enough for the whole run.
#pragma once

#include <mutex>
#include <optional>

namespace kelvo::window {

template <typename Value>
class LatestValue {
public:
    // Keeps value in place of any still waiting; true when none was, so that
    // the caller queues one take.
    bool put(const Value& value) {
        const std::lock_guard lock(mutex_);
        const bool first = !value_;
        value_ = value;
        return first;
    }
    // The value waiting, if any, which is then no longer waiting.
    std::optional<Value> take() {
        const std::lock_guard lock(mutex_);
        std::optional<Value> taken;
        taken.swap(value_);
        return taken;
    }

private:
    std::mutex mutex_;
    std::optional<Value> value_;
};

}  // namespace kelvo::window
