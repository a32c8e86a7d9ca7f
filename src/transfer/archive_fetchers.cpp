#include "transfer/archive_fetchers.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "addressing/addresses.hpp"
#include "platform/interrupt.hpp"
#include "platform/path_text.hpp"
#include "storage/file_access.hpp"
#include "transfer/archive_layout.hpp"
#include "transfer/archive_verify.hpp"
#include "transfer/connection_share.hpp"
#include "transfer/fetch.hpp"
#include "transfer/messages.hpp"
#include "transfer/parallel_volumes.hpp"
#include "transfer/progress.hpp"
#include "zip/zip_member_reader.hpp"
#include "zip/zip_reader.hpp"

namespace kelvo::transfer {

std::string ArchiveFiles::volume_address(std::uint64_t k) const {
    return addressing::volume_address(hosts, product, span, k);
}

std::string ArchiveFiles::volume_path(std::uint64_t k) const {
    return addressing::local_path_of(saveloc, volume_address(k));
}

std::optional<std::uint64_t> ArchiveFiles::volume_of_part(std::uint64_t part) const {
    if (part >= last_part()) return std::nullopt;
    return part + 1;
}

std::uint64_t ArchiveFiles::part_of_volume(std::uint64_t k) { return k - 1; }

std::string ArchiveFiles::part_path(std::uint64_t part) const {
    const auto k = volume_of_part(part);
    return k ? volume_path(*k) : zip_path;
}

std::set<std::uint64_t> ArchiveFiles::fetched_parts() const {
    std::set<std::uint64_t> parts;
    if (zip_fetched) parts.insert(last_part());
    for (std::uint64_t k = 1; k <= volume_count; ++k) {
        if (fetched[k - 1]) parts.insert(part_of_volume(k));
    }
    return parts;
}

bool file_is_there(const FetchContext& context, const std::string& path) { return context.engine.file_is_there(path); }

namespace {

// Runs the transfer again after each lost connection, with the walk's line
// and pause, until it ends otherwise. where: the file, for the note of a
// Ctrl+C in the pause.
template <typename Transfer>
FetchResult riding_out_lost_connections(const FetchContext& context, const std::string& where,
                                        const Transfer& transfer) {
    for (;;) {
        // Each attempt takes a connection of a range's pool anew: none is held through the pause.
        const FetchResult result = on_a_connection(context, transfer);
        if (result.outcome != FetchOutcome::connection_failure) return result;
        // One write, so that another connection's line cannot come between.
        context.console.write("\nConnection lost. Trying again...\n");
        // Ctrl+C here passes on to the caller; what came of the volume
        // stays for a later run.
        try {
            context.wait(volume_retry_wait);
        } catch (const platform::UserInterrupt&) {
            context.note_failure(FailureKind::stopped, where, "Ctrl+C in the pause before it was tried again");
            throw;
        }
    }
}

// What a failed transfer into the save folder is about: the folder when it
// cannot take a file (it is missing, or not to be written), else the file.
FailureSubject failed_transfer(const ArchiveFiles& files, const std::string& path) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(files.saveloc, ignored) || !storage::folder_may_be_written(files.saveloc))
        return {FailureKind::cannot_write};
    return {FailureKind::failed, path};
}

}  // namespace

FetchResult fetch_volume(const FetchContext& context, const std::string& address, const std::string& path,
                         const ProgressDrawer& draw) {
    // The walk goes on while the file is committed; a failure finishes the
    // queue before it is told, and the end of the run or action waits for it.
    return riding_out_lost_connections(context, path, [&] {
        return single_file_fetch(context.engine, address, path, draw, CommitWait::queued);
    });
}

ArchiveOutcome report_volume_end(const FetchContext& context, const ArchiveFiles& files, std::uint64_t k,
                                 const FetchResult& result) {
    switch (result.outcome) {
        case FetchOutcome::success: return ArchiveOutcome::complete;
        case FetchOutcome::user_interrupt:
            context.console.line(stopped_line);
            context.note_failure(FailureKind::stopped, files.volume_path(k), "Ctrl+C during its transfer");
            return ArchiveOutcome::stopped;
        case FetchOutcome::not_found:
            // Before the end the archive names, a missing volume leaves it incomplete.
            report_download_failure(context,
                                    "the server does not have volume " + std::to_string(k) + " of the archive's " +
                                        std::to_string(files.volume_count) + " (" + result.error_text + ")",
                                    {FailureKind::failed, files.volume_path(k)});
            return ArchiveOutcome::failed;
        case FetchOutcome::connection_failure:
        case FetchOutcome::other_failure: break;
    }
    report_download_failure(context, result.error_text, failed_transfer(files, files.volume_path(k)));
    return ArchiveOutcome::failed;
}

