// Durable commits off the transfer path. A finished partial file is handed
// to the committer, which makes its data durable, gives it its final name
// and makes the folder's new names durable, on a thread of its own while
// the next transfer runs. A file under its final name is therefore never
// short, also after a power cut; a rename lost in one only means the file
// is fetched again.
//
// Work is grouped: a batch ends at 64 files, 64 MiB or 250 ms after its
// first file, or at once when someone waits for it; each file's data is
// synced (fdatasync) before its rename, and each folder is synced once per
// batch after the renames. At most 256 files are held open at once,
// waiting or in the batch being committed (fewer where the descriptor limit
// asks for it: held_files_within): queue() blocks beyond that, so open
// files stay bounded; a batch is full when no more can be held.
//
// A commit that fails (an I/O error or a full disk at the sync) removes the
// partial file, never renames it, and is reported once by take_failure().
// Each file that stands under its final name is told to the callback given
// at the start, on the committer's thread, once it no longer counts as
// queued and before finish() returns.
//
// One committer belongs to the run that owns it; its destructor finishes
// every queued commit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <functional>

#include "storage/commit_steps.hpp"
#include "storage/partial_file.hpp"

namespace kelvo::storage {

struct CommitFailure {
    std::string final_path;
    CommitStep step = CommitStep::write;
    int error_number = 0;

    // As a failed download reports it, e.g. "cannot write the file: No space left on device".
    std::string text() const { return commit_failure_text(step, error_number, "the file"); }
};

// Told each final path that now stands under its name.
using CommittedCallback = std::function<void(const std::string& final_path)>;

struct CommitLimits {
    std::size_t batch_files = 64;
    std::uint64_t batch_bytes = 64ull << 20;
    std::chrono::milliseconds batch_time{250};
    std::size_t queued_files = 256;  // held open at once, waiting or being committed
};

// How many finished files may be held open while their commits wait, for a
// process that may hold descriptor_limit descriptors (nullopt: no limit) of
// which `reserved` go to everything else (connections, the file each one
// writes, reads): what is left, within [1, ceiling].
std::size_t held_files_within(std::optional<std::uint64_t> descriptor_limit, std::uint64_t reserved,
                              std::size_t ceiling);

class Committer {
public:
    explicit Committer(CommitLimits limits = {}, CommitSteps steps = system_commit_steps(),
                       CommittedCallback on_committed = {});
    ~Committer();
    Committer(const Committer&) = delete;
    Committer& operator=(const Committer&) = delete;

    // Takes the partial file, whose data must all be with the system
    // (flush_partial_file), to be committed to final_path. From now on
    // is_queued(final_path) is true until the commit is done or failed.
    void queue(PartialFile partial, const std::string& final_path);

    // Whether a commit to final_path is queued or under way.
    bool is_queued(const std::string& final_path) const;

    // The partial file that waits to become final_path, while its commit
    // has not begun: its content can be read there meanwhile.
    std::optional<std::string> waiting_partial(const std::string& final_path) const;

    // Waits until every queued commit is done.
    void finish();

    // The first failure not yet reported, without waiting.
    std::optional<CommitFailure> take_failure();

private:
    struct Job {
        PartialFile partial;
        std::string final_path;
    };
    void run();
    std::size_t held() const { return waiting_.size() + committing_; }  // under mutex_
    bool batch_full() const;                                           // under mutex_
    // The final paths that stand under their names now.
    std::vector<std::string> commit_batch(std::deque<Job>& batch);

    CommitLimits limits_;
    const CommitSteps steps_;
    const CommittedCallback on_committed_;
    mutable std::mutex mutex_;
    std::condition_variable work_;      // new work or the end, for the thread
    std::condition_variable progress_;  // a batch done, for queue() and finish()
    std::deque<Job> waiting_;
    std::uint64_t waiting_bytes_ = 0;  // the bytes of the files in waiting_
    std::size_t committing_ = 0;       // files of the batch under way, still open
    std::multiset<std::string> pending_;  // final paths queued or under way
    std::size_t waiters_ = 0;             // callers of finish(): end the batch at once
    std::size_t telling_ = 0;             // committed files not yet told to on_committed_
    bool stopping_ = false;
    std::deque<CommitFailure> failures_;
    std::thread thread_;  // started with the first commit
};

}  // namespace kelvo::storage
