#include "transfer/archive_fetchers.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

#include "addressing/addresses.hpp"
#include "platform/zip_reader.hpp"
#include "transfer/archive_verify.hpp"
#include "transfer/fetch.hpp"
#include "transfer/progress.hpp"

namespace kelvo::transfer {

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

// A file whose commit is queued counts as there.
bool file_exists(const FetchContext& context, const std::string& path) {
    std::error_code ignored;
    return context.http.commit_queued(path) || std::filesystem::exists(path, ignored);
}

// The walk goes on while the file is committed; a failure finishes the
// queue before it is told, and the end of the run or action waits for it.
FetchResult fetch(const FetchContext& context, const std::string& address, const std::string& final_path) {
    return single_file_fetch(context.http, address, final_path, bar_progress_on(context), CommitWait::queued);
}

// The files of one archive in the save folder, and which of them this run fetched.
struct ArchiveFiles {
    const FetchContext& context;
    const std::string& saveloc;
    const Product& product;
    const std::string& span;
    std::string archive;  // the ".zip"'s address
    std::set<std::uint64_t> fetched_volumes{};  // volume numbers, from 1
    bool archive_fetched = false;

    std::string address_of(std::uint64_t part, std::uint64_t last_part) const {
        return part == last_part ? archive : addressing::volume_address(context.hosts, product, span, part + 1);
    }
};

// Fetches a part of the archive once more, for the check after the walk;
// it is checked once it stands under its final name.
ArchiveOutcome fetch_part_again(const ArchiveFiles& files, const std::string& address) {
    const auto& context = files.context;
    const FetchResult result = single_file_fetch(context.http, address, addressing::local_path_of(files.saveloc, address),
                                                 bar_progress_on(context), CommitWait::done);
    switch (result.outcome) {
        case FetchOutcome::success:
            context.console.line("\nDownloaded: " + address + "\n");
            return ArchiveOutcome::complete;
        case FetchOutcome::user_interrupt:
            context.console.line("\nYou stopped the download!");
            return ArchiveOutcome::stopped;
        case FetchOutcome::connection_failure:
            context.console.line("\nNo Connection. Please try again!");
            context.set_status("No connection.\nPlease try again!");
            return ArchiveOutcome::no_connection;
        default:
            report_download_failure(context, result.error_text);
            return ArchiveOutcome::failed;
    }
}

// The check of every member once the walk has ended ("verify"), with what
// the check beside the walk finds.
ArchiveOutcome verify_fetched(const ArchiveFiles& files, CheckBesideWalk& beside) {
    const auto& context = files.context;
    // The files stand under their final names once committed.
    if (!finish_commits(context)) return ArchiveOutcome::failed;
    auto known = beside.finish();
    const std::string archive_path = addressing::local_path_of(files.saveloc, files.archive);
    platform::ZipArchive archive;
    try {
        archive = platform::read_zip_archive(archive_path);
    } catch (const platform::ZipError& error) {
        report_download_failure(context, std::filesystem::path(archive_path).filename().string() +
                                             " is no readable ZIP archive: " +
                                             error.what());
        return ArchiveOutcome::failed;
    }
    const std::uint64_t last = archive.last_part;
    VerifyRequest request{archive,
                          [&](std::uint64_t part) {
                              return addressing::local_path_of(files.saveloc, files.address_of(part, last));
                          },
                          {},
                          [&](std::uint64_t part) { return fetch_part_again(files, files.address_of(part, last)); },
                          std::move(known)};
    if (files.archive_fetched) request.fetched.insert(last);
    for (const std::uint64_t volume : files.fetched_volumes) {
        if (volume <= last) request.fetched.insert(volume - 1);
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

    const Product product = member_product(member, a);
    const auto& hosts = context.hosts;

    ArchiveFiles files{context, a.saveloc, product, span, addressing::archive_address(hosts, product, span)};
    const std::string& archive = files.archive;
    const std::string archive_path = addressing::local_path_of(a.saveloc, archive);
    if (!file_exists(context, archive_path)) {
        const FetchResult result = fetch(context, archive, archive_path);
        switch (result.outcome) {
            case FetchOutcome::success:
                out.line("\nDownloaded: " + archive + "\n");
                files.archive_fetched = true;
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

    // With "verify", members are checked while later volumes still come.
    std::optional<CheckBesideWalk> beside;
    if (context.archive.verify) {
        beside.emplace(archive_path, [&](std::uint64_t n) {
            return addressing::local_path_of(a.saveloc, addressing::volume_address(hosts, product, span, n));
        });
    }
    for (std::uint64_t n = 1;; ++n) {
        const std::string volume = addressing::volume_address(hosts, product, span, n);
        const std::string volume_path = addressing::local_path_of(a.saveloc, volume);
        if (file_exists(context, volume_path)) continue;
        for (;;) {
            const FetchResult result = fetch(context, volume, volume_path);
            if (result.outcome == FetchOutcome::success) {
                out.line("\nDownloaded: " + volume + "\n");
                files.fetched_volumes.insert(n);
                break;
            }
            switch (result.outcome) {
                case FetchOutcome::user_interrupt:
                    out.line("\nYou stopped the download!");
                    return ArchiveOutcome::stopped;
                case FetchOutcome::connection_failure:
                    out.line("\nConnection lost. Trying again...");
                    // Ctrl+C here passes on to the caller; what came of the
                    // volume stays for a later run.
                    context.wait(volume_retry_wait);
                    continue;
                case FetchOutcome::not_found:
                    context.set_status("Download finished!");
                    out.line("\nDownload finished!\n");
                    return beside ? verify_fetched(files, *beside) : ArchiveOutcome::complete;
                default:
                    report_download_failure(context, result.error_text);
                    return ArchiveOutcome::failed;
            }
        }
    }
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
