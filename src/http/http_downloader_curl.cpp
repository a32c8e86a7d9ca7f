// The curl session behind HttpDownloader: one easy handle, the options of
// each attempt, the callbacks that store or drop a body, and the loop that
// turns the end of each attempt into a stored file, another attempt or a
// failure. What an answer's fields mean lives in http_answer, the failure
// texts in http_failure_texts.
#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "http/http_answer.hpp"
#include "http/http_downloader.hpp"
#include "http/http_failure_texts.hpp"
#include "http/socket_open.hpp"
#include "platform/interrupt.hpp"
#include "storage/file_paths.hpp"
#include "storage/partial_file.hpp"

namespace kelvo::http {

namespace {

constexpr long max_redirects = 5;
constexpr long receive_buffer_size = 256 * 1024;
// A transfer slower than this over the stall time counts as a lost connection.
constexpr long slowest_rate = 1024;  // bytes a second
// The body of an error answer is read and dropped up to this size; past it
// the connection is given up, so an endless error body cannot hold a walk.
constexpr std::int64_t longest_error_body = 1 << 20;
// A body whose end no length vouches for is confirmed (or continued) with a
// range request; after this many rounds without a confirmation it fails.
constexpr int confirm_rounds = 4;

// What the body of the current answer is to the file.
enum class Answer {
    undecided,     // no body byte yet
    not_the_file,  // an error answer: its body is read and dropped
    whole_file,
    rest_of_file,
    refused,       // the answer does not fit the kept file
    unasked_part,  // a part of the file although the whole was asked for
    unwritable,    // the kept file could not be started again for the whole
    encoded,       // a Content-Encoding: not the file's own bytes
    unconfirmable, // the whole file again to a request that asked to confirm its end
};

}  // namespace

// The partial file of one download and what is known of its content. It
// is locked while this object lives; destroying it closes it, and keeps it
// on disk only when keep_for_later() said so (and it can be continued).
struct HttpDownloader::Transfer {
    Transfer(const std::string& final_path_, const std::string& final_name_)
        : final_path(final_path_), final_name(final_name_) {}
    ~Transfer() {
        if (keep && !validator.empty() && bytes() > 0 && storage::flush_partial_file(partial)) {
            storage::store_resume_record(partial, final_name, {validator, total});
            storage::keep_partial_file(partial);
        } else {
            storage::discard_partial_file(partial);
        }
    }
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    std::int64_t bytes() const { return static_cast<std::int64_t>(partial.written); }
    // What came stays for a later download of the same final name, if a
    // validator can show then that the server's copy is still the same one.
    void keep_for_later() { keep = true; }

    std::string final_path;
    std::string final_name;
    storage::PartialFile partial;
    std::string validator;  // the If-Range value the bytes belong to; empty: they cannot be resumed
    std::int64_t total = 0;  // the whole file's length, 0 when unknown
    LengthCheck length = LengthCheck::announced;
    bool keep = false;
};

namespace {

using Transfer = HttpDownloader::Transfer;

// What one attempt carries through curl's callbacks.
struct Attempt {
    CURL* handle;
    Transfer* file;
    const ProgressCallback* progress;
    std::chrono::milliseconds progress_interval;
    const std::stop_token* stop;
    RateLimiter* limiter;
    bool drop_body = false;      // a probe: the file's first byte settles it, nothing is stored
    bool file_answered = false;  // a probe met the file
    std::int64_t resume_from = 0;  // > 0: the rest from this byte is asked for
    bool confirming = false;  // the rest is asked for to confirm that the file ends where it does
    bool fresh_connection = false;  // a new connection, not one kept from before
    bool length_known = true;       // the answer's body has a Content-Length or chunks
    std::string encoding = {};      // the Content-Encoding of an encoded answer
    int socket_refused = 0;         // the error of a socket refused for want of a local resource
    Answer answer = Answer::undecided;
    int write_errno = 0;
    bool error_body_cut = false;
    std::int64_t dropped = 0;
    std::int64_t last_reported = -1;
    std::chrono::steady_clock::time_point last_report{};

