#include "transfer/archive_fetchers.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <system_error>

#include "addressing/addresses.hpp"
#include "zip/zip_member_reader.hpp"
#include "zip/zip_reader.hpp"
#include "transfer/archive_verify.hpp"
#include "transfer/fetch.hpp"
#include "transfer/parallel_volumes.hpp"
#include "transfer/progress.hpp"

namespace kelvo::transfer {

std::string ArchiveFiles::volume_address(std::uint64_t k) const {
    return addressing::volume_address(hosts, product, span, k);
}

std::string ArchiveFiles::volume_path(std::uint64_t k) const {
    return addressing::local_path_of(saveloc, volume_address(k));
}

bool file_is_there(const FetchContext& context, const std::string& path) { return context.engine.file_is_there(path); }

namespace {

// Runs the transfer again after each lost connection, with the walk's line
// and pause, until it ends otherwise.
template <typename Transfer>
FetchResult riding_out_lost_connections(const FetchContext& context, const Transfer& transfer) {
    for (;;) {
        const FetchResult result = transfer();
        if (result.outcome != FetchOutcome::connection_failure) return result;
        // One write, so that another connection's line cannot come between.
        context.console.write("\nConnection lost. Trying again...\n");
        // Ctrl+C here passes on to the caller; what came of the volume
        // stays for a later run.
        context.wait(volume_retry_wait);
    }
}

}  // namespace

FetchResult fetch_volume(const FetchContext& context, const std::string& address, const std::string& path,
                         const ProgressDrawer& draw) {
    // The walk goes on while the file is committed; a failure finishes the
    // queue before it is told, and the end of the run or action waits for it.
    return riding_out_lost_connections(context, [&] {
        return single_file_fetch(context.engine, address, path, draw, CommitWait::queued);
    });
}

ArchiveOutcome report_volume_end(const FetchContext& context, const ArchiveFiles& files, std::uint64_t k,
                                 const FetchResult& result) {
    switch (result.outcome) {
        case FetchOutcome::success: return ArchiveOutcome::complete;
        case FetchOutcome::user_interrupt:
            context.console.line("\nYou stopped the download!");
            return ArchiveOutcome::stopped;
        case FetchOutcome::not_found:
            // Before the end the archive names, a missing volume leaves it incomplete.
            report_download_failure(context, "the server does not have volume " + std::to_string(k) +
                                                 " of the archive's " + std::to_string(files.volume_count) + " (" +
                                                 result.error_text + ")");
            return ArchiveOutcome::failed;
        case FetchOutcome::connection_failure:
        case FetchOutcome::other_failure: break;
    }
    report_download_failure(context, result.error_text);
    return ArchiveOutcome::failed;
}

ArchiveOutcome fetch_volume_again(const FetchContext& context, ArchiveFiles& files, std::uint64_t k) {
    const std::string address = files.volume_address(k);
    const FetchResult result = fetch_volume(context, address, files.volume_path(k), bar_progress_on(context));
    if (result.outcome != FetchOutcome::success) return report_volume_end(context, files, k, result);
    files.fetched[k - 1] = true;
    context.console.line("\nDownloaded: " + address + "\n");
    return ArchiveOutcome::complete;
}

namespace {

using addressing::Product;
using Group = addressing::ChannelGroup;

// One row of the member table: everything in which the eight fetchers differ.
struct Member {
    Group group;
    bool zero_to_y;
};

struct Arguments {
    const std::string& saveloc;
    const std::string& lwert;
    const std::string& vnummerx;
    const std::string& vwert;
    const std::string& vnummer;
    const std::string& clientid;
};

std::string start_message(const Member& member, const Arguments& a, const std::string& span) {
    const std::string head = "Download of " + a.vwert + " ";
    std::string message;
    switch (member.group) {
        case Group::live:
            message = member.zero_to_y ? head + a.lwert + " version " + span + " started! (" + a.vnummerx + ")"
                                       : head + a.lwert + " version " + span + " started! (" + a.vnummer + ")";
            break;
        case Group::pts:
            message = member.zero_to_y ? head + a.lwert + " version " + span + " started!"
                                       : head + a.lwert + " version " + span + " started! (" + a.vnummer + ")";
            break;
        case Group::movies:
            message = head + a.lwert + " version " + span + " started!";
            break;
        case Group::test_environment:
            message = member.zero_to_y ? head + a.lwert + " version " + span + " started! (" + a.vnummer + ")"
                                       : head + "version " + span + " started! (" + a.vnummer + ")";
            break;
    }
    return message + "\nPress CTRL+C to stop.";
}

Product member_product(const Member& member, const Arguments& a) {
    if (member.group == Group::test_environment) return addressing::client_product(a.clientid);
    return *addressing::product_lookup(addressing::first_channel_of(member.group), a.lwert);
}

// The part count of the ".zip" as it stands: in its partial file while its
// commit waits (the walk does not wait for the disk), else under its name.
// The end records alone: a directory that begins in an earlier volume is no
// concern of the walk. A failed commit of the ".zip" throws its text as a
// DownloadError.
std::uint64_t read_part_count(const FetchContext& context, const std::string& zip_path) {
    if (const auto partial = context.engine.waiting_partial(zip_path)) {
        try {
            return zip::read_zip_part_count(*partial);
        } catch (const zip::ZipError&) {
            std::error_code ignored;
            if (std::filesystem::exists(*partial, ignored)) throw;
            // It took its final name meanwhile.
        }
    }
    if (auto failed = context.engine.wait_for_commit(zip_path)) throw http::DownloadError(*failed, 0);
    return zip::read_zip_part_count(zip_path);
}

// Reads the volume count from the ".zip"'s end record. A file that is no
// ZIP archive's last part fails the archive; one this run fetched is
// removed, so that the next run does not skip it.
ArchiveOutcome read_volume_count(const FetchContext& context, ArchiveFiles& files) {
    std::string problem;
    try {
        const std::uint64_t parts = read_part_count(context, files.zip_path);
        if (parts <= max_volume_count) {
            files.volume_count = parts;
            files.fetched.assign(static_cast<std::size_t>(files.volume_count), false);
            return ArchiveOutcome::complete;
        }
        problem = "its end record names " + std::to_string(parts) + " volumes, more than " +
                  std::to_string(max_volume_count);
    } catch (const zip::ZipError& error) {
        problem = error.what();
    } catch (const http::DownloadError& error) {
        report_download_failure(context, error.what());  // its commit failed
        return ArchiveOutcome::failed;
    }
    std::string text = "the archive's .zip file is not the last part of a ZIP archive (" + problem + "); ";
    if (files.zip_fetched) {
        // Once it stands under its name, which it may not yet.
        if (!finish_commits(context)) return ArchiveOutcome::failed;
        std::error_code ignored;
        std::filesystem::remove(files.zip_path, ignored);
        text += "it was removed, so that the next run fetches it again";
    } else {
        text += "it was there before this run and is left as it is: remove it to fetch it again";
    }
    report_download_failure(context, text);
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

// The request for ".z(N+1)": its not-found answer is the end of the walk.
// Its body is never stored, and nothing beyond it is asked for.
ArchiveOutcome ask_past_the_last_volume(const FetchContext& context, const ArchiveFiles& files) {
    const std::uint64_t past = files.volume_count + 1;
    const std::string address = files.volume_address(past);
    const FetchResult result =
        riding_out_lost_connections(context, [&] { return probe_fetch(context.engine, address); });
    switch (result.outcome) {
        case FetchOutcome::not_found:
            context.set_status("Download finished!");
            context.console.line("\nDownload finished!\n");
            return ArchiveOutcome::complete;
        case FetchOutcome::success:
            report_download_failure(context, "the server has more volumes than the archive's " +
                                                 std::to_string(files.volume_count) + ": it answered for volume " +
                                                 std::to_string(past) + " with a file");
            return ArchiveOutcome::failed;
        case FetchOutcome::connection_failure:
        case FetchOutcome::user_interrupt:
        case FetchOutcome::other_failure: break;
    }
    return report_volume_end(context, files, past, result);
}

// Fetches a part of the archive once more for the check (part N is the
// ".zip", part k < N volume k + 1) and returns once it stands under its
// final name, which the check reads.
ArchiveOutcome fetch_part_again(const FetchContext& context, ArchiveFiles& files, std::uint64_t part) {
    if (part < files.volume_count) {
        if (const ArchiveOutcome outcome = fetch_volume_again(context, files, part + 1);
            outcome != ArchiveOutcome::complete)
            return outcome;
    } else {
        const FetchResult result =
            fetch_volume(context, files.zip_address, files.zip_path, bar_progress_on(context));
        switch (result.outcome) {
            case FetchOutcome::success:
                context.console.line("\nDownloaded: " + files.zip_address + "\n");
                break;
            case FetchOutcome::user_interrupt:
                context.console.line("\nYou stopped the download!");
                return ArchiveOutcome::stopped;
            case FetchOutcome::not_found:
            case FetchOutcome::connection_failure:
            case FetchOutcome::other_failure:
                report_download_failure(context, result.error_text);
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
    zip::ZipArchive archive;
    try {
        // The directory may begin in a volume before the ".zip".
        std::vector<std::filesystem::path> paths;
        for (std::uint64_t k = 1; k <= files.volume_count; ++k) paths.emplace_back(files.volume_path(k));
        paths.emplace_back(files.zip_path);
        const zip::ZipParts parts = zip::zip_part_files(paths, zip::ZipPosition{});
        archive = zip::read_split_zip_archive(files.zip_path, zip::zip_earlier_parts(parts));
    } catch (const zip::ZipError& error) {
        report_download_failure(context, std::filesystem::path(files.zip_path).filename().string() +
                                             " is no readable ZIP archive: " + error.what());
        return ArchiveOutcome::failed;
    }
    const std::uint64_t last = archive.last_part;
    VerifyRequest request{archive,
                          [&](std::uint64_t part) { return part >= last ? files.zip_path : files.volume_path(part + 1); },
                          {},
                          [&](std::uint64_t part) { return fetch_part_again(context, files, part); },
                          std::move(known)};
    if (files.zip_fetched) request.fetched.insert(last);
    for (std::uint64_t k = 1; k <= files.volume_count && k <= last; ++k) {
        if (files.fetched[k - 1]) request.fetched.insert(k - 1);
    }
    return verify_archive(context, request);
}

ArchiveOutcome fetch_archive(const Member& member, const Arguments& a, const FetchContext& context) {
    const auto& out = context.console;
    if (member.group == Group::movies && !addressing::is_language(a.lwert)) {
        if (member.zero_to_y) {
            context.set_status("Please select a language!");
            out.line("Please select a language!");
        } else {
            out.line("Please select a language!");
            context.set_status("Please select a language!");
        }
        return ArchiveOutcome::refused;
    }
    const std::string span = member.zero_to_y ? addressing::zerotoy_span(a.vnummer) : a.vnummerx;
    out.line(start_message(member, a, span));
    context.engine.set_rate_limit(context.archive.rate);

    ArchiveFiles files{context.hosts, member_product(member, a), span, a.saveloc};
    files.zip_address = addressing::archive_address(files.hosts, files.product, span);
    files.zip_path = addressing::local_path_of(a.saveloc, files.zip_address);
    if (!file_is_there(context, files.zip_path)) {
        // The walk goes on while the file is committed; a failure finishes
        // the queue before it is told, and the end of the run or action
        // waits for it.
        const FetchResult result = single_file_fetch(context.engine, files.zip_address, files.zip_path,
                                                     bar_progress_on(context), CommitWait::queued);
        switch (result.outcome) {
            case FetchOutcome::success:
                files.zip_fetched = true;
                out.line("\nDownloaded: " + files.zip_address + "\n");
                break;
            case FetchOutcome::user_interrupt:
                out.line("\nYou stopped the download!");
                return ArchiveOutcome::stopped;
            case FetchOutcome::connection_failure:
                out.line("\nNo Connection. Please try again!");
                context.set_status("No connection.\nPlease try again!");
                return ArchiveOutcome::no_connection;
            case FetchOutcome::not_found:
                context.set_status("Version not found!");
                out.line("\nVersion not found!\n");
                return ArchiveOutcome::not_found;
            case FetchOutcome::other_failure:
                report_download_failure(context, result.error_text);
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
        beside.emplace(files.zip_path, [&files](std::uint64_t k) { return files.volume_path(k); },
                       files.volume_count, context.engine.stop_token());
        std::map<std::string, std::uint64_t> parts{{files.zip_path, files.volume_count}};
        for (std::uint64_t k = 1; k <= files.volume_count; ++k) parts.emplace(files.volume_path(k), k - 1);
        arrivals.emplace(context.engine.watch_arrivals([&beside, parts = std::move(parts)](const std::string& path) {
            if (const auto part = parts.find(path); part != parts.end()) beside->part_is_there(part->second);
        }));
        file_is_there(context, files.zip_path);
    }
    const bool in_parallel = context.archive.jobs > 1 && files.volume_count > 1;
    const ArchiveOutcome volumes =
        in_parallel ? fetch_volumes_in_parallel(context, files) : fetch_volumes_in_order(context, files);
    if (volumes != ArchiveOutcome::complete) return volumes;
    const ArchiveOutcome walk = ask_past_the_last_volume(context, files);
    if (walk != ArchiveOutcome::complete) return walk;

    // Every file of the archive is in the save folder now (the commits of
    // fetched volumes may still be queued).
    return beside ? verify_fetched(context, files, *beside) : ArchiveOutcome::complete;
}

const std::string no_client;

}  // namespace

ArchiveOutcome download_files(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                    const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive({Group::live, false}, {saveloc, lwert, vnummerx, vwert, vnummer, no_client}, context);
}

ArchiveOutcome download_files0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                     const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive({Group::live, true}, {saveloc, lwert, vnummerx, vwert, vnummer, no_client}, context);
}

ArchiveOutcome download_files_pts(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                        const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive({Group::pts, false}, {saveloc, lwert, vnummerx, vwert, vnummer, no_client}, context);
}

ArchiveOutcome download_files0_pts(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                         const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive({Group::pts, true}, {saveloc, lwert, vnummerx, vwert, vnummer, no_client}, context);
}

ArchiveOutcome download_movies(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                     const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive({Group::movies, false}, {saveloc, lwert, vnummerx, vwert, vnummer, no_client}, context);
}

ArchiveOutcome download_movies0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                      const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
    return fetch_archive({Group::movies, true}, {saveloc, lwert, vnummerx, vwert, vnummer, no_client}, context);
}

ArchiveOutcome download_exp_client(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                         const std::string& vwert, const std::string& vnummer, const std::string& clientid,
                         const FetchContext& context) {
    return fetch_archive({Group::test_environment, false}, {saveloc, lwert, vnummerx, vwert, vnummer, clientid}, context);
}

ArchiveOutcome download_exp_client0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                          const std::string& vwert, const std::string& vnummer, const std::string& clientid,
                          const FetchContext& context) {
    return fetch_archive({Group::test_environment, true}, {saveloc, lwert, vnummerx, vwert, vnummer, clientid}, context);
}

ArchiveFetcher archive_fetcher(const addressing::Channel& channel, const addressing::PatchVariant& variant) {
    const bool zero = variant.zero_to_y;
    switch (channel.group) {
        case Group::live: return zero ? download_files0 : download_files;
        case Group::pts: return zero ? download_files0_pts : download_files_pts;
        case Group::movies: return zero ? download_movies0 : download_movies;
        case Group::test_environment: break;
    }
    const std::string clientid(channel.client_environment);
    const auto member = zero ? download_exp_client0 : download_exp_client;
    return [clientid, member](const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                              const std::string& vwert, const std::string& vnummer, const FetchContext& context) {
        return member(saveloc, lwert, vnummerx, vwert, vnummer, clientid, context);
    };
}

}  // namespace kelvo::transfer
