#include "transfer/archive_verify.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <memory>
#include <numeric>
#include <thread>
#include <vector>

#include "platform/interrupt.hpp"
#include "platform/path_text.hpp"
#include "transfer/fetch.hpp"
#include "transfer/messages.hpp"
#include "zip/zip_check.hpp"
#include "zip/zip_member_reader.hpp"

namespace kelvo::transfer {

namespace {

using zip::ZipMemberCheck;
using zip::ZipMemberState;

// Members are checked on several threads, each reading its own members; a
// few are enough to outrun the disk, and the machine is not the check's alone.
constexpr unsigned max_checking_threads = 8;
// Beside the walk fewer threads check, leaving the transfer its share.
constexpr unsigned max_threads_beside_walk = 4;
// The damaged members a failure names; the rest are counted.
constexpr std::size_t max_named = 10;

unsigned checking_threads(std::size_t members, unsigned at_most) {
    return static_cast<unsigned>(
        std::min<std::size_t>({members, std::max(1u, std::thread::hardware_concurrency()), at_most}));
}

// The reads of the parts throw once `stop` says so: a check under way then
// ends at its next read.
void stop_reads_when(zip::ZipParts& parts, std::function<bool()> stop) {
    parts.read = [read = parts.read, stop = std::move(stop)](std::uint64_t part, std::uint64_t offset,
                                                             std::span<char> out) {
        if (stop()) throw zip::ZipError("the check was stopped");
        read(part, offset, out);
    };
}

// Checks the members whose index is in `which` into checks[index].
void check_members(const FetchContext& context, const VerifyRequest& request, const std::vector<std::size_t>& which,
                   std::vector<ZipMemberCheck>& checks) {
    std::vector<std::filesystem::path> paths;
    for (std::uint64_t part = 0; part <= request.archive.last_part; ++part) paths.push_back(platform::path_from_utf8(request.path_of(part)));
    zip::ZipParts parts = zip::zip_part_files(paths, zip::zip_directory_start(request.archive));
    // Ctrl+C and the run's stop end the check as they end a transfer.
    const std::function<bool()> stopped = [stop = context.engine.stop_token()] {
        return platform::interrupt_requested() || stop.stop_requested();
    };
    stop_reads_when(parts, stopped);

    const std::vector<zip::ZipPosition> ends = zip::zip_member_ends(request.archive);
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; !stopped() && (i = next.fetch_add(1)) < which.size();) {
            checks[which[i]] = zip::check_zip_member(parts, request.archive.entries[which[i]], ends[which[i]]);
        }
    };
    const unsigned threads = checking_threads(which.size(), max_checking_threads);
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
}

std::string file_name(const VerifyRequest& request, std::uint64_t part) {
    return platform::utf8_of(platform::path_from_utf8(request.path_of(part)).filename());
}

// "x.z01", "x.z01 and x.z02", "x.z01 to x.z03".
std::string parts_text(const VerifyRequest& request, const ZipMemberCheck& check) {
    const std::string first = file_name(request, check.first_part);
    if (check.last_part <= check.first_part) return first;
    const std::string joint = check.last_part == check.first_part + 1 ? " and " : " to ";
    return first + joint + file_name(request, check.last_part);
}

std::vector<std::size_t> members_in(const std::vector<ZipMemberCheck>& checks, ZipMemberState state) {
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < checks.size(); ++i) {
        if (checks[i].state == state) found.push_back(i);
    }
    return found;
}

// The members listed, "; " between them, at most max_named of them.
template <typename Describe>
std::string listed(const std::vector<std::size_t>& members, const Describe& describe) {
    std::string text;
    for (std::size_t i = 0; i < members.size() && i < max_named; ++i) text += (i > 0 ? "; " : "") + describe(members[i]);
    if (members.size() > max_named) text += "; and " + std::to_string(members.size() - max_named) + " more";
    return text;
}

// A Ctrl+C or the stop during the check ends it as it ends a transfer; the
// stop is spent with it.
bool stopped_by_user(const FetchContext& context, const VerifyRequest& request) {
    if (!context.engine.stop_requested()) return false;
    context.engine.stop_spent();
    context.console.line(stopped_line);
    context.note_failure(FailureKind::stopped, request.path_of(request.archive.last_part), "Ctrl+C during the check");
    return true;
}