    bool body_wanted() const { return answer == Answer::whole_file || answer == Answer::rest_of_file; }
    // Ctrl+C, or the caller's stop: the transfer ends as interrupted.
    bool stopping() const { return platform::interrupt_requested() || stop->stop_requested(); }
};

// How one attempt ended, as download() acts on it.
struct Ending {
    enum class Kind {
        complete,         // the whole body stands in the partial file
        confirmed,        // the server confirmed that the file ends where it does
        unconfirmed_end,  // a body without a length ended: where it ends is to be confirmed
        cut_short,        // a part without a length ended before the file's end
        unconfirmable,    // the server cannot confirm where the file ends
        interrupted,      // Ctrl+C during the transfer
        ask_for_whole,    // the server will not continue the kept file
        server_error,     // asked again while retries remain, else failed
        connection_lost,  // failed, keeping what came if it can be resumed
        stale_connection, // asked once more over a new connection, else failed
        failed,
    };
    Kind kind;
    std::string text = {};
    long status = 0;
    FailureKind cause = FailureKind::other;
};

void report_progress(Attempt& attempt, bool force) {
    if (!*attempt.progress) return;
    const std::int64_t written = attempt.file->bytes();
    if (attempt.last_reported == written) return;  // nothing new to draw
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - attempt.last_report < attempt.progress_interval) return;
    attempt.last_report = now;
    attempt.last_reported = written;
    (*attempt.progress)(written, attempt.file->total, 80);
}

std::int64_t announced_length(CURL* handle) {
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length > 0 ? static_cast<std::int64_t>(length) : 0;
}

// The server's own field of the latest answer: not a redirect's before it,
// nor a trailer after the body.
AnswerField field_of(CURL* handle, const char* name) {
    curl_header* header = nullptr;
    if (curl_easy_header(handle, name, 0, CURLH_HEADER, -1, &header) != CURLHE_OK) return {};
    return {header->value, header->amount};
}

AnswerFields answer_fields(CURL* handle) {
    return {field_of(handle, "ETag"),          field_of(handle, "Last-Modified"),
            field_of(handle, "Date"),          field_of(handle, "Content-Range"),
            field_of(handle, "Content-Type"),  field_of(handle, "Content-Encoding"),
            field_of(handle, "Content-Length"), field_of(handle, "Transfer-Encoding")};
}

// Decides once per answer what its body is to the file.
void settle_answer(Attempt& attempt) {
    long status = 0;
    curl_easy_getinfo(attempt.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) {
        attempt.answer = Answer::not_the_file;
        return;
    }
    Transfer& file = *attempt.file;
    const AnswerFields fields = answer_fields(attempt.handle);
    if (is_encoded(fields)) {
        attempt.encoding = fields.content_encoding.value;
        attempt.answer = Answer::encoded;
        return;
    }
    attempt.length_known = length_is_known(fields);
    const BodyDecision decision = decide_body(status, fields, announced_length(attempt.handle),
                                              {attempt.resume_from, file.total, file.validator});
    if (attempt.confirming && decision.fit == BodyFit::whole_file) {
        attempt.answer = Answer::unconfirmable;  // the bytes that came stay as they are
        return;
    }
    switch (decision.fit) {
        case BodyFit::refused: attempt.answer = Answer::refused; return;
        case BodyFit::unasked_part: attempt.answer = Answer::unasked_part; return;
        case BodyFit::rest_of_file: attempt.answer = Answer::rest_of_file; break;
        case BodyFit::whole_file:
            if (file.bytes() > 0 && !storage::rewind_partial_file(file.partial)) {
                attempt.write_errno = errno != 0 ? errno : EIO;
                attempt.answer = Answer::unwritable;
                return;
            }
            // The bytes on disk belong to this answer now: a record of an
            // earlier one must not vouch for them.
            if (file.partial.has_record) storage::store_resume_record(file.partial, file.final_name, {});
            attempt.answer = Answer::whole_file;
            break;
    }
    file.total = decision.total;
    file.validator = decision.validator;
    // The record goes with the file once it is worth continuing (on_body),
    // and when it is kept; storing it costs a metadata write per file.
}

// Waits off what the bytes cost of the run's rate cap, in short slices, so
// that Ctrl+C and a stop still end the transfer at once.
void keep_to_rate(const Attempt& attempt, std::size_t bytes) {
    if (attempt.limiter == nullptr) return;
    const auto pause = attempt.limiter->take(bytes);
    if (pause <= std::chrono::nanoseconds::zero()) return;
    const auto until = std::chrono::steady_clock::now() + pause;
    for (auto now = std::chrono::steady_clock::now(); now < until && !attempt.stopping();
         now = std::chrono::steady_clock::now()) {
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now,
                                                                                  std::chrono::milliseconds(20)));
    }
}

