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
// batch after the renames. At most 256 files wait at once: queue() blocks
// beyond that, so open files stay bounded.
//
// A commit that fails (an I/O error or a full disk at the sync) removes the
// partial file, never renames it, and is reported once by take_failure().
//
// One committer belongs to the session that owns it; its destructor
// finishes every queued commit.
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

#include "storage/partial_file.hpp"

namespace kelvo::storage {

struct CommitFailure {
    std::string final_path;
    std::string text;  // as a failed download reports it, e.g. "cannot write the file: No space left on device"
};

struct CommitLimits {
    std::size_t batch_files = 64;
    std::uint64_t batch_bytes = 64ull << 20;
    std::chrono::milliseconds batch_time{250};
    std::size_t queued_files = 256;
};

class Committer {
public:
    explicit Committer(CommitLimits limits = {});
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
    void commit_batch(std::deque<Job>& batch);

    CommitLimits limits_;
    mutable std::mutex mutex_;
    std::condition_variable work_;      // new work or the end, for the thread
    std::condition_variable progress_;  // a batch done, for queue() and finish()
    std::deque<Job> waiting_;
    std::uint64_t waiting_bytes_ = 0;  // the bytes of the files in waiting_
    std::multiset<std::string> pending_;  // final paths queued or under way
    std::size_t waiters_ = 0;             // callers of finish(): end the batch at once
    bool stopping_ = false;
    std::deque<CommitFailure> failures_;
    std::thread thread_;  // started with the first commit
};

// The system's part, in the system's own file.
namespace commit_steps {
// Starts writing the file's data to disk without waiting for it.
void start_write_back(const PartialFile& partial);
// Makes the file's data durable; 0 or the errno of the failure.
int sync_data(PartialFile& partial, const std::string& final_path);
// Gives the file its final name, then closes it (its lock held until the
// name is taken); 0 or errno.
int give_final_name(PartialFile& partial, const std::string& final_path);
// Makes the folder's entries durable; failures are ignored (the files are whole).
void sync_folder(const std::string& folder);
// Keeps the signals off the calling thread, so that Ctrl+C reaches the
// transfer's thread.
void keep_signals_away();
}  // namespace commit_steps

}  // namespace kelvo::storage
