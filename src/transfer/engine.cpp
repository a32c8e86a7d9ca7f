/*
 * Takes a file through two stages: the HTTP client fetches the body, then the committer puts it
 * under its final name on a thread of its own and reports back through tell_arrival. Failures of
 * the second stage surface late, so they are gathered in one list and handed out by file or at the
 * end. The stop is a replaceable source: a transfer or wait takes its token at the start and hands
 * it back when interrupted, which shows whether the source has been replaced meanwhile.
 */
#include "transfer/engine.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/descriptor_limit.hpp"
#include "platform/interrupt.hpp"
#include "platform/path_text.hpp"
#include "storage/file_paths.hpp"

namespace kelvo::transfer {

namespace {

// What a run holds open besides the committer's files: the standard
// streams, the check's read and the library's own, and for each connection
// its socket, its client's wake-up pair and the file it writes.
constexpr std::uint64_t descriptors_of_a_run = 12;
constexpr std::uint64_t descriptors_per_connection = 4;

storage::CommitLimits within_descriptor_limit(storage::CommitLimits limits, int connections) {
    // Three connections set aside 12 + 4 * 3 = 24 descriptors. A count of zero or less is taken as
    // one, so the cast cannot wrap to a huge number.
    const std::uint64_t reserved =
        descriptors_of_a_run + descriptors_per_connection * static_cast<std::uint64_t>(std::max(connections, 1));
    limits.queued_files = storage::held_files_within(platform::descriptor_limit(), reserved, limits.queued_files);
    return limits;
}

}  // namespace

Engine::Engine(EngineOptions options)
    : http_(options.downloader, &rate_cap_),
      committer_(within_descriptor_limit(options.commit_limits, options.connections), std::move(options.commit_steps),
                 [this](const std::string& final_path) { tell_arrival(final_path); }) {}

Engine::~Engine() = default;

template <typename Transfer>
void Engine::settle_commits_on_failure(const std::stop_token& stop, const Transfer& transfer) {
    try {
        transfer();
    } catch (const http::TransferInterrupted&) {
        // Comes before the wait for the commits, so that other transfers under the same token end
        // now and not only once the queue is empty.
        ended_by_stop(stop);
        committer_.finish();
        throw;
    } catch (const http::DownloadError& error) {
        // A not-found answer is how a walk ends: the next walk of a range
        // need not wait for this one's commits, the end of the run does.
        if (!error.not_found()) committer_.finish();
        throw;
    } catch (...) {
        committer_.finish();
        throw;
    }
}

http::LengthCheck Engine::download(const std::string& address, const std::string& final_path,
                                   const http::ProgressCallback& progress) {
    const std::stop_token stop = stop_token();
    http::LengthCheck length = http::LengthCheck::announced;
    settle_commits_on_failure(stop, [&] {
        http::FinishedFile file = http_.download(address, final_path, progress, stop);
        length = file.length;
        committer_.queue(std::move(file.partial), file.final_path);
    });
    return length;
}

void Engine::probe(const std::string& address) {
    const std::stop_token stop = stop_token();
    settle_commits_on_failure(stop, [&] { http_.probe(address, stop); });
}

void Engine::set_rate_limit(std::uint64_t bytes_per_second) { rate_cap_.set_rate(bytes_per_second); }

bool Engine::file_is_there(const std::string& final_path) {
    // Queued first: a commit leaves the queue only once its file has its name.
    if (committer_.is_queued(final_path)) return true;
    // With the error code, a path that cannot be examined counts as not there instead of throwing.
    std::error_code ignored;
    if (!std::filesystem::exists(platform::path_from_utf8(final_path), ignored)) return false;
    tell_arrival(final_path);
    return true;
}

std::optional<std::string> Engine::waiting_partial(const std::string& final_path) const {
    return committer_.waiting_partial(final_path);
}

void Engine::take_commit_failures() {
    while (auto failure = committer_.take_failure()) failures_.push_back(std::move(*failure));
}

namespace {

std::string told_text(const storage::CommitFailure& failure) {
    return storage::commit_failure_text(failure.step, failure.error_number, storage::file_name_of(failure.final_path));
}

}  // namespace

std::optional<std::string> Engine::wait_for_commit(const std::string& final_path) {
    // Waits for the whole queue, not just this file, and before the lock is taken, so others can
    // collect failures meanwhile. A file no longer queued may still have left a failure in the
    // list below.
    if (committer_.is_queued(final_path)) committer_.finish();
    const std::lock_guard lock(failures_mutex_);
    take_commit_failures();
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (it->final_path != final_path) continue;
        // Copied out first, since erase destroys the failure and invalidates the iterator. If a
        // and b both failed, asking for b leaves a for finish_commits.
        std::string text = told_text(*it);
        failures_.erase(it);
        return text;
    }
    return std::nullopt;
}

