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

// saveloc: save folder; lwert: file type; vnummerx: span "{X}to{Y}";
// vwert: channel as the caller names it; vnummer: version text;
// clientid: test environment.
void download_files(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                    const std::string& vwert, const std::string& vnummer, const FetchContext& context);
void download_files0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                     const std::string& vwert, const std::string& vnummer, const FetchContext& context);
void download_files_pts(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                        const std::string& vwert, const std::string& vnummer, const FetchContext& context);
void download_files0_pts(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                         const std::string& vwert, const std::string& vnummer, const FetchContext& context);
void download_movies(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                     const std::string& vwert, const std::string& vnummer, const FetchContext& context);
void download_movies0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                      const std::string& vwert, const std::string& vnummer, const FetchContext& context);
void download_exp_client(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                         const std::string& vwert, const std::string& vnummer, const std::string& clientid,
                         const FetchContext& context);
void download_exp_client0(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                          const std::string& vwert, const std::string& vnummer, const std::string& clientid,
                          const FetchContext& context);

// One of the eight, with the parameters they share.
using ArchiveFetcher =
    std::function<void(const std::string& saveloc, const std::string& lwert, const std::string& vnummerx,
                       const std::string& vwert, const std::string& vnummer, const FetchContext& context)>;

// The fetcher for a channel and a patch variant; for a test environment,
// the channel's environment is its clientid.
ArchiveFetcher archive_fetcher(const addressing::Channel& channel, const addressing::PatchVariant& variant);

}  // namespace kelvo::transfer
