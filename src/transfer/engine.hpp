// The engine of one run (the batch downloader's command line) or one action
// (a press of a window button): it owns the HTTP downloader, the committer
// that gives finished files their final names off the transfer path, the
// rate cap of all the run's connections, and the run's stop.
//
// Files. download() returns once the complete body is queued for its
// commit; a queued file counts as there (file_is_there). A commit that
// fails is told by the engine, naming its file ("cannot write
// assets_kelvo_main_229to230.z03: No space left on device"): to the one who
// waits for that file (wait_for_commit), else at the end of the run or
// action (finish_commits); each failure once. Whoever watches arrivals is
// told each file that stands under its final name: committed by this engine
// (on the committer's thread), or found there by file_is_there.
//
// The stop. The signal handler only raises the process-wide interrupt flag
// (the mailbox); the engine turns a Ctrl+C found there into its stop, which
// ends every transfer and wait of the run at once, and the check beside the
// walk's reads. A stop that ended a transfer is spent with it: later
// transfers of the run start afresh (in a range, the next version goes on),
// unless end_run() asked for the end of everything.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "http/http_downloader.hpp"
#include "http/rate_limiter.hpp"
#include "storage/commit_steps.hpp"
#include "storage/committer.hpp"

namespace kelvo::transfer {

struct EngineOptions {
    http::DownloaderOptions downloader{};
    // The committer holds no more finished files open than the process's
    // descriptor limit leaves, after what the run's connections need.
    storage::CommitLimits commit_limits{};
    int connections = 1;  // the most transfers the run has at once
    storage::CommitSteps commit_steps = storage::system_commit_steps();
};

// Told the final path of a file that stands under its name.
using ArrivalListener = std::function<void(const std::string& final_path)>;

class Engine {
    struct Watcher;

public:
    explicit Engine(EngineOptions options = {});
    // Finishes every queued commit; failures not told by then stay untold.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // --- transfers (any thread; several at once) ---

    // As HttpDownloader::download, with the run's stop and rate cap; queues
    // the finished file's commit and returns what vouches for its length.
    // Before a failure or an interrupt passes on, the queued commits are
    // finished, so whoever goes on after one sees every earlier file in
    // place; a not-found answer (the end of a walk) does not wait.
    http::LengthCheck download(const std::string& address, const std::string& final_path, const http::ProgressCallback& progress);
    // As HttpDownloader::probe, with the run's stop.
    void probe(const std::string& address);
    // Caps the bytes a second of all the run's transfers from now on; 0 lifts the cap.
    void set_rate_limit(std::uint64_t bytes_per_second);

    // --- files ---

    // Whether the file's commit is queued or under way, or the file stands
    // under its name; one found there is told to the arrival watchers.
    bool file_is_there(const std::string& final_path);
    // The hidden partial file that holds final_path's content while its
    // commit waits to begin; nullopt once it has begun (or when none is
    // queued). The file may take its final name at any moment.
    std::optional<std::string> waiting_partial(const std::string& final_path) const;
    // Waits until final_path's commit is done; the failure's text when it
    // failed (then it is told: finish_commits does not tell it again).
    std::optional<std::string> wait_for_commit(const std::string& final_path);
    // Waits until every queued file stands under its name; the texts of the
    // failures not told yet, in the order they came.
    std::vector<std::string> finish_commits();

    // Tells `listener` each file that stands under its name from now on,
    // until the returned object is gone (which waits for a call under way).
    class ArrivalWatch {
    public:
        ArrivalWatch(ArrivalWatch&& other) noexcept;
        ArrivalWatch& operator=(ArrivalWatch&&) = delete;
        ~ArrivalWatch();

    private:
        friend class Engine;
        ArrivalWatch(Engine& engine, std::list<Watcher>::iterator at) : engine_(&engine), at_(at) {}
        Engine* engine_;
        std::list<Watcher>::iterator at_;
    };
    [[nodiscard]] ArrivalWatch watch_arrivals(ArrivalListener listener);

    // --- the stop ---

    // Stops every transfer, wait and check read of the run now under way,
    // and any that starts before the stop is spent. From any thread.
    void request_stop();
    // The same, and the stop is never spent: for the end of everything
    // (the window closes while its action runs).
    void end_run();
    // Whether the stop is requested; a Ctrl+C in the mailbox becomes the
    // stop first. Takes a lock: for the points between the pieces of work,
    // not for every piece (those read the mailbox and stop_token()).
    bool stop_requested();
    // The current stop, for whatever must end with it.
    std::stop_token stop_token() const;
    // Spends a requested stop: what starts later runs afresh. Unless end_run().
    void stop_spent();
    // Waits for the time, waking at once for the stop or a Ctrl+C: then
    // the stop is spent and platform::UserInterrupt is thrown.
    void wait(std::chrono::milliseconds duration);

private:
    void tell_arrival(const std::string& final_path);
    void take_commit_failures();  // under failures_mutex_
    // After a transfer or wait under `used` ended by a stop: that stop is
    // requested (the rest of the run's work under it ends too) and spent.
    void ended_by_stop(const std::stop_token& used);
    // Runs one transfer under the stop; before a failure or an interrupt
    // passes on, every earlier file is put in place (but for a not-found
    // answer, the end of a walk, which need not wait).
    template <typename Transfer>
    void settle_commits_on_failure(const std::stop_token& stop, const Transfer& transfer);

    struct Watcher {
        ArrivalListener listener;
    };
    std::mutex watchers_mutex_;  // held while a watcher is told
    std::list<Watcher> watchers_;

    mutable std::mutex stop_mutex_;
    std::stop_source stop_;
    bool ended_ = false;

    std::mutex failures_mutex_;
    std::vector<storage::CommitFailure> failures_;  // not yet told

    http::RateLimiter rate_cap_;
    http::HttpDownloader http_;
    storage::Committer committer_;  // last: its thread tells arrivals until it is gone
};

}  // namespace kelvo::transfer