extern "C" std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& attempt = *static_cast<Attempt*>(user);
    const std::size_t bytes = size * count;
    if (attempt.answer == Answer::undecided) settle_answer(attempt);
    if (attempt.write_errno != 0) return 0;
    if (attempt.body_wanted() && attempt.drop_body) {
        attempt.file_answered = true;
        return 0;  // the answer is known; the rest of the body is not wanted
    }
    if (attempt.body_wanted()) {
        auto& file = *attempt.file;
        if (storage::write_partial_file(file.partial, data, bytes)) {
            // From here on a killed run leaves what came for the next one.
            if (!file.partial.has_record && storage::worth_a_record(file.partial))
                storage::store_resume_record(file.partial, file.final_name, {file.validator, file.total});
            keep_to_rate(attempt, bytes);
            return bytes;
        }
        attempt.write_errno = errno != 0 ? errno : EIO;
        return 0;  // curl ends the transfer with a write error
    }
    if (attempt.answer != Answer::not_the_file) return 0;  // nothing of it is stored
    // The body of an error answer is not the file; read it and drop it, so
    // the connection stays usable for the next file.
    attempt.dropped += static_cast<std::int64_t>(bytes);
    if (attempt.dropped <= longest_error_body) return bytes;
    attempt.error_body_cut = true;
    return 0;
}

// A new status line starts a new answer (a redirect, then its target): what
// its body is, is decided again for each.
extern "C" std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t bytes = size * count;
    if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0) static_cast<Attempt*>(user)->answer = Answer::undecided;
    return bytes;
}

extern "C" curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    return open_socket_for(*address, static_cast<Attempt*>(user)->socket_refused);
}

extern "C" int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto& attempt = *static_cast<Attempt*>(user);
    if (attempt.stopping()) return 1;  // curl aborts the transfer
    if (attempt.body_wanted() && now > 0) {
        const bool complete = attempt.file->total > 0 && attempt.file->bytes() >= attempt.file->total;
        report_progress(attempt, complete);
    }
    return 0;
}

bool is_transient_server_error(long status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos;
}

}  // namespace

std::string ca_file_from_environment() {
    const char* value = std::getenv(ca_file_variable);
    return value != nullptr ? value : "";
}

namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The library starts with the first request, so that a run that makes none
// (the usage text) does not pay for its TLS set-up.
CURL* start_session() {
    global_init();
    CURL* handle = curl_easy_init();
    if (handle == nullptr) throw std::runtime_error("cannot start the HTTP client");
    return handle;
}

// The options every attempt has alike (curl_easy_reset drops them between
// attempts). Under a rate cap a connection may rightly be slower than the
// stall limit, and reads come in smaller pieces so the pace stays even.
void set_session_options(CURL* handle, const DownloaderOptions& options, std::uint64_t rate) {
    long lowest_rate = slowest_rate;
    long buffer_size = receive_buffer_size;
    if (rate > 0) {
        lowest_rate = static_cast<long>(std::clamp<std::uint64_t>(rate / 32, 1, slowest_rate));
        buffer_size = static_cast<long>(std::clamp<std::uint64_t>(rate / 8, 16 * 1024, receive_buffer_size));
    }
    curl_easy_setopt(handle, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as it was built
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, max_redirects);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, lowest_rate);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_time.count()));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, buffer_size);
    curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "kelvo-patch/0.1");
    if (!options.ca_file.empty()) {
        // Instead of the system's certificates, not besides them.
        curl_easy_setopt(handle, CURLOPT_CAINFO, options.ca_file.c_str());
        curl_easy_setopt(handle, CURLOPT_CAPATH, nullptr);
    }
}

using HeaderList = std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)>;