std::vector<std::string> Engine::finish_commits() {
    committer_.finish();
    const std::lock_guard lock(failures_mutex_);
    take_commit_failures();
    std::vector<std::string> texts;
    for (const auto& failure : failures_) texts.push_back(told_text(failure));
    failures_.clear();
    return texts;
}

Engine::ArrivalWatch Engine::watch_arrivals(ArrivalListener listener) {
    const std::lock_guard lock(watchers_mutex_);
    watchers_.push_back({std::move(listener)});
    // A list iterator stays valid while other watchers come and go, so each watch can later erase
    // exactly its own entry.
    return ArrivalWatch(*this, std::prev(watchers_.end()));
}

Engine::ArrivalWatch::ArrivalWatch(ArrivalWatch&& other) noexcept : engine_(other.engine_), at_(other.at_) {
    // Leaves a single owner of the entry; the moved-from watch then erases nothing.
    other.engine_ = nullptr;
}

Engine::ArrivalWatch::~ArrivalWatch() {
    if (engine_ == nullptr) return;
    const std::lock_guard lock(engine_->watchers_mutex_);
    engine_->watchers_.erase(at_);
}

void Engine::tell_arrival(const std::string& final_path) {
    // Held while listeners run, and not recursive: a listener must neither add nor destroy a
    // watch, nor call file_is_there, on this engine.
    const std::lock_guard lock(watchers_mutex_);
    for (const Watcher& watcher : watchers_) watcher.listener(final_path);
}

void Engine::request_stop() {
    const std::lock_guard lock(stop_mutex_);
    stop_.request_stop();
}

void Engine::end_run() {
    const std::lock_guard lock(stop_mutex_);
    ended_ = true;
    stop_.request_stop();
}

bool Engine::stop_requested() {
    const std::lock_guard lock(stop_mutex_);
    if (platform::interrupt_requested()) {
        // Cleared as it is taken over, or the same key press would raise a new stop after this one
        // is spent.
        platform::clear_interrupt();
        stop_.request_stop();
    }
    return stop_.stop_requested();
}

std::stop_token Engine::stop_token() const {
    const std::lock_guard lock(stop_mutex_);
    return stop_.get_token();
}

void Engine::stop_spent() {
    const std::lock_guard lock(stop_mutex_);
    // A requested stop source cannot be reset, so it is replaced; tokens handed out earlier stay
    // stopped.
    if (stop_.stop_requested() && !ended_) stop_ = std::stop_source();
}

void Engine::ended_by_stop(const std::stop_token& used) {
    const std::lock_guard lock(stop_mutex_);
    // Tokens are equal only when they share one stop state. If two transfers run under one token,
    // the first to end replaces the source; the second finds another token here and leaves the
    // fresh stop alone.
    if (stop_.get_token() != used) return;  // another transfer under it has spent it already
    stop_.request_stop();
    if (!ended_) stop_ = std::stop_source();
}

void Engine::wait(std::chrono::milliseconds duration) {
    // Taken once and kept, because ended_by_stop must compare the token this wait really ran
    // under.
    const std::stop_token stop = stop_token();
    try {
        platform::interruptible_wait(duration, stop);
    } catch (const platform::UserInterrupt&) {
        ended_by_stop(stop);
        throw;
    }
}

}  // namespace kelvo::transfer
