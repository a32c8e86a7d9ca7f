#include "transfer/archive_layout.hpp"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "storage/file_paths.hpp"
#include "storage/partial_file.hpp"
#include "transfer/fetch.hpp"
#include "zip/zip_check.hpp"
#include "zip/zip_member_reader.hpp"
#include "zip/zip_reader.hpp"

namespace kelvo::transfer {

namespace {

namespace fs = std::filesystem;

// Per part at fault, the first reason found.
using PartsAtFault = std::map<std::uint64_t, std::string>;

// The files of the parts. One this run fetched may still wait for its
// commit (the walk does not wait for the disk): it is read from its partial
// file until it takes its name.
std::vector<zip::ZipPartFile> part_files(const ArchiveFiles& files) {
    const std::set<std::uint64_t> fetched = files.fetched_parts();
    std::vector<zip::ZipPartFile> parts;
    for (std::uint64_t part = 0; part <= files.last_part(); ++part) {
        zip::ZipPartFile file{files.part_path(part)};
        if (fetched.count(part)) {
            const storage::PathParts path = storage::split_path(file.path.string());
            file.until_named = fs::path(path.folder) / storage::resumable_partial_name(path.name);
        }
        parts.push_back(std::move(file));
    }
    return parts;
}

// Waits until the parts this run fetched stand under their names; the
// failed commit of one is reported as a download failure (false then).
// Only this archive's failures: in a range, another archive's are its own.
bool parts_committed(const FetchContext& context, const ArchiveFiles& files) {
    bool all = true;
    for (const std::uint64_t part : files.fetched_parts()) {
        if (auto failed = context.engine.wait_for_commit(files.part_path(part))) {
            report_download_failure(context, *failed);
            all = false;
        }
    }
    return all;
}

// The directory the walk read with the ".zip", or, where it begins in an
// earlier volume, read across the parts, which must stand under their names
// by then; null with the reason when its bytes are no directory. A part
// this machine cannot read (zip::ZipReadError) says nothing of its bytes
// and passes to the caller.
std::shared_ptr<const zip::ZipArchive> directory_of(const ArchiveFiles& files, std::string& problem) {
    if (files.directory) return files.directory;
    try {
        std::vector<fs::path> paths;
        for (std::uint64_t part = 0; part <= files.last_part(); ++part) paths.emplace_back(files.part_path(part));
        const zip::ZipParts parts = zip::zip_part_files(paths, zip::ZipPosition{});
        return std::make_shared<const zip::ZipArchive>(
            zip::read_split_zip_archive(files.zip_path, zip::zip_earlier_parts(parts)));
    } catch (const zip::ZipReadError&) {
        throw;
    } catch (const zip::ZipError& error) {
        problem = error.what();
        return nullptr;
    }
}

// The check reads a few bytes a member, one read after another: on a few
// threads, each over a run of the members in the order of the archive (so
// each opens the parts of its own run), it ends sooner. Below this many
// members a thread costs more than it saves.
constexpr std::size_t members_a_thread = 256;
constexpr unsigned max_checking_threads = 4;

PartsAtFault parts_at_fault(const ArchiveFiles& files, const zip::ZipArchive& archive) {
    const std::vector<zip::ZipPartFile> paths = part_files(files);
    const zip::ZipParts parts = zip::zip_part_files_one_reader(paths, zip::zip_directory_start(archive));
    const std::vector<std::size_t> order = zip::zip_layout_order(archive);
    const std::vector<zip::ZipPosition> ends = zip::zip_member_ends(archive);
    const std::size_t threads = std::min<std::size_t>(
        {max_checking_threads, std::max(1u, std::thread::hardware_concurrency()), order.size() / members_a_thread + 1});
    const std::size_t run = (order.size() + threads - 1) / threads;
    std::vector<std::vector<zip::ZipLayoutFault>> found(threads);
    std::vector<std::exception_ptr> errors(threads);
    const auto check_run = [&](std::size_t t, const std::function<zip::ZipParts()>& own) {
        try {
            const std::size_t first = std::min(order.size(), t * run);
            const std::size_t count = std::min(order.size() - first, run);
            found[t] = zip::check_zip_layout(own(), archive, std::span(order).subspan(first, count), ends);
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    {
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t) {
            workers.emplace_back([&, t] { check_run(t, [&] { return zip::zip_part_files_another_reader(paths, parts); }); });
        }
        check_run(0, [&] { return parts; });
    }
    for (const std::exception_ptr& error : errors) {
        if (error) std::rethrow_exception(error);
    }
    PartsAtFault at_fault;
    for (const auto& faults : found) {
        for (const zip::ZipLayoutFault& fault : faults) {
            for (const std::uint64_t part : fault.parts) at_fault.emplace(part, fault.reason);
        }
    }
    return at_fault;
}


// "{file} is not volume {k} of this archive ({reason})".
std::string not_this_part(const ArchiveFiles& files, std::uint64_t part, const std::string& reason) {
    const std::string name = storage::file_name_of(files.part_path(part));
    const auto k = files.volume_of_part(part);
    const std::string what = k ? name + " is not volume " + std::to_string(*k) + " of this archive"
                               : name + " does not hold what its own central directory describes";
    return what + " (" + reason + ")";
}

// Removes the parts at fault that this run fetched, once their commits have
// ended; the text for each part, "; " between them.
std::string remove_or_leave(const FetchContext& context, const ArchiveFiles& files, const PartsAtFault& faults,
                            bool one_line_each) {
    parts_committed(context, files);
    const std::set<std::uint64_t> fetched = files.fetched_parts();
    std::string text;
    for (const auto& [part, reason] : faults) {
        std::string told = not_this_part(files, part, reason);
        if (fetched.count(part)) {
            std::error_code ignored;
            fs::remove(files.part_path(part), ignored);
            told += "; it was removed, so that the next run fetches it again";
        } else {
            told += "; remove it to fetch it again";
        }
        if (one_line_each) {
            context.console.line(std::string(1, '\n').append(told));
        } else {
            text += (text.empty() ? "" : "; ") + told;
        }
    }
    return text;
}

// The check once every part can be read; a part that cannot be read throws
// zip::ZipReadError.
ArchiveOutcome check_readable_layout(const FetchContext& context, ArchiveFiles& files,
                                     const FetchPartAgain& fetch_again) {
    std::string problem;
    const std::shared_ptr<const zip::ZipArchive> archive = directory_of(files, problem);
    if (!archive) {
        // Its end records read, so the walk came this far: a ".zip" of this
        // run goes, so that the next run does not skip it.
        std::string text = storage::file_name_of(files.zip_path) + " holds a central directory that cannot be read (" +
                           problem + "); ";
        if (files.zip_fetched && parts_committed(context, files)) {
            std::error_code ignored;
            fs::remove(files.zip_path, ignored);
            text += "it was removed, so that the next run fetches it again";
        } else {
            text += "remove it to fetch it again";
        }
        report_download_failure(context, text);
        return ArchiveOutcome::failed;
    }
    PartsAtFault faults = parts_at_fault(files, *archive);
    if (faults.empty()) return ArchiveOutcome::complete;

    // The parts of this run come once more, once no commit holds their
    // partial files; then the whole archive is checked again.
    if (!parts_committed(context, files)) return ArchiveOutcome::failed;
    const std::set<std::uint64_t> fetched = files.fetched_parts();
    bool again = false;
    for (const auto& [part, reason] : faults) {
        if (!fetched.count(part)) continue;
        // Appended, not "\n" + ...: g++ 12 warns wrongly of that form here.
        std::string line(1, '\n');
        line += not_this_part(files, part, reason);
        line += "; fetching it again.";
        context.console.line(line);
        if (const ArchiveOutcome outcome = fetch_again(part); outcome != ArchiveOutcome::complete) return outcome;
        again = true;
    }
    if (again) {
        faults = parts_at_fault(files, *archive);
        if (faults.empty()) return ArchiveOutcome::complete;
    }
    report_download_failure(context, remove_or_leave(context, files, faults, false));
    return ArchiveOutcome::failed;
}

}  // namespace

ArchiveOutcome check_archive_layout(const FetchContext& context, ArchiveFiles& files, const FetchPartAgain& fetch_again) {
    // A directory that begins in a volume is read across the volumes under
    // their names (rare: the walk does not wait for the disk otherwise).
    if (!files.directory && !parts_committed(context, files)) return ArchiveOutcome::failed;
    // A part that cannot be read is a local failure: nothing is removed or
    // fetched for it.
    try {
        return check_readable_layout(context, files, fetch_again);
    } catch (const zip::ZipReadError& error) {
        report_download_failure(context, error.what());
        return ArchiveOutcome::failed;
    }
}

void remove_wrong_parts_after_failure(const FetchContext& context, const ArchiveFiles& files) {
    if (files.fetched_parts().empty()) return;
    if (!files.directory && !parts_committed(context, files)) return;
    PartsAtFault faults;
    try {
        std::string problem;
        const std::shared_ptr<const zip::ZipArchive> archive = directory_of(files, problem);
        if (!archive) return;  // nothing can be judged without it
        faults = parts_at_fault(files, *archive);
    } catch (const zip::ZipReadError&) {
        return;  // a part that cannot be read now is judged by a later run
    }
    if (!faults.empty()) remove_or_leave(context, files, faults, true);
}

}  // namespace kelvo::transfer