// The address, the callbacks and, for a kept file, the range of the rest
// with its condition. The returned list must outlive the transfer.
HeaderList set_attempt_options(CURL* handle, Attempt& attempt, const std::string& address, char* detail) {
    curl_easy_setopt(handle, CURLOPT_URL, address.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &attempt);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &attempt);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &attempt);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, detail);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(handle, CURLOPT_OPENSOCKETDATA, &attempt);
    if (attempt.fresh_connection) curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 1L);
    // Only the file's own bytes: an encoded body would have another length
    // and other ranges than the file (see decide_body's callers).
    HeaderList headers(curl_slist_append(nullptr, "Accept-Encoding: identity"), curl_slist_free_all);
    if (!headers) throw std::bad_alloc();
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
    if (attempt.resume_from <= 0) return headers;
    // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM_LARGE: the latter fails
    // the transfer on a 200 answer and shifts the lengths curl reports,
    // where a 200 here is a valid answer (the whole, changed file) and the
    // answer is checked against the kept file in settle_answer.
    const std::string if_range = "If-Range: " + attempt.file->validator;
    curl_slist* with_condition = curl_slist_append(headers.get(), if_range.c_str());
    if (with_condition == nullptr) throw std::bad_alloc();  // never a range without its condition
    curl_easy_setopt(handle, CURLOPT_RANGE, (std::to_string(attempt.resume_from) + "-").c_str());
    return headers;
}

// What curl tells of the connection and the address an attempt ended at.
struct AttemptPath {
    bool reused_connection = false;
    std::string effective_address;
    std::optional<std::int64_t> unsatisfied_total;  // a 416's "bytes */{total}"
};

// Settles the end of one attempt into what download() does next. The
// order matters: a complete body wins, then an interrupt, then a refused
// resume, then the callbacks' own reasons, then curl's, then the status.
Ending settle_attempt(const Attempt& attempt, CURLcode code, long status, const char* detail,
                      const AttemptPath& path) {
    using Kind = Ending::Kind;
    const Transfer& file = *attempt.file;
    constexpr FailureKind server = FailureKind::server;
    constexpr FailureKind local = FailureKind::local;
    if (attempt.file_answered) return {Kind::complete};
    if (code == CURLE_OK && attempt.body_wanted()) {
        if (attempt.answer == Answer::rest_of_file && file.bytes() != file.total) {
            // A part that had no length to end at ended where the connection closed.
            if (!attempt.length_known && file.bytes() < file.total) return {Kind::cut_short};
            return {Kind::failed, short_part_text, status, server};
        }
        if (attempt.answer == Answer::whole_file && !attempt.length_known) return {Kind::unconfirmed_end};
        return {Kind::complete};
    }
    if (code == CURLE_ABORTED_BY_CALLBACK && attempt.stopping()) return {Kind::interrupted};
    if (attempt.answer == Answer::encoded) return {Kind::failed, encoded_answer_text(attempt.encoding), status, server};
    if (attempt.answer == Answer::unconfirmable) return {Kind::unconfirmable};
    if (attempt.confirming && status == 416 && path.unsatisfied_total == file.bytes()) return {Kind::confirmed};
    if (attempt.answer == Answer::refused || (attempt.resume_from > 0 && status == 416)) return {Kind::ask_for_whole};
    if (attempt.answer == Answer::unasked_part) return {Kind::failed, unasked_part_text, status, server};
    if (code == CURLE_WRITE_ERROR && attempt.error_body_cut) return {Kind::failed, status_text(status), status, server};
    if (attempt.write_errno != 0) return {Kind::failed, write_failure_text(attempt.write_errno), 0, local};
    if (code != CURLE_OK) {
        // No socket, or no memory for the transfer: nothing reached the network.
        if (code == CURLE_COULDNT_CONNECT && attempt.socket_refused != 0)
            return {Kind::failed, socket_refused_text(attempt.socket_refused), 0, local};
        if (code == CURLE_OUT_OF_MEMORY) return {Kind::failed, no_memory_text, 0, local};
        if (code == CURLE_UNSUPPORTED_PROTOCOL) {
            if (auto text = foreign_redirect_text(path.effective_address)) return {Kind::failed, std::move(*text), 0};
        }
        switch (classify_curl_failure(code, detail, path.reused_connection)) {
            case CurlFailure::connection_lost:
                return {Kind::connection_lost, connection_text(code, detail), 0, FailureKind::network};
            case CurlFailure::stale_connection: return {Kind::stale_connection, failed_transfer_text(code, detail), 0};
            case CurlFailure::failed: break;
        }
        return {Kind::failed, failed_transfer_text(code, detail), 0};
    }
    if (is_transient_server_error(status)) return {Kind::server_error, status_text(status), status, server};
    if (status >= 300 && status < 400) return {Kind::failed, unfollowed_redirect_text(status), status, server};
    return {Kind::failed, status_text(status), status, server};
}

