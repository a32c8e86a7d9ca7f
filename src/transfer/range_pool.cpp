#include "transfer/range_pool.hpp"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/interrupt.hpp"
#include "transfer/connection_share.hpp"
#include "transfer/progress.hpp"

namespace kelvo::transfer {

namespace {

// How often the range looks for a Ctrl+C that came while none of its
// transfers or waits ran (a check of members, say), and for the end of the run.
constexpr std::chrono::milliseconds interrupt_poll{50};

// The pool's connections: at most `count` requests at once. A connection
// that comes free goes to the waiting request of the earliest version (by
// its rank in the range), among one version's in the order they came.
class ConnectionGate {
public:
    explicit ConnectionGate(int count) : free_(count) {}

    // Waits for a connection; false once the gate is closed.
    bool acquire(std::uint64_t rank) {
        std::unique_lock lock(mutex_);
        const Key key{rank, arrivals_++};
        waiting_.insert(key);
        wake_.wait(lock, [&] { return closed_ || (free_ > 0 && *waiting_.begin() == key); });
        waiting_.erase(key);
        // The next in line may take another free connection.
        wake_.notify_all();
        if (closed_) return false;
        --free_;
        return true;
    }

    void release() {
        {
            const std::lock_guard lock(mutex_);
            ++free_;
        }
        wake_.notify_all();
    }

    // Every waiting and later request is refused.
    void close() {
        {
            const std::lock_guard lock(mutex_);
            closed_ = true;
        }
        wake_.notify_all();
    }

private:
    using Key = std::pair<std::uint64_t, std::uint64_t>;  // rank, arrival
    std::mutex mutex_;
    std::condition_variable wake_;
    int free_;
    std::uint64_t arrivals_ = 0;
    bool closed_ = false;
    std::set<Key> waiting_;
};

class RangePool {
public:
    RangePool(const FetchContext& context, RangeBounds range, const VersionFetch& fetch,
              const VersionSettled& settled)
        : context_(context), range_(range), fetch_(fetch), settled_(settled),
          seats_(static_cast<std::size_t>(context.archive.jobs)), gate_(context.archive.jobs), next_(range.first) {}

    void run() {
        clock_ = start_progress();
        {
            std::vector<std::jthread> seats;
            for (std::size_t i = 0; i < seats_; ++i) seats.emplace_back([this] { seat(); });
            std::unique_lock lock(mutex_);
            while (seats_left_ > 0) {
                changed_.wait_for(lock, interrupt_poll);
                if (ending_ || seats_left_ == 0) continue;
                lock.unlock();
                // stop_requested turns a Ctrl+C in the mailbox into the stop.
                if (context_.engine.stop_requested() || platform::run_end_status() != 0) end_range();
                lock.lock();
            }
        }  // every seat has ended, and every block is printed
        if (error_) std::rethrow_exception(error_);
        if (ending_) throw platform::UserInterrupt{};
    }

private:
    // A started version until its block is printed.
    struct OpenVersion {
        std::string lines;                  // what its walk printed
        std::vector<std::uint64_t> streams;  // its progress streams
        std::optional<ArchiveOutcome> outcome;
        bool threw = false;  // its fetch ended by an exception, which passes on
    };
    struct Stream {
        std::int64_t current = 0;
        std::int64_t total = 0;
    };

