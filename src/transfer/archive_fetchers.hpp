// The eight archive fetchers: one patch archive (".zip" and its volumes
// ".z01", ".z02", ...) into the save folder, skipping files already there,
// riding out lost connections on volumes. The ".zip" is the archive's last
// part, and its end record names how many volumes come before it: the walk
// fetches ".z01" to ".zN" and asks for ".z(N+1)", whose not-found answer
// ends it. A volume up to N that the server lacks, any answer but not-found
// for ".z(N+1)", and a ".zip" that is no ZIP archive's last part are
// failures, so that no server answer leaves a walk without end or an
// incomplete archive reported finished. Before an archive is told finished,
// every part in the folder is checked against the ".zip"'s central
// directory (finish_archive).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "addressing/addresses.hpp"
#include "addressing/choices.hpp"
#include "transfer/fetch.hpp"
#include "transfer/hooks.hpp"
#include "zip/zip_reader.hpp"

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

// The files of one archive as the walk knows them once its ".zip" is read.
struct ArchiveFiles {
    addressing::Hosts hosts;
    addressing::Product product;
    std::string span;
    std::string saveloc;

    std::string zip_address = {};
    std::string zip_path = {};
    bool zip_fetched = false;        // by this run (else it was there)
    std::uint64_t volume_count = 0;  // N: the volumes ".z01" to ".zN"
    // fetched[k - 1]: volume k was fetched by this run (else it was there,
    // or the walk ended before it).
    std::vector<bool> fetched = {};
    // The ".zip"'s central directory, read with its end records where it
    // lies wholly in the ".zip"; else null.
    std::shared_ptr<const zip::ZipArchive> directory = {};

    // Volume k, 1 to N (N + 1 for the address that must draw not-found).
    std::string volume_address(std::uint64_t k) const;
    std::string volume_path(std::uint64_t k) const;

    // Parts are numbered as the central directory numbers its disks: part
    // k < N is volume k + 1 (".z01" is part 0), part N, the last, is the
    // ".zip". These are the one place that rule stands.
    std::uint64_t last_part() const { return volume_count; }
    // The volume a part is; nullopt for the last part, the ".zip".
    std::optional<std::uint64_t> volume_of_part(std::uint64_t part) const;
    static std::uint64_t part_of_volume(std::uint64_t k);
    // The file of a part in the save folder.
    std::string part_path(std::uint64_t part) const;
    // The parts this run fetched.
    std::set<std::uint64_t> fetched_parts() const;
};

// Volume numbers beyond this are refused: no split archive has that many
// parts, and the walk keeps a flag per volume.
inline constexpr std::uint64_t max_volume_count = 65535;

// The existence test of the walk: a file whose commit is queued counts as
// there (Engine::file_is_there).
bool file_is_there(const FetchContext& context, const std::string& path);

// One volume with the walk's rules, but for the skip of a file that is
// there: a lost connection prints "\nConnection lost. Trying again...",
// waits five seconds (context.wait; a Ctrl+C there passes on as
// platform::UserInterrupt) and tries again without limit, each attempt
// resuming what came; Ctrl+C during the transfer, or the engine's stop,
// ends it as a user interrupt. Prints nothing else: the caller reports the
// end. A success returns once the volume's commit is queued.
FetchResult fetch_volume(const FetchContext& context, const std::string& address, const std::string& path,
                         const ProgressDrawer& draw);

// Fetches volume k of the archive (again) as the walk fetches a volume that
// is missing, and reports its end as the walk does ("Downloaded: {url}",
// "You stopped the download!", "Download failed: ..."); marks it fetched.
// complete: the volume stands under its name (its commit queued).
ArchiveOutcome fetch_volume_again(const FetchContext& context, ArchiveFiles& files, std::uint64_t k);

// The console and status texts for volume k's failed fetch (not-found,
// other failure or user interrupt), and the outcome they make.
ArchiveOutcome report_volume_end(const FetchContext& context, const ArchiveFiles& files, std::uint64_t k,
                                 const FetchResult& result);

class CheckBesideWalk;

// The end of one archive's walk, for the serial and the parallel walk alike:
// `walk` is how the volumes and the request past the last one ended. A walk
// that reached its end is checked before it is told: with "verify" (beside:
// the check that ran beside the walk), "Download finished!" and every
// member read whole (verify_archive); else the structural check
// (check_archive_layout), then "Download finished!" if it passes. A walk
// that failed has the parts it fetched checked, and those at fault removed
// (remove_wrong_parts_after_failure). Returns the archive's outcome.
ArchiveOutcome finish_archive(const FetchContext& context, ArchiveFiles& files, ArchiveOutcome walk,
                              CheckBesideWalk* beside);

// The arguments of the fetchers, by their own names. saveloc: save folder;
// lwert: file type; vnummerx: span "{X}to{Y}" (the full patch's fetch
// builds its span from vnummer and may show this one in its start
// message); vwert: channel as the caller names it, shown only; vnummer:
// version text; clientid: the environment whose client product a test
// environment fetches (unset: the channel's own).
struct ArchiveArguments {
    const std::string& saveloc;
    const std::string& lwert;
    const std::string& vnummerx;
    const std::string& vwert;
    const std::string& vnummer;
    std::optional<std::string_view> clientid = std::nullopt;
};

// The one archive fetch behind the eight names below. The channel's row
// names the products (its group's product rule, assets prefix and client
// environment); its group's row says whether the file type must be a
// language (refused else, with "Please select a language!" on the console
// and the status line, in the order the row gives, and nothing fetched) and
// how the start message reads for the patch variant. The full patch
// "0to{Y}" takes its span from vnummer, the step from vnummerx. Then the
// walk as this header's first lines say. With a share of a range's
// connections (context.share), each request of the walk waits for one of
// them, and its progress goes into the range's line.
ArchiveOutcome fetch_archive(const addressing::Channel& channel, const addressing::PatchVariant& variant,
                             const ArchiveArguments& arguments, const FetchContext& context);

// The eight names over fetch_archive, each for the first channel of its
// group: download_files (Live), _pts (PTS), download_movies (movies),
// download_exp_client (the test environments, for the environment
// clientid); a 0 after the stem is the full patch "0to{Y}".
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

// The fetcher for a channel and a patch variant: fetch_archive with that
// channel's row (for a test environment, its own environment is the clientid).
ArchiveFetcher archive_fetcher(const addressing::Channel& channel, const addressing::PatchVariant& variant);

}  // namespace kelvo::transfer