Ending run_attempt(CURL* handle, Attempt& attempt, const std::string& address, const DownloaderOptions& options) {
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_reset(handle);  // keeps the live connections, drops the last options
    set_session_options(handle, options, attempt.limiter != nullptr ? attempt.limiter->rate() : 0);
    const HeaderList headers = set_attempt_options(handle, attempt, address, detail);
    const CURLcode code = curl_easy_perform(handle);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, nullptr);  // detail ends with this attempt
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, nullptr);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_OK && attempt.answer == Answer::undecided) settle_answer(attempt);  // an answer without a body
    AttemptPath path;
    long new_connections = 0;
    path.reused_connection =
        curl_easy_getinfo(handle, CURLINFO_NUM_CONNECTS, &new_connections) == CURLE_OK && new_connections == 0;
    const char* effective = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        path.effective_address = effective;
    if (status == 416) path.unsatisfied_total = parse_unsatisfied_range(field_of(handle, "Content-Range").value);
    return settle_attempt(attempt, code, status, detail, path);
}

using Target = storage::PathParts;

// Refuses, before anything is sent, an address that could smuggle text
// into the request.
void refuse_unsafe_address(const std::string& address) {
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) throw DownloadError(control_character_text, 0);
    }
}

// The same, and a final name that is not one plain file name.
void refuse_unsafe_target(const std::string& address, const Target& target) {
    refuse_unsafe_address(address);
    if (!is_plain_file_name(target.name)) throw DownloadError(not_a_plain_name_text, 0);
}

// A stop asked for before the transfer ends it before it starts; a Ctrl+C
// that came while no transfer ran is not this transfer's to take.
void refuse_when_stopped(const std::stop_token& stop) {
    if (stop.stop_requested()) throw TransferInterrupted{};
    if (platform::interrupt_requested()) {
        platform::clear_interrupt();
        throw platform::UserInterrupt{};
    }
}

// Opens the final name's partial file, with what an earlier attempt or run
// left in it when that can be continued.
std::unique_ptr<Transfer> open_transfer(const std::string& final_path, const Target& target) {
    auto file = std::make_unique<Transfer>(final_path, target.name);
    storage::ResumeRecord record;
    try {
        file->partial = storage::open_resumable_partial(target.folder, target.name, record);
    } catch (const std::system_error& error) {
        if (error.code().value() == EBUSY) throw DownloadError(storage::partial_file_busy_text, 0);
        throw DownloadError(std::string(error.what()), 0, FailureKind::local);
    }
    file->validator = record.validator;
    file->total = record.total;
    return file;
}

// Starts the file again from byte 0, for an answer that will not continue it.
void start_again(Transfer& file) {
    if (!storage::rewind_partial_file(file.partial))
        throw DownloadError(write_failure_text(errno != 0 ? errno : EIO), 0, FailureKind::local);
    file.validator.clear();
    file.total = 0;
    storage::store_resume_record(file.partial, file.final_name, {});
}

// The complete body, with only what is still in the write buffer written here.
FinishedFile finished(Transfer& file) {
    if (!storage::flush_partial_file(file.partial))
        throw DownloadError(write_failure_text(errno != 0 ? errno : EIO), 0, FailureKind::local);
    storage::store_resume_record(file.partial, file.final_name, {});  // the final file carries no record
    FinishedFile done{std::move(file.partial), file.final_path, file.length};
    file.partial = storage::PartialFile{};
    return done;
}

// Ctrl+C or the stop during the wait ends the transfer like one during the body.
void wait_before_asking_again(std::chrono::milliseconds delay, const std::stop_token& stop) {
    try {
        platform::interruptible_wait(delay, stop);
    } catch (const platform::UserInterrupt&) {
        throw TransferInterrupted{};
    }
}

}  // namespace

HttpDownloader::HttpDownloader(DownloaderOptions options, RateLimiter* rate_cap)
    : options_(options), rate_cap_(rate_cap) {}

HttpDownloader::~HttpDownloader() {
    for (CURL* handle : idle_handles_) curl_easy_cleanup(handle);
}

