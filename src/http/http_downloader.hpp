// The HTTP file downloader over libcurl.
//
// download() fetches the body of one address for the final path the caller
// names. The body goes to a hidden partial file in the final path's folder
// (its name from storage/partial_file: a hash of the final name, one per
// final name), which the caller gives the final name only when it is
// complete and durable, so a file under the final name is always whole,
// also after a power cut. One object keeps its curl handles, made as downloads need
// them, and with them the connections, alive from one file to the next.
// Several threads may call download() and probe() at once: each call has a
// handle (and a connection) of its own while it runs, and the calls of one
// thread after another reuse the same one.
//
// download() returns the complete body as a finished partial file: all of
// its data with the system, not yet durable and not yet under its final
// name. Whoever called it commits it (storage's commit steps; the run's
// engine queues it for its committer), or discards it.
//
// A transfer that is interrupted (a lost connection, Ctrl+C, or the process
// killed) keeps its partial file when the server named a validator for the
// body (a strong ETag, else a Last-Modified date); the validator is stored
// with it when the transfer is stopped, and as soon as 8 MiB have come, for
// a process that is killed (a smaller file is fetched again from byte 0). The next download() of the same final path, in this process or a
// later one, asks only for the rest, on the condition (If-Range) that the
// server's copy is still that one; if it is not, the server sends the whole
// file and it is written again from byte 0. A partial file that cannot be
// continued is written again from byte 0, never appended to; any other
// failure removes it. While a download writes a partial file it holds a
// lock on it: a second process asking for the same file into the same
// folder meanwhile fails at once with partial_file_busy_text ("another
// kelvo-patch is downloading this file into the same folder").
//
// An answer that is not HTTP at all over a connection kept from an earlier
// transfer (what an earlier answer's over-long body leaves behind) is asked
// for once more over a new connection, then counts as a failure; so do
// headers too large to take and a redirect to a scheme other than http or
// https.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <string>
#include <vector>

#include "http/rate_limiter.hpp"
#include "storage/partial_file.hpp"

typedef void CURL;  // NOLINT: matches curl's own opaque typedef

namespace kelvo::http {

// Called while the body arrives: bytes of the file so far, total bytes of
// the file (0 when the server announced no length), console width. A resumed
// transfer counts the bytes it kept from before.
using ProgressCallback = std::function<void(std::int64_t current, std::int64_t total, int width)>;

// What a failed transfer ran into.
enum class FailureKind {
    network,  // host not resolved, no connection, connection broken off or stalled
    server,   // the server's answer: an error status, or a body that is not the file
    local,    // this machine: no descriptor, memory or disk space left, a file that cannot be written
    other,    // a refused address or certificate, and whatever else
};

// A failed transfer. what() is the complete error text. Connection
// failures (FailureKind::network) always carry the word "connection" or
// "network" in it; no other failure does. A local failure's text is "{what
// could not be done}: {the system's reason}".
struct DownloadError : std::runtime_error {
    DownloadError(const std::string& text, long http_status_, FailureKind kind_ = FailureKind::other)
        : std::runtime_error(text), http_status(http_status_), kind(kind_) {}
    long http_status;  // the server's status code, 0 when no answer came
    FailureKind kind;
    // The server's answer that the file is not there: 404, 410, or 403,
    // which content networks give for absent files.
    bool not_found() const { return http_status == 404 || http_status == 410 || http_status == 403; }
};

// Ctrl+C arrived during the transfer.
struct TransferInterrupted : std::exception {
    const char* what() const noexcept override { return "transfer interrupted by the user"; }
};

// Names a PEM file of the certificates that https servers are checked
// against, in place of the system's.
inline constexpr const char* ca_file_variable = "KELVO_PATCH_CA_FILE";

// The variable's value; empty when it is unset or empty (the system's certificates).
std::string ca_file_from_environment();

struct DownloaderOptions {
    // A transfer that moves less than one byte a second for this long counts
    // as a lost connection.
    std::chrono::seconds stall_time{30};
    std::chrono::seconds connect_timeout{30};
    // Answers 500, 502, 503 and 504 are asked again this many times, after
    // server_error_delay, before they count as failures.
    int server_error_retries = 2;
    std::chrono::milliseconds server_error_delay{1000};
    // The progress callback is called at most once per this interval, and
    // once more when the body is complete.
    std::chrono::milliseconds progress_interval{100};
    // https servers are verified against the certificates of this PEM file
    // alone; empty: against the system's.
    std::string ca_file = ca_file_from_environment();
};

// What vouches for a body's length. A body that came without a length
// (neither Content-Length nor chunks) ends where the connection closed,
// which an early close looks like too: its end is asked for once more
// (Range from its size, with its validator in If-Range), and a 416 naming
// that size confirms it, a rest continues it (and is confirmed in turn, a
// few rounds at most, then the download fails). Where the server cannot
// confirm it (no validator, or the whole file again to the range) the body
// is kept as it came, and says so.
enum class LengthCheck {
    announced,    // its Content-Length, chunks or Content-Range
    confirmed,    // by the server's answer to a range from its end
    unconfirmed,  // nothing vouches for it: whoever knows the file's structure may judge it
};

// A complete body in its partial file, flushed and without a resume record,
// locked until it is committed or discarded.
struct FinishedFile {
    storage::PartialFile partial;
    std::string final_path;
    LengthCheck length = LengthCheck::announced;
};

class HttpDownloader {
public:
    // Every transfer of this object keeps to rate_cap when one is given
    // (it must outlive the object); none: no cap.
    explicit HttpDownloader(DownloaderOptions options = {}, RateLimiter* rate_cap = nullptr);
    ~HttpDownloader();
    HttpDownloader(const HttpDownloader&) = delete;
    HttpDownloader& operator=(const HttpDownloader&) = delete;

    // Throws DownloadError, or TransferInterrupted for Ctrl+C during the
    // transfer, or UserInterrupt for a Ctrl+C still pending from before it;
    // returns the whole body, for final_path. The address must
    // hold no control character and the last segment of final_path must be a
    // plain file name (not empty, ".", ".." or holding "\\"). The caller
    // derives final_path from the address by the one rule its existence
    // checks use too. A stop requested on `stop` ends the transfer as
    // Ctrl+C does (TransferInterrupted, what came kept for later), also one
    // that has not started yet, and so does the wait before a server error
    // is asked again.
    [[nodiscard]] FinishedFile download(const std::string& address, const std::string& final_path, const ProgressCallback& progress,
                  std::stop_token stop = {});

    // Asks for the address as download() does and drops the body: returns
    // when the server answers with the file (a 2xx answer), throws as
    // download() does otherwise. For a file that must not be there.
    void probe(const std::string& address, std::stop_token stop = {});

    struct Transfer;

private:
    // The complete body stays in file's partial file.
    void fetch_body(CURL* handle, const std::string& address, Transfer& file, const ProgressCallback& progress,
                    const std::stop_token& stop, bool drop_body);
    // Runs fetch with a handle of its own.
    template <typename Fetch>
    void with_handle(const Fetch& fetch);

    DownloaderOptions options_;
    RateLimiter* rate_cap_;
    std::mutex handles_mutex_;
    std::vector<CURL*> idle_handles_;  // handles no call uses now, the last used at the back
};

}  // namespace kelvo::http