    // One open archive at a time: version after version until none is left
    // or the range ends.
    void seat() {
        for (;;) {
            std::int64_t y = 0;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return ending_ || all_started_ || open_.size() < seats_; });
                if (ending_ || all_started_) break;
                y = next_;
                open_[y];
                if (y == range_.last) all_started_ = true;
                else ++next_;
            }
            if (platform::interrupt_requested() || platform::run_end_status() != 0) end_range();
            ArchiveOutcome outcome = ArchiveOutcome::stopped;
            bool threw = false;
            try {
                outcome = fetch_one(y);
            } catch (const platform::UserInterrupt&) {
                // Ctrl+C in a pause before a new attempt: the range ends at once.
                end_range();
            } catch (...) {
                {
                    const std::lock_guard lock(mutex_);
                    if (!error_) error_ = std::current_exception();
                }
                threw = true;
                end_range();
            }
            if (outcome == ArchiveOutcome::stopped) end_range();
            {
                const std::lock_guard lock(mutex_);
                OpenVersion& version = open_[y];
                version.outcome = outcome;
                version.threw = threw;
                print_settled();
            }
            changed_.notify_all();
        }
        {
            const std::lock_guard lock(mutex_);
            --seats_left_;
        }
        changed_.notify_all();
    }

    ArchiveOutcome fetch_one(std::int64_t y) {
        FetchContext version = context_;
        version.console = Console{[this, y](std::string_view text) {
                                      const std::lock_guard lock(mutex_);
                                      open_[y].lines += text;
                                  },
                                  {}, {}};
        version.progress = {};
        // Unsigned: a range may span the whole of 64 bits.
        const std::uint64_t rank = static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(range_.first);
        const ConnectionShare share{
            [this, rank](const std::function<FetchResult()>& request) { return on_connection(rank, request); },
            [this, y] { return progress_stream(y); }};
        version.share = &share;
        return fetch_(y, version);
    }

    FetchResult on_connection(std::uint64_t rank, const std::function<FetchResult()>& request) {
        if (!gate_.acquire(rank)) return {FetchOutcome::user_interrupt, {}};
        struct Release {
            ConnectionGate& gate;
            ~Release() { gate.release(); }
        } release{gate_};
        FetchResult result = request();
        if (result.outcome == FetchOutcome::user_interrupt) end_range();
        return result;
    }

    ProgressDrawer progress_stream(std::int64_t y) {
        const std::lock_guard lock(mutex_);
        const std::uint64_t id = next_stream_++;
        streams_[id];
        open_[y].streams.push_back(id);
        return [this, id](TransferProgress&, std::int64_t current, std::int64_t total, int width) {
            const std::lock_guard lock(mutex_);
            Stream& stream = streams_[id];
            current_ += current - stream.current;
            total_ += total - stream.total;
            stream = {current, total};
            bar_progress(clock_, context_.console, current_, total_, width);
        };
    }

    // Under the lock: the blocks of the settled versions that no open one
    // comes before, in version order.
    void print_settled() {
        while (!open_.empty() && open_.begin()->second.outcome) {
            const OpenVersion& version = open_.begin()->second;
            // The block begins on a row of its own, below the progress line.
            if (context_.console.end_line) context_.console.end_line();
            context_.console.write(version.lines);
            // Its bytes stay in the line's sums; its streams are done.
            for (const std::uint64_t id : version.streams) streams_.erase(id);
            if (!version.threw) settled_(*version.outcome);
            open_.erase(open_.begin());
        }
    }

    // Ends every transfer and wait of the run for good, and refuses every
    // later request: no version under way goes on, none starts.
    void end_range() {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        gate_.close();
        context_.engine.end_run();
        changed_.notify_all();
    }

    const FetchContext& context_;
    const RangeBounds range_;
    const VersionFetch& fetch_;
    const VersionSettled& settled_;
    const std::size_t seats_;
    ConnectionGate gate_;

    std::mutex mutex_;  // everything below, and the console
    std::condition_variable changed_;
    std::map<std::int64_t, OpenVersion> open_;
    std::int64_t next_;          // the next version to start
    bool all_started_ = false;   // the range's last version has started
    bool ending_ = false;
    std::size_t seats_left_ = seats_;
    std::exception_ptr error_;

    TransferProgress clock_;
    std::map<std::uint64_t, Stream> streams_;  // those of the open versions
    std::uint64_t next_stream_ = 0;
    std::int64_t current_ = 0;  // the line's sums, over every stream so far
    std::int64_t total_ = 0;
};

}  // namespace

void fetch_range_over_connections(const FetchContext& context, RangeBounds range, const VersionFetch& fetch,
                                  const VersionSettled& settled) {
    RangePool(context, range, fetch, settled).run();
}

}  // namespace kelvo::transfer