template <typename Fetch>
void HttpDownloader::with_handle(const Fetch& fetch) {
    CURL* handle = nullptr;
    {
        std::lock_guard lock(handles_mutex_);
        if (!idle_handles_.empty()) {
            handle = idle_handles_.back();
            idle_handles_.pop_back();
        }
    }
    if (handle == nullptr) handle = start_session();
    struct GiveBack {
        HttpDownloader& owner;
        CURL* handle;
        ~GiveBack() {
            std::lock_guard lock(owner.handles_mutex_);
            owner.idle_handles_.push_back(handle);
        }
    } give_back{*this, handle};
    fetch(handle);
}

FinishedFile HttpDownloader::download(const std::string& address, const std::string& final_path,
                                      const ProgressCallback& progress, std::stop_token stop) {
    FinishedFile done;
    with_handle([&](CURL* handle) {
        refuse_when_stopped(stop);
        const Target target = storage::split_path(final_path);
        refuse_unsafe_target(address, target);
        const std::unique_ptr<Transfer> file = open_transfer(final_path, target);
        fetch_body(handle, address, *file, progress, stop, false);
        done = finished(*file);
    });
    return done;
}

void HttpDownloader::probe(const std::string& address, std::stop_token stop) {
    with_handle([&](CURL* handle) {
        refuse_when_stopped(stop);
        refuse_unsafe_address(address);
        Transfer nothing_stored({}, {});
        fetch_body(handle, address, nothing_stored, {}, stop, true);
    });
}

void HttpDownloader::fetch_body(CURL* handle, const std::string& address, Transfer& file,
                                const ProgressCallback& progress, const std::stop_token& stop, bool drop_body) {
    bool fresh_connection = false;
    bool confirming = false;
    int rounds = 0;  // of confirming or continuing a body without a length
    // Another round, or the failure once they are spent.
    const auto next_round = [&](long status) {
        if (++rounds > confirm_rounds) throw DownloadError(unconfirmed_end_text, status, FailureKind::server);
    };
    for (int server_errors = 0;;) {
        Attempt attempt{handle, &file, &progress, options_.progress_interval, &stop, rate_cap_};
        attempt.drop_body = drop_body;
        if (!file.validator.empty() && file.bytes() > 0) attempt.resume_from = file.bytes();
        attempt.confirming = confirming && attempt.resume_from > 0;
        attempt.fresh_connection = fresh_connection;
        const Ending end = run_attempt(handle, attempt, address, options_);
        confirming = false;
        switch (end.kind) {
            case Ending::Kind::complete:
            case Ending::Kind::confirmed:
                if (drop_body) return;
                if (rounds > 0) file.length = LengthCheck::confirmed;
                report_progress(attempt, true);  // the last state is always drawn, also for an empty body
                return;
            case Ending::Kind::unconfirmed_end:
                // The rest from its end, on the condition that it is the same
                // copy: none (416) confirms it, a rest continues it.
                if (drop_body) return;
                if (file.validator.empty() || file.bytes() == 0) {
                    file.length = LengthCheck::unconfirmed;
                    report_progress(attempt, true);
                    return;
                }
                next_round(0);
                confirming = true;
                continue;
            case Ending::Kind::cut_short:
                next_round(0);
                continue;  // the rest of it, from where it ended
            case Ending::Kind::unconfirmable:
                file.length = LengthCheck::unconfirmed;
                report_progress(attempt, true);
                return;
            case Ending::Kind::interrupted:
                file.keep_for_later();  // an accidental press must not cost what came
                platform::clear_interrupt();
                throw TransferInterrupted{};
            case Ending::Kind::ask_for_whole:
                if (rounds > 0) next_round(0);  // a confirmation that named another end
                start_again(file);
                continue;
            case Ending::Kind::server_error:
                if (server_errors++ < options_.server_error_retries) {
                    wait_before_asking_again(options_.server_error_delay, stop);
                    continue;
                }
                break;
            case Ending::Kind::connection_lost:
                file.keep_for_later();
                break;
            case Ending::Kind::stale_connection:
                if (!fresh_connection) {
                    fresh_connection = true;
                    continue;
                }
                break;
            case Ending::Kind::failed:
                break;
        }
        throw DownloadError(end.text, end.status, end.cause);
    }
}

}  // namespace kelvo::http