// The files of the parts that hold the damaged members, ", " between them.
std::string damaged_parts(const VerifyRequest& request, const std::vector<ZipMemberCheck>& checks,
                          const std::vector<std::size_t>& damaged) {
    std::set<std::uint64_t> parts;
    for (const std::size_t i : damaged)
        for (std::uint64_t part = checks[i].first_part; part <= checks[i].last_part; ++part) parts.insert(part);
    std::string text;
    for (const std::uint64_t part : parts) text += (text.empty() ? "" : ", ") + request.path_of(part);
    return text;
}

}  // namespace

ArchiveOutcome verify_archive(const FetchContext& context, const VerifyRequest& request) {
    const auto& entries = request.archive.entries;
    if (request.archive.last_part > max_volume_count) {
        report_download_failure(context,
                                "the archive names " + std::to_string(request.archive.last_part) +
                                    " volumes, more than " + std::to_string(max_volume_count) + " can be checked",
                                {FailureKind::failed, request.path_of(request.archive.last_part)});
        return ArchiveOutcome::failed;
    }
    std::vector<ZipMemberCheck> checks(entries.size());
    std::vector<std::size_t> unknown;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i < request.known.size() && request.known[i]) {
            checks[i] = *request.known[i];
        } else {
            unknown.push_back(i);
        }
    }
    check_members(context, request, unknown, checks);
    if (stopped_by_user(context, request)) return ArchiveOutcome::stopped;

    // The volumes of this run that hold a damaged member come once more;
    // then every member they hold is checked again.
    std::set<std::uint64_t> again;
    for (const std::size_t i : members_in(checks, ZipMemberState::damaged)) {
        for (std::uint64_t part = checks[i].first_part; part <= checks[i].last_part; ++part) {
            if (request.fetched.count(part)) again.insert(part);
        }
    }
    if (!again.empty()) {
        for (const std::uint64_t part : again) {
            context.console.line("\n" + file_name(request, part) + " holds a damaged member; fetching it again.");
            const ArchiveOutcome outcome = request.fetch_again(part);
            if (outcome != ArchiveOutcome::complete) return outcome;
        }
        std::vector<std::size_t> touched;
        for (std::size_t i = 0; i < checks.size(); ++i) {
            const auto first = again.lower_bound(checks[i].first_part);
            if (checks[i].state == ZipMemberState::damaged || (first != again.end() && *first <= checks[i].last_part)) {
                touched.push_back(i);
            }
        }
        check_members(context, request, touched, checks);
        if (stopped_by_user(context, request)) return ArchiveOutcome::stopped;
    }

    const auto name_of = [&](std::size_t i) { return entries[i].name; };
    const std::vector<std::size_t> damaged = members_in(checks, ZipMemberState::damaged);
    if (!damaged.empty()) {
        report_download_failure(
            context, std::to_string(damaged.size()) + " of " + std::to_string(entries.size()) +
                         " members damaged: " + listed(damaged, [&](std::size_t i) {
                             return name_of(i) + " in " + parts_text(request, checks[i]) + " (" + checks[i].reason + ")";
                         }),
            {FailureKind::damaged, damaged_parts(request, checks, damaged)});
        return ArchiveOutcome::failed;
    }
    std::string result = "Verified: " + std::to_string(request.archive.last_part) + " volumes, " +
                         std::to_string(entries.size()) + " members, ";
    const std::vector<std::size_t> unchecked = members_in(checks, ZipMemberState::not_checkable);
    if (unchecked.empty()) {
        result += "all intact";
    } else {
        result += std::to_string(entries.size() - unchecked.size()) + " intact, " + std::to_string(unchecked.size()) +
                  " not checkable: " +
                  listed(unchecked, [&](std::size_t i) { return name_of(i) + " (" + checks[i].reason + ")"; });
    }
    context.console.line(result);
    return ArchiveOutcome::complete;
}

CheckBesideWalk::CheckBesideWalk(std::shared_ptr<const zip::ZipArchive> archive,
                                 std::function<std::string(std::uint64_t part)> part_path, std::stop_token stop)
    : archive_(std::move(archive)),
      part_path_(std::move(part_path)),
      stop_(std::move(stop)),
      present_(archive_ ? archive_->last_part + 1 : 0, false),
      thread_([this] { run(); }) {}

