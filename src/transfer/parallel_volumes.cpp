#include "transfer/parallel_volumes.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/interrupt.hpp"
#include "platform/path_text.hpp"
#include "transfer/messages.hpp"
#include "transfer/progress.hpp"

namespace kelvo::transfer {

namespace {

enum class VolumeState : unsigned char { there, waiting, running, fetched, failed };

// The context of every connection: the same, but its console writes wait
// for each other, so no line comes through the middle of another.
FetchContext with_locked_console(const FetchContext& context, std::mutex& mutex) {
    FetchContext locked = context;
    const Console console = context.console;
    locked.console.write = [console, &mutex](std::string_view text) {
        std::lock_guard lock(mutex);
        console.write(text);
    };
    if (console.rewrite_line) {
        locked.console.rewrite_line = [console, &mutex](std::string_view text) {
            std::lock_guard lock(mutex);
            console.rewrite_line(text);
        };
    }
    if (console.end_line) {
        locked.console.end_line = [console, &mutex] {
            std::lock_guard lock(mutex);
            console.end_line();
        };
    }
    return locked;
}

class ParallelWalk {
public:
    ParallelWalk(const FetchContext& context, ArchiveFiles& files)
        : context_(context), files_(files), connection_context_(with_locked_console(context, mutex_)),
          draw_(bar_progress_on(context)) {}

    ArchiveOutcome run() {
        const std::uint64_t count = files_.volume_count;
        state_.assign(static_cast<std::size_t>(count), VolumeState::waiting);
        current_.assign(state_.size(), 0);
        total_.assign(state_.size(), 0);
        std::size_t missing = 0;
        for (std::uint64_t k = 1; k <= count; ++k) {
            const std::string path = files_.volume_path(k);
            if (file_is_there(context_, path)) {
                state_[k - 1] = VolumeState::there;
                // The volumes of a split archive have one size: one that is
                // there tells the size of those still to come.
                std::error_code unknown;
                if (volume_size_ == 0) volume_size_ = static_cast<std::int64_t>(std::filesystem::file_size(platform::path_from_utf8(path), unknown));
                if (unknown) volume_size_ = 0;
            } else {
                ++missing;
            }
        }
        if (missing == 0) return ArchiveOutcome::complete;
        unknown_totals_ = missing;

        clock_ = start_progress();
        const auto connections = std::min<std::size_t>(static_cast<std::size_t>(context_.archive.jobs), missing);
        {
            std::vector<std::jthread> threads;
            for (std::size_t i = 0; i < connections; ++i) threads.emplace_back([this] { work(); });
        }  // every connection has ended
        // The stop this walk asked for has ended what it was for.
        if (stopped_all_) context_.engine.stop_spent();

        // Volumes that came after a gap a failure or a stop left.
        for (std::uint64_t k = printed_ + 1; k <= count; ++k) {
            if (state_[k - 1] == VolumeState::fetched) downloaded(k);
        }
        if (error_) std::rethrow_exception(error_);
        if (stopped_) {
            context_.console.line(stopped_line);
            context_.note_failure(FailureKind::stopped, {}, "Ctrl+C during its transfers");
            return ArchiveOutcome::stopped;
        }
        // Ctrl+C during a pause before a new attempt, with no transfer to stop.
        if (wait_interrupted_) throw platform::UserInterrupt{};
        if (!failures_.empty()) {
            const auto& [k, result] = *failures_.begin();
            return report_volume_end(context_, files_, k, result);
        }
        return ArchiveOutcome::complete;
    }

private:
    // One connection: volume after volume until none is left or the walk stops.
    void work() {
        try {
            for (;;) {
                std::uint64_t k = 0;
                {
                    std::lock_guard lock(mutex_);
                    while (next_ <= state_.size() && state_[next_ - 1] != VolumeState::waiting) ++next_;
                    if (!starting_ || next_ > state_.size()) return;
                    k = next_++;
                    state_[k - 1] = VolumeState::running;
                }
                connection_context_.tell_fetching(files_.volume_path(k), k, files_.volume_count);
                const FetchResult result = fetch_volume(
                    connection_context_, files_.volume_address(k), files_.volume_path(k),
                    [this, k](TransferProgress&, std::int64_t current, std::int64_t total, int width) {
                        draw(k, current, total, width);
                    });
                finished(k, result);
            }
        } catch (const platform::UserInterrupt&) {
            std::lock_guard lock(mutex_);
            wait_interrupted_ = true;
            stop_all();
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!error_) error_ = std::current_exception();
            stop_all();
        }
    }

