#include "transfer/archive_layout.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <system_error>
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
// by then; null with the reason when it cannot be read.
std::shared_ptr<const zip::ZipArchive> directory_of(const ArchiveFiles& files, std::string& problem) {
    if (files.directory) return files.directory;
    try {
        std::vector<fs::path> paths;
        for (std::uint64_t part = 0; part <= files.last_part(); ++part) paths.emplace_back(files.part_path(part));
        const zip::ZipParts parts = zip::zip_part_files(paths, zip::ZipPosition{});
        return std::make_shared<const zip::ZipArchive>(
            zip::read_split_zip_archive(files.zip_path, zip::zip_earlier_parts(parts)));
    } catch (const zip::ZipError& error) {
        problem = error.what();
        return nullptr;
    }
}

PartsAtFault parts_at_fault(const ArchiveFiles& files, const zip::ZipArchive& archive) {
    const zip::ZipParts parts = zip::zip_part_files_one_reader(part_files(files), zip::zip_directory_start(archive));
    PartsAtFault found;
    for (const zip::ZipLayoutFault& fault : zip::check_zip_layout(parts, archive)) {
        for (const std::uint64_t part : fault.parts) found.emplace(part, fault.reason);
    }
    return found;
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
            context.console.line("\n" + told);
        } else {
            text += (text.empty() ? "" : "; ") + told;
        }
    }
    return text;
}

}  // namespace

ArchiveOutcome check_archive_layout(const FetchContext& context, ArchiveFiles& files, const FetchPartAgain& fetch_again) {
    // A directory that begins in a volume is read across the volumes under
    // their names (rare: the walk does not wait for the disk otherwise).
    if (!files.directory && !parts_committed(context, files)) return ArchiveOutcome::failed;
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
        context.console.line("\n" + not_this_part(files, part, reason) + "; fetching it again.");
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

void remove_wrong_parts_after_failure(const FetchContext& context, const ArchiveFiles& files) {
    if (files.fetched_parts().empty()) return;
    if (!files.directory && !parts_committed(context, files)) return;
    std::string problem;
    const std::shared_ptr<const zip::ZipArchive> archive = directory_of(files, problem);
    if (!archive) return;  // nothing can be judged without it
    const PartsAtFault faults = parts_at_fault(files, *archive);
    if (!faults.empty()) remove_or_leave(context, files, faults, true);
}

}  // namespace kelvo::transfer