ArchiveOutcome fetch_volume_again(const FetchContext& context, ArchiveFiles& files, std::uint64_t k) {
    const std::string address = files.volume_address(k);
    const std::string path = files.volume_path(k);
    context.tell_fetching(path, k, files.volume_count);
    const FetchResult result = fetch_volume(context, address, path, bar_progress_on(context));
    if (result.outcome != FetchOutcome::success) return report_volume_end(context, files, k, result);
    files.fetched[k - 1] = true;
    context.console.line(downloaded_line(address));
    return ArchiveOutcome::complete;
}

namespace {

// Why a channel takes no file type but a language.
std::string refusal_cause(const std::string& channel) {
    const auto languages = addressing::column(addressing::file_types, &addressing::FileType::text,
                                              [](const addressing::FileType& type) { return type.is_language; });
    return channel + " takes only a language as its file type: " + addressing::joined(languages, ", ");
}

std::string start_message(const addressing::VariantWording& wording, const ArchiveArguments& a,
                          const std::string& span) {
    std::string message = "Download of " + a.vwert + " ";
    if (wording.start_names_file_type) message += a.lwert + " ";
    message += "version " + span + " started!";
    switch (wording.start_note) {
        case addressing::StartNote::none: break;
        case addressing::StartNote::version_text: message += " (" + a.vnummer + ")"; break;
        case addressing::StartNote::passed_span: message += " (" + a.vnummerx + ")"; break;
    }
    return message + press_ctrl_c;
}

// Reads the ".zip" as it stands: in its partial file while its commit waits
// (the walk does not wait for the disk), else under its name. A failed
// commit of the ".zip" throws its text as a DownloadError.
template <typename Read>
auto read_zip_as_it_stands(const FetchContext& context, const std::string& zip_path, const Read& read) {
    if (const auto partial = context.engine.waiting_partial(zip_path)) {
        try {
            return read(platform::path_from_utf8(*partial));
        } catch (const zip::ZipError&) {
            std::error_code ignored;
            if (std::filesystem::exists(platform::path_from_utf8(*partial), ignored)) throw;
            // It took its final name meanwhile.
        }
    }
    if (auto failed = context.engine.wait_for_commit(zip_path)) throw http::DownloadError(*failed, 0);
    return read(platform::path_from_utf8(zip_path));
}

// The part count of the ".zip", from its end records alone: a directory that
// begins in an earlier volume is no concern of the walk. The directory comes
// in the same read where it lies in the ".zip", for the check at the
// archive's end (and, with "verify", the one beside the walk).
zip::ZipLastPart read_last_part(const FetchContext& context, const std::string& zip_path) {
    return read_zip_as_it_stands(context, zip_path,
                                 [](const std::filesystem::path& file) { return zip::read_zip_last_part(file); });
}

// Reads the volume count from the ".zip"'s end record (and its directory
// where it lies there: files.directory). A file that is no
// ZIP archive's last part fails the archive; one this run fetched is
// removed, so that the next run does not skip it.
ArchiveOutcome read_volume_count(const FetchContext& context, ArchiveFiles& files) {
    std::string problem;
    try {
        zip::ZipLastPart read = read_last_part(context, files.zip_path);
        const std::uint64_t parts = read.last_part;
        if (parts <= max_volume_count) {
            files.volume_count = parts;
            files.fetched.assign(static_cast<std::size_t>(files.volume_count), false);
            if (read.archive) files.directory = std::make_shared<const zip::ZipArchive>(std::move(*read.archive));
            return ArchiveOutcome::complete;
        }
        problem = "its end record names " + std::to_string(parts) + " volumes, more than " +
                  std::to_string(max_volume_count);
    } catch (const zip::ZipReadError& error) {
        // This machine could not read it: the file may well be whole, and stays.
        report_download_failure(context, "the archive's .zip file cannot be read (" + error.cause + "); it is left as it is",
                                {FailureKind::failed, files.zip_path});
        return ArchiveOutcome::failed;
    } catch (const zip::ZipError& error) {
        problem = error.what();
    } catch (const http::DownloadError& error) {
        report_download_failure(context, error.what(), {FailureKind::cannot_write});  // its commit failed
        return ArchiveOutcome::failed;
    }
    std::string text = "the archive's .zip file is not the last part of a ZIP archive (" + problem + "); ";
    if (files.zip_fetched) {
        // Once it stands under its name, which it may not yet.
        if (!finish_commits(context)) return ArchiveOutcome::failed;
        std::error_code ignored;
        std::filesystem::remove(platform::path_from_utf8(files.zip_path), ignored);
        text += "it was removed, so that the next run fetches it again";
    } else {
        text += "it was there before this run and is left as it is: remove it to fetch it again";
    }
    report_download_failure(context, text, {FailureKind::failed, files.zip_path});
    return ArchiveOutcome::failed;
}

// Volumes 1 to N, one after another, each missing one fetched in turn.
ArchiveOutcome fetch_volumes_in_order(const FetchContext& context, ArchiveFiles& files) {
    for (std::uint64_t k = 1; k <= files.volume_count; ++k) {
        if (file_is_there(context, files.volume_path(k))) continue;
        if (const ArchiveOutcome outcome = fetch_volume_again(context, files, k); outcome != ArchiveOutcome::complete)
            return outcome;
    }
    return ArchiveOutcome::complete;
}

// The request for ".z(N+1)": its not-found answer is the end of the walk
// (complete; the caller tells it). Its body is never stored, and nothing
// beyond it is asked for.
ArchiveOutcome ask_past_the_last_volume(const FetchContext& context, const ArchiveFiles& files) {
    const std::uint64_t past = files.volume_count + 1;
    const std::string address = files.volume_address(past);
    const FetchResult result =
        riding_out_lost_connections(context, address, [&] { return probe_fetch(context.engine, address); });
    switch (result.outcome) {
        case FetchOutcome::not_found: return ArchiveOutcome::complete;
        case FetchOutcome::success:
            report_download_failure(context,
                                    "the server has more volumes than the archive's " +
                                        std::to_string(files.volume_count) + ": it answered for volume " +
                                        std::to_string(past) + " with a file",
                                    {FailureKind::failed, address});
            return ArchiveOutcome::failed;
        case FetchOutcome::connection_failure:
        case FetchOutcome::user_interrupt:
        case FetchOutcome::other_failure: break;
    }
    return report_volume_end(context, files, past, result);
}

// Fetches a part of the archive once more for the check and returns once it
// stands under its final name, which the check reads.
ArchiveOutcome fetch_part_again(const FetchContext& context, ArchiveFiles& files, std::uint64_t part) {
    if (const auto k = files.volume_of_part(part)) {
        if (const ArchiveOutcome outcome = fetch_volume_again(context, files, *k);
            outcome != ArchiveOutcome::complete)
            return outcome;
    } else {
        context.tell_fetching(files.zip_path);
        const FetchResult result =
            fetch_volume(context, files.zip_address, files.zip_path, bar_progress_on(context));
        switch (result.outcome) {
            case FetchOutcome::success:
                context.console.line(downloaded_line(files.zip_address));
                break;
            case FetchOutcome::user_interrupt:
                context.console.line(stopped_line);
                context.note_failure(FailureKind::stopped, files.zip_path, "Ctrl+C during its transfer");
                return ArchiveOutcome::stopped;
            case FetchOutcome::not_found:
            case FetchOutcome::connection_failure:
            case FetchOutcome::other_failure:
                report_download_failure(context, result.error_text, failed_transfer(files, files.zip_path));
                return ArchiveOutcome::failed;
        }
    }
    return finish_commits(context) ? ArchiveOutcome::complete : ArchiveOutcome::failed;
}

// The check of every member once the walk has ended ("verify"), with what
// the check beside the walk has found meanwhile.
ArchiveOutcome verify_fetched(const FetchContext& context, ArchiveFiles& files, CheckBesideWalk& beside) {
    // The files stand under their final names once committed.
    if (!finish_commits(context)) return ArchiveOutcome::failed;
    auto known = beside.finish();
    std::shared_ptr<const zip::ZipArchive> archive = files.directory;
    if (!archive) {
        // The directory begins in a volume before the ".zip" (or does not
        // read): it is read across the volumes, which are all there now.
        try {
            std::vector<std::filesystem::path> paths;
            for (std::uint64_t part = 0; part <= files.last_part(); ++part) paths.push_back(platform::path_from_utf8(files.part_path(part)));
            const zip::ZipParts parts = zip::zip_part_files(paths, zip::ZipPosition{});
            archive = std::make_shared<const zip::ZipArchive>(
                zip::read_split_zip_archive(platform::path_from_utf8(files.zip_path), zip::zip_earlier_parts(parts)));
        } catch (const zip::ZipError& error) {
            report_download_failure(context,
                                    platform::utf8_of(platform::path_from_utf8(files.zip_path).filename()) +
                                        " is no readable ZIP archive: " + error.what(),
                                    {FailureKind::failed, files.zip_path});
            return ArchiveOutcome::failed;
        }
    }
    const VerifyRequest request{*archive, [&files](std::uint64_t part) { return files.part_path(part); },
                                files.fetched_parts(),
                                [&](std::uint64_t part) { return fetch_part_again(context, files, part); },
                                std::move(known)};
    return verify_archive(context, request);
}

void tell_finished(const FetchContext& context) {
    context.set_status(download_finished);
    context.console.line("\n" + std::string(download_finished) + "\n");
}

}  // namespace