    // Under the lock. The run's stop ends the other connections' transfers
    // and waits; one that ended a transfer has spent itself, so it is asked
    // again for whatever still runs or starts.
    void stop_all() {
        starting_ = false;
        stopped_all_ = true;
        context_.engine.request_stop();
    }

    void finished(std::uint64_t k, const FetchResult& result) {
        std::lock_guard lock(mutex_);
        if (result.outcome != FetchOutcome::success) {
            state_[k - 1] = VolumeState::failed;
            if (result.outcome == FetchOutcome::user_interrupt) {
                stopped_ = true;
                stop_all();
            } else {
                failures_.emplace(k, result);
                starting_ = false;  // the running volumes are worth their end
            }
            return;
        }
        state_[k - 1] = VolumeState::fetched;
        files_.fetched[k - 1] = true;
        while (printed_ < state_.size()) {
            const VolumeState state = state_[printed_];
            if (state == VolumeState::fetched) downloaded(printed_ + 1);
            else if (state != VolumeState::there) break;
            ++printed_;
        }
    }

    void downloaded(std::uint64_t k) { context_.console.line(downloaded_line(files_.volume_address(k))); }

    // The progress line of the whole archive, from one volume's figures.
    void draw(std::uint64_t k, std::int64_t current, std::int64_t total, int width) {
        std::lock_guard lock(mutex_);
        const std::size_t i = static_cast<std::size_t>(k - 1);
        sum_current_ += current - current_[i];
        current_[i] = current;
        if (total != total_[i]) {
            if (total_[i] == 0) --unknown_totals_;
            if (total == 0) ++unknown_totals_;
            known_totals_ += total - total_[i];
            total_[i] = total;
            volume_size_ = std::max(volume_size_, total);
        }
        const std::int64_t whole = known_totals_ + static_cast<std::int64_t>(unknown_totals_) * volume_size_;
        draw_(clock_, sum_current_, whole, width);
    }

    const FetchContext& context_;
    ArchiveFiles& files_;
    std::mutex mutex_;  // everything below, and the console
    FetchContext connection_context_;
    ProgressDrawer draw_;

    std::vector<VolumeState> state_;  // [k - 1] for volume k
    std::uint64_t next_ = 1;          // no volume before it waits
    std::uint64_t printed_ = 0;       // volumes 1 to printed_ are told or were there
    bool starting_ = true;            // further volumes may start
    std::map<std::uint64_t, FetchResult> failures_;
    bool stopped_ = false;            // a transfer ended by Ctrl+C, or by the stop that followed it
    bool wait_interrupted_ = false;
    std::exception_ptr error_;
    bool stopped_all_ = false;  // the run's stop was asked for by this walk

    TransferProgress clock_;
    std::vector<std::int64_t> current_, total_;  // per volume; total 0: not known yet
    std::int64_t sum_current_ = 0;
    std::int64_t known_totals_ = 0;
    std::size_t unknown_totals_ = 0;  // volumes to fetch whose size is not known yet
    std::int64_t volume_size_ = 0;    // the largest volume size seen
};

}  // namespace

ArchiveOutcome fetch_volumes_in_parallel(const FetchContext& context, ArchiveFiles& files) {
    return ParallelWalk(context, files).run();
}

}  // namespace kelvo::transfer
