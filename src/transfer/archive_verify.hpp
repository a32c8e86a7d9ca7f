// The check of an archive once its walk has ended: every member's data is
// read across the volumes, inflated and compared with the central
// directory; a volume that holds a damaged member and came in this run is
// fetched once more, and what it holds is checked again.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "transfer/archive_fetchers.hpp"
#include "transfer/hooks.hpp"
#include "zip/zip_check.hpp"
#include "zip/zip_member_reader.hpp"
#include "zip/zip_reader.hpp"

namespace kelvo::transfer {

// Parts are counted as the central directory counts its disks
// (ArchiveFiles::part_path); part archive.last_part is the ".zip".
struct VerifyRequest {
    const zip::ZipArchive& archive;
    // The file of a part in the save folder.
    std::function<std::string(std::uint64_t part)> path_of;
    // The parts this run fetched; only these are fetched again.
    std::set<std::uint64_t> fetched;
    // Fetches a part again (progress and console lines as a walk shows
    // them) and returns once it stands under its final name: complete, or
    // the failure, already reported.
    std::function<ArchiveOutcome(std::uint64_t part)> fetch_again;
    // Members already found intact (by a CheckBesideWalk), by index; these
    // are not read again unless a part they lie in is fetched again.
    std::vector<std::optional<zip::ZipMemberCheck>> known{};
};

// Prints "Verified: N volumes, M members, all intact" (with the members not
// checkable, if any), or reports the damaged members with the volumes that
// hold them as a download failure. Returns complete or failed (or the
// outcome of a fetch again that did not succeed).
ArchiveOutcome verify_archive(const FetchContext& context, const VerifyRequest& request);

// Checks members while the walk still fetches later volumes, so that little
// is left to check once it ends. A part counts as there once it is told so
// (part_is_there): the walk tells each once it stands under its final name,
// which a fetched file gets only when it is complete and committed. A
// member is checked once every part it can lie in is there: from its own to
// the one where the next member starts. Only members found intact are kept;
// any other result is left to verify_archive. Nothing is looked for on disk
// meanwhile: the check waits to be told.
class CheckBesideWalk {
public:
    // archive: the ".zip"'s directory as the walk read it (null: none could
    // be read from the ".zip" alone, and nothing is checked beside the
    // walk); part_path: the file of a part (ArchiveFiles::part_path), the
    // ".zip" among them. A stop requested on `stop` ends the reads under
    // way, as the destructor does.
    CheckBesideWalk(std::shared_ptr<const zip::ZipArchive> archive,
                    std::function<std::string(std::uint64_t part)> part_path, std::stop_token stop = {});
    // Stops at once: checks under way are abandoned.
    ~CheckBesideWalk();
    CheckBesideWalk(const CheckBesideWalk&) = delete;
    CheckBesideWalk& operator=(const CheckBesideWalk&) = delete;

    // For the end of the walk, once every file it fetched is committed:
    // checks the members left on more threads, without waiting for parts,
    // and returns the intact ones for VerifyRequest::known (empty without a
    // directory).
    std::vector<std::optional<zip::ZipMemberCheck>> finish();

    // Part k stands under its final name (the last part: the ".zip").
    // From any thread; a part told twice, or beyond the parts, is no harm.
    void part_is_there(std::uint64_t part);

    // How many member checks have ended so far, whatever they found.
    std::size_t checks_ended() const;

private:
    void run();
    void work();
    void add_workers(unsigned total);
    std::optional<std::size_t> take_ready();

    const std::shared_ptr<const zip::ZipArchive> archive_;
    const std::function<std::string(std::uint64_t part)> part_path_;
    const std::stop_token stop_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool walk_ended_ = false;
    bool started_ = false;                // the directory is read, the workers run
    std::atomic<bool> abandoned_{false};  // reads under way stop
    // Per part: told to stand under its final name; the ".zip" last.
    std::vector<bool> present_;
    std::vector<std::filesystem::path> paths_;
    std::vector<std::size_t> pending_;        // members not taken yet, in the order they become checkable
    std::vector<zip::ZipPosition> ends_;  // per member: where its bytes must end
    // The parts as the last member taken found them; reset when a part comes.
    std::shared_ptr<const zip::ZipParts> parts_;
    bool parts_after_walk_ = false;  // parts_ was taken once the walk had ended
    std::vector<std::optional<zip::ZipMemberCheck>> found_;
    std::size_t ended_ = 0;
    std::vector<std::jthread> workers_;
    std::jthread thread_;
};

}  // namespace kelvo::transfer
