// The committer's queue, thread and batches; the same on every system. The
// steps themselves are commit_steps'.
#include "storage/committer.hpp"

#include <algorithm>
#include <vector>

#include "storage/file_paths.hpp"

namespace kelvo::storage {

std::size_t held_files_within(std::optional<std::uint64_t> descriptor_limit, std::uint64_t reserved,
                              std::size_t ceiling) {
    if (!descriptor_limit) return std::max<std::size_t>(ceiling, 1);
    const std::uint64_t left = *descriptor_limit > reserved ? *descriptor_limit - reserved : 0;
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(left, 1, std::max<std::size_t>(ceiling, 1)));
}

Committer::Committer(CommitLimits limits, CommitSteps steps, CommittedCallback on_committed)
    : limits_(limits), steps_(std::move(steps)), on_committed_(std::move(on_committed)) {}

Committer::~Committer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    work_.notify_all();
    if (thread_.joinable()) thread_.join();  // the thread empties the queue before it ends
}

void Committer::queue(PartialFile partial, const std::string& final_path) {
    partial.buffer.reset();  // the data is with the system; the memory is free for the next file
    std::unique_lock lock(mutex_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    progress_.wait(lock, [this] { return held() < limits_.queued_files; });
    pending_.insert(final_path);
    const bool first = waiting_.empty();
    waiting_bytes_ += partial.written;
    waiting_.push_back({std::move(partial), final_path});
    // The thread waits for a batch to fill: it is woken for the batch's
    // first file and when the batch is full, not for every file between.
    if (first || batch_full()) work_.notify_all();
}

bool Committer::batch_full() const {
    return waiting_.size() >= limits_.batch_files || waiting_bytes_ >= limits_.batch_bytes ||
           held() >= limits_.queued_files;
}

bool Committer::is_queued(const std::string& final_path) const {
    std::lock_guard lock(mutex_);
    return pending_.count(final_path) != 0;
}

std::optional<std::string> Committer::waiting_partial(const std::string& final_path) const {
    std::lock_guard lock(mutex_);
    for (const Job& job : waiting_) {
        if (job.final_path == final_path) return job.partial.path;
    }
    return std::nullopt;
}

void Committer::finish() {
    std::unique_lock lock(mutex_);
    ++waiters_;
    work_.notify_all();
    progress_.wait(lock, [this] { return pending_.empty() && telling_ == 0; });
    --waiters_;
}

std::optional<CommitFailure> Committer::take_failure() {
    std::lock_guard lock(mutex_);
    if (failures_.empty()) return std::nullopt;
    CommitFailure failure = std::move(failures_.front());
    failures_.pop_front();
    return failure;
}

void Committer::run() {
    keep_signals_away();
    std::unique_lock lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (waiting_.empty()) return;  // stopping, and nothing left
        // Let the batch grow while files keep coming, unless someone waits.
        const auto deadline = std::chrono::steady_clock::now() + limits_.batch_time;
        work_.wait_until(lock, deadline, [&] { return stopping_ || waiters_ > 0 || batch_full(); });
        std::deque<Job> batch;
        std::uint64_t bytes = 0;
        while (!waiting_.empty() && batch.size() < limits_.batch_files && bytes < limits_.batch_bytes) {
            bytes += waiting_.front().partial.written;
            waiting_bytes_ -= waiting_.front().partial.written;
            batch.push_back(std::move(waiting_.front()));
            waiting_.pop_front();
        }
        committing_ = batch.size();
        progress_.notify_all();  // room in the queue again, unless the batch holds it
        lock.unlock();
        const std::vector<std::string> committed = commit_batch(batch);
        lock.lock();
        // No longer queued before it is told: whoever asks whether a file is
        // queued, finds it on disk or hears of it later.
        for (const Job& job : batch) pending_.erase(pending_.find(job.final_path));
        batch.clear();  // closes the batch's files before their room is given back
        committing_ = 0;
        if (on_committed_ && !committed.empty()) {
            ++telling_;
            lock.unlock();
            for (const std::string& final_path : committed) on_committed_(final_path);
            lock.lock();
            --telling_;
        }
        progress_.notify_all();
    }
}

std::vector<std::string> Committer::commit_batch(std::deque<Job>& batch) {
    std::vector<CommitFailure> failed;
    std::vector<std::string> committed;
    std::vector<std::string> folders;
    // Every file's write-back is started before the first sync waits, so
    // that one journal commit carries the whole batch.
    for (const Job& job : batch) steps_.start_write_back(job.partial);
    std::vector<bool> synced(batch.size(), false);
    for (std::size_t i = 0; i < batch.size(); ++i) {
        Job& job = batch[i];
        if (const int error = steps_.sync_data(job.partial, job.final_path); error != 0) {
            failed.push_back(CommitFailure{job.final_path, CommitStep::write, error});
            discard_partial_file(job.partial);
            continue;
        }
        synced[i] = true;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
        if (!synced[i]) continue;
        Job& job = batch[i];
        if (const int error = steps_.give_final_name(job.partial, job.final_path); error != 0) {
            failed.push_back(CommitFailure{job.final_path, CommitStep::name, error});
            discard_partial_file(job.partial);
            continue;
        }
        committed.push_back(job.final_path);
        const std::string folder = folder_of(job.final_path);
        bool known = false;
        for (const auto& f : folders) known = known || f == folder;
        if (!known) folders.push_back(folder);
    }
    for (const auto& folder : folders) steps_.sync_folder(folder);
    if (!failed.empty()) {
        std::lock_guard lock(mutex_);
        for (auto& failure : failed) failures_.push_back(std::move(failure));
    }
    return committed;
}

}  // namespace kelvo::storage