ArchiveOutcome finish_archive(const FetchContext& context, ArchiveFiles& files, ArchiveOutcome walk,
                              CheckBesideWalk* beside) {
    switch (walk) {
        case ArchiveOutcome::complete: break;
        case ArchiveOutcome::failed:
            remove_wrong_parts_after_failure(context, files);
            return walk;
        case ArchiveOutcome::refused:
        case ArchiveOutcome::not_found:
        case ArchiveOutcome::no_connection:
        case ArchiveOutcome::stopped: return walk;
    }
    if (beside) {
        // "verify" reads every member whole, which the structural check is
        // a part of.
        tell_finished(context);
        return verify_fetched(context, files, *beside);
    }
    const ArchiveOutcome checked =
        check_archive_layout(context, files, [&](std::uint64_t part) { return fetch_part_again(context, files, part); });
    if (checked == ArchiveOutcome::complete) tell_finished(context);
    return checked;
}

ArchiveOutcome fetch_archive(const addressing::Channel& channel, const addressing::PatchVariant& variant,
                             const ArchiveArguments& a, const FetchContext& context) {
    const auto& out = context.console;
    const addressing::VariantWording& wording = channel.rules().wording(variant.zero_to_y);
    const std::optional<addressing::Product> product =
        addressing::product_lookup(channel, a.lwert, a.clientid.value_or(channel.client_environment));
    if (!product) {
        if (wording.refusal_console_first) {
            out.line(select_a_language);
            context.set_status(select_a_language);
        } else {
            context.set_status(select_a_language);
            out.line(select_a_language);
        }
        context.note_failure(FailureKind::refused, a.vwert + " ft=" + a.lwert, refusal_cause(a.vwert));
        return ArchiveOutcome::refused;
    }
    const std::string span = variant.zero_to_y ? addressing::zerotoy_span(a.vnummer) : a.vnummerx;
    out.line(start_message(wording, a, span));
    context.engine.set_rate_limit(context.archive.rate);

    ArchiveFiles files{context.hosts, *product, span, a.saveloc};
    files.zip_address = addressing::archive_address(files.hosts, files.product, span);
    files.zip_path = addressing::local_path_of(a.saveloc, files.zip_address);
    if (!file_is_there(context, files.zip_path)) {
        // The walk goes on while the file is committed; a failure finishes
        // the queue before it is told, and the end of the run or action
        // waits for it.
        context.tell_fetching(files.zip_path);
        const FetchResult result = on_a_connection(context, [&] {
            return single_file_fetch(context.engine, files.zip_address, files.zip_path, bar_progress_on(context),
                                     CommitWait::queued);
        });
        switch (result.outcome) {
            case FetchOutcome::success:
                files.zip_fetched = true;
                out.line(downloaded_line(files.zip_address));
                break;
            case FetchOutcome::user_interrupt:
                out.line(stopped_line);
                context.note_failure(FailureKind::stopped, files.zip_path, "Ctrl+C during its transfer");
                return ArchiveOutcome::stopped;
            case FetchOutcome::connection_failure:
                out.line(no_connection_archive_line);
                context.set_status(no_connection_status);
                context.note_failure(FailureKind::no_connection, files.zip_address, result.error_text);
                return ArchiveOutcome::no_connection;
            case FetchOutcome::not_found:
                context.set_status(version_not_found);
                out.line("\n" + std::string(version_not_found) + "\n");
                context.note_failure(FailureKind::not_found, files.zip_address, result.error_text);
                return ArchiveOutcome::not_found;
            case FetchOutcome::other_failure:
                report_download_failure(context, result.error_text, failed_transfer(files, files.zip_path));
                return ArchiveOutcome::failed;
        }
    }
    if (const ArchiveOutcome read = read_volume_count(context, files); read != ArchiveOutcome::complete) return read;

    // With "verify", members are checked while later volumes still come,
    // each part once it stands under its name: the engine tells those it
    // commits, and those the walk finds there (the ".zip" may be either).
    std::optional<CheckBesideWalk> beside;
    std::optional<Engine::ArrivalWatch> arrivals;
    if (context.archive.verify) {
        beside.emplace(files.directory, [&files](std::uint64_t part) { return files.part_path(part); },
                       context.engine.stop_token());
        std::map<std::string, std::uint64_t> parts;
        for (std::uint64_t part = 0; part <= files.last_part(); ++part) parts.emplace(files.part_path(part), part);
        arrivals.emplace(context.engine.watch_arrivals([&beside, parts = std::move(parts)](const std::string& path) {
            if (const auto part = parts.find(path); part != parts.end()) beside->part_is_there(part->second);
        }));
        file_is_there(context, files.zip_path);
    }
    const bool in_parallel = context.archive.jobs > 1 && files.volume_count > 1;
    ArchiveOutcome walk =
        in_parallel ? fetch_volumes_in_parallel(context, files) : fetch_volumes_in_order(context, files);
    // Every file of the archive is in the save folder now (the commits of
    // fetched volumes may still be queued).
    if (walk == ArchiveOutcome::complete) walk = ask_past_the_last_volume(context, files);
    return finish_archive(context, files, walk, beside ? &*beside : nullptr);
}

