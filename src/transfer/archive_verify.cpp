#include "transfer/archive_verify.hpp"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/zip_check.hpp"
#include "platform/zip_member_reader.hpp"
#include "transfer/fetch.hpp"

namespace kelvo::transfer {

namespace {

using platform::ZipMemberCheck;
using platform::ZipMemberState;

// Members are checked on several threads, each reading its own members; a
// few are enough to outrun the disk, and the machine is not the check's alone.
constexpr unsigned max_checking_threads = 8;
// More volumes than a classic end record can count come from a damaged or
// hostile ".zip", not from a walk; they are not looked for one by one.
constexpr std::uint64_t max_volumes = 0xffff;
// The damaged members a failure names; the rest are counted.
constexpr std::size_t max_named = 10;

// Checks the members whose index is in `which` into checks[index].
void check_members(const VerifyRequest& request, const std::vector<std::size_t>& which,
                   std::vector<ZipMemberCheck>& checks) {
    std::vector<std::filesystem::path> paths;
    for (std::uint64_t part = 0; part <= request.archive.last_part; ++part) paths.emplace_back(request.path_of(part));
    const platform::ZipParts parts = platform::zip_part_files(paths, request.archive.directory_offset);

    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < which.size();) {
            checks[which[i]] = platform::check_zip_member(parts, request.archive.entries[which[i]]);
        }
    };
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
        {which.size(), std::max(1u, std::thread::hardware_concurrency()), max_checking_threads}));
    std::vector<std::jthread> workers;
    for (unsigned t = 1; t < threads; ++t) workers.emplace_back(work);
    work();
}

std::string file_name(const VerifyRequest& request, std::uint64_t part) {
    return std::filesystem::path(request.path_of(part)).filename().string();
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

// "name (reason), ..." for the members listed, at most max_named of them.
template <typename Describe>
std::string listed(const std::vector<std::size_t>& members, const Describe& describe) {
    std::string text;
    for (std::size_t i = 0; i < members.size() && i < max_named; ++i) text += (i > 0 ? "; " : "") + describe(members[i]);
    if (members.size() > max_named) text += "; and " + std::to_string(members.size() - max_named) + " more";
    return text;
}

}  // namespace

ArchiveOutcome verify_archive(const FetchContext& context, const VerifyRequest& request) {
    const auto& entries = request.archive.entries;
    if (request.archive.last_part > max_volumes) {
        report_download_failure(context, "the archive names " + std::to_string(request.archive.last_part) +
                                             " volumes, more than " + std::to_string(max_volumes) + " can be checked");
        return ArchiveOutcome::failed;
    }
    std::vector<ZipMemberCheck> checks(entries.size());
    std::vector<std::size_t> all(entries.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    check_members(request, all, checks);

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
        check_members(request, touched, checks);
    }

    const auto name_of = [&](std::size_t i) { return entries[i].name; };
    const std::vector<std::size_t> damaged = members_in(checks, ZipMemberState::damaged);
    if (!damaged.empty()) {
        report_download_failure(
            context, std::to_string(damaged.size()) + " of " + std::to_string(entries.size()) +
                         " members damaged: " + listed(damaged, [&](std::size_t i) {
                             return name_of(i) + " in " + parts_text(request, checks[i]) + " (" + checks[i].reason + ")";
                         }));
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

}  // namespace kelvo::transfer
