// The eight archive fetchers: one patch archive (".zip" and its volumes
// ".z01", ".z02", ...) into the save folder, skipping files already there,
// riding out lost connections on volumes, ending at the first volume the
// server does not have.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "addressing/choices.hpp"
#include "transfer/hooks.hpp"

namespace kelvo::transfer {

inline constexpr std::chrono::milliseconds volume_retry_wait{5000};

// How one archive fetch ended, for a caller that reports it further (the
// batch downloader's exit status). The console and status texts are the
// fetchers' own either way.
enum class ArchiveOutcome {
    complete,       // every file of the archive is in the folder, fetched now or already there
    refused,        // the settings name no archive ("Please select a language!")
    not_found,      // the server has no such version ("Version not found!")
    no_connection,  // "No Connection. Please try again!"
    failed,         // "Download failed: ..."
    stopped,        // the user stopped the transfer ("You stopped the download!")
};

// saveloc: save folder; lwert: file type; vnummerx: span "{X}to{Y}";
// vwert: channel as the caller names it; vnummer: version text;
// clientid: test environment.
ArchiveOutcome download_files(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                    const std::string& vwert, const std::string& vnummer, const FetchContext& context);
ArchiveOutcome download_files0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                     const std::string& vwert, const std::string& vnummer, const FetchContext& context);
ArchiveOutcome download_files_pts(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                        const std::string& vwert, const std::string& vnummer, const FetchContext& context);
ArchiveOutcome download_files0_pts(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                         const std::string& vwert, const std::string& vnummer, const FetchContext& context);
ArchiveOutcome download_movies(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                     const std::string& vwert, const std::string& vnummer, const FetchContext& context);
ArchiveOutcome download_movies0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                      const std::string& vwert, const std::string& vnummer, const FetchContext& context);
ArchiveOutcome download_exp_client(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                         const std::string& vwert, const std::string& vnummer, const std::string& clientid,
                         const FetchContext& context);
ArchiveOutcome download_exp_client0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                          const std::string& vwert, const std::string& vnummer, const std::string& clientid,
                          const FetchContext& context);

// One of the eight, with the parameters they share.
using ArchiveFetcher =
    std::function<ArchiveOutcome(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                       const std::string& vwert, const std::string& vnummer, const FetchContext& context)>;

// The fetcher for a channel and a patch variant; for a test environment,
// the channel's environment is its clientid.
ArchiveFetcher archive_fetcher(const addressing::Channel& channel, const addressing::PatchVariant& variant);

}  // namespace kelvo::transfer