CheckBesideWalk::~CheckBesideWalk() {
    abandoned_ = true;
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    // The threads end at their next read; the members join them.
}

void CheckBesideWalk::part_is_there(std::uint64_t part) {
    {
        const std::lock_guard lock(mutex_);
        if (part >= present_.size() || present_[part]) return;
        present_[part] = true;
        parts_.reset();  // its size is known now
    }
    wake_.notify_all();
}

std::vector<std::optional<ZipMemberCheck>> CheckBesideWalk::finish() {
    {
        const std::lock_guard lock(mutex_);
        walk_ended_ = true;
        // The rest on as many threads as the check after the walk has.
        if (started_) add_workers(max_checking_threads);
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    std::vector<std::jthread> workers;
    {
        const std::lock_guard lock(mutex_);
        workers = std::move(workers_);
    }
    workers.clear();  // joins them
    return std::move(found_);
}

std::size_t CheckBesideWalk::checks_ended() const {
    const std::lock_guard lock(mutex_);
    return ended_;
}

void CheckBesideWalk::add_workers(unsigned total) {
    const unsigned threads = checking_threads(archive_->entries.size(), total);
    while (workers_.size() + 1 < threads) workers_.emplace_back([this] { work(); });
}

void CheckBesideWalk::run() {
    if (!archive_) return;
    const zip::ZipArchive& archive = *archive_;
    const auto& entries = archive.entries;
    if (archive.last_part > max_volume_count || entries.empty()) return;

    // A member lies in the parts from its own to the one where the next
    // member starts.
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    {
        const std::lock_guard lock(mutex_);
        ends_ = zip::zip_member_ends(archive);
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return ends_[a].part < ends_[b].part; });
        found_.assign(entries.size(), std::nullopt);
        pending_ = order;
        for (std::uint64_t part = 0; part <= archive.last_part; ++part)
            paths_.push_back(platform::path_from_utf8(part_path_(part)));
        started_ = true;
        add_workers(walk_ended_ ? max_checking_threads : max_threads_beside_walk);
    }
    work();
}

// The next member whose parts are all there, or any once the walk has
// ended; nullopt when none is. Called with the lock held.
std::optional<std::size_t> CheckBesideWalk::take_ready() {
    for (auto it = pending_.begin(); it != pending_.end(); ++it) {
        const std::uint64_t first = std::min<std::uint64_t>(archive_->entries[*it].disk, archive_->last_part);
        const std::uint64_t last = std::min(ends_[*it].part, archive_->last_part);
        bool ready = true;
        for (std::uint64_t part = first; part <= last && ready && !walk_ended_; ++part) ready = present_[part];
        if (ready) {
            const std::size_t member = *it;
            pending_.erase(it);
            return member;
        }
    }
    return std::nullopt;
}

void CheckBesideWalk::work() {
    for (;;) {
        std::optional<std::size_t> member;
        std::shared_ptr<const zip::ZipParts> parts;
        {
            std::unique_lock lock(mutex_);
            while (!stopping_ && !pending_.empty() && !(member = take_ready())) wake_.wait(lock);
            if (!member) return;
            // The parts' sizes, taken again only once another part has
            // come (or the walk has ended): the parts a member needs stand
            // complete when it is taken.
            if (!parts_ || (walk_ended_ && !parts_after_walk_)) {
                zip::ZipParts fresh = zip::zip_part_files(paths_, zip::zip_directory_start(*archive_));
                stop_reads_when(fresh, [this] { return abandoned_.load() || stop_.stop_requested(); });
                parts_ = std::make_shared<const zip::ZipParts>(std::move(fresh));
                parts_after_walk_ = walk_ended_;
            }
            parts = parts_;
        }
        const ZipMemberCheck check = zip::check_zip_member(*parts, archive_->entries[*member], ends_[*member]);
        const std::lock_guard lock(mutex_);
        if (check.state == ZipMemberState::intact) found_[*member] = check;
        ++ended_;
    }
}

}  // namespace kelvo::transfer