namespace {

const addressing::PatchVariant& variant_where(bool zero_to_y) {
    for (const addressing::PatchVariant& row : addressing::patch_variants)
        if (row.zero_to_y == zero_to_y) return row;
    throw std::logic_error("no such patch variant in the table");
}

using Group = addressing::ChannelGroup;
constexpr bool step = false;
constexpr bool full = true;

}  // namespace

ArchiveOutcome download_files(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                    const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive(addressing::first_channel_of(Group::live), variant_where(step),
                         {saveloc, lwert, vnummerx, vwert, vnummer}, context);
}

ArchiveOutcome download_files0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                     const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive(addressing::first_channel_of(Group::live), variant_where(full),
                         {saveloc, lwert, vnummerx, vwert, vnummer}, context);
}

ArchiveOutcome download_files_pts(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                        const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive(addressing::first_channel_of(Group::pts), variant_where(step),
                         {saveloc, lwert, vnummerx, vwert, vnummer}, context);
}

ArchiveOutcome download_files0_pts(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                         const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive(addressing::first_channel_of(Group::pts), variant_where(full),
                         {saveloc, lwert, vnummerx, vwert, vnummer}, context);
}

ArchiveOutcome download_movies(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                     const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive(addressing::first_channel_of(Group::movies), variant_where(step),
                         {saveloc, lwert, vnummerx, vwert, vnummer}, context);
}

ArchiveOutcome download_movies0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                      const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive(addressing::first_channel_of(Group::movies), variant_where(full),
                         {saveloc, lwert, vnummerx, vwert, vnummer}, context);
}

ArchiveOutcome download_exp_client(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                         const std::string& vwert, const std::string& vnummer, const std::string& clientid,
                         const FetchContext& context) {
    return fetch_archive(addressing::first_channel_of(Group::test_environment), variant_where(step),
                         {saveloc, lwert, vnummerx, vwert, vnummer, clientid}, context);
}

ArchiveOutcome download_exp_client0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                          const std::string& vwert, const std::string& vnummer, const std::string& clientid,
                          const FetchContext& context) {
    return fetch_archive(addressing::first_channel_of(Group::test_environment), variant_where(full),
                         {saveloc, lwert, vnummerx, vwert, vnummer, clientid}, context);
}

ArchiveFetcher archive_fetcher(const addressing::Channel& channel, const addressing::PatchVariant& variant) {
    // The rows are copied: a fetcher may outlive the caller's.
    return [channel, variant](const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                              const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
        return fetch_archive(channel, variant, {saveloc, lwert, vnummerx, vwert, vnummer}, context);
    };
}

}  // namespace kelvo::transfer
