#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>

#include "platform/http_downloader.hpp"
#include "platform/interrupt.hpp"
#include "platform/partial_file.hpp"

namespace kelvo::platform {

namespace {

constexpr long max_redirects = 5;
constexpr long receive_buffer_size = 256 * 1024;
// A transfer slower than this over the stall time counts as a lost connection.
constexpr long slowest_rate = 1024;  // bytes a second
// The body of an error answer is read and dropped up to this size; past it
// the connection is given up, so an endless error body cannot hold a walk.
constexpr std::int64_t longest_error_body = 1 << 20;

// Header fields of one answer that decide whether its body may continue a
// kept file. A field sent more than once is not trusted.
struct Field {
    std::string value;
    int count = 0;
    bool single() const { return count == 1; }
};

struct AnswerFields {
    Field etag;
    Field last_modified;
    Field date;
    Field content_range;
    Field content_type;
};

// What one transfer carries through curl's callbacks.
struct Transfer {
    CURL* handle;
    HttpDownloader::KeptTransfer* file;
    const ProgressCallback* progress;
    std::chrono::milliseconds progress_interval;
    std::int64_t resume_from = 0;  // > 0: the rest from this byte was asked for
    AnswerFields fields{};
    bool status_checked = false;
    bool body_wanted = false;     // a 2xx answer: its body is (the rest of) the file
    bool resumed = false;         // the answer is the asked-for rest
    bool resume_refused = false;  // the answer does not fit the kept file
    bool unasked_part = false;    // a part of the file although the whole was asked for
    int write_errno = 0;
    bool error_body_cut = false;
    std::int64_t dropped = 0;
    std::int64_t last_reported = -1;
    std::chrono::steady_clock::time_point last_report{};
};

}  // namespace

// A partial file and what is known of its content. Destroying it removes the
// file, unless it was committed.
struct HttpDownloader::KeptTransfer {
    KeptTransfer(const std::string& address_, const std::string& folder_) : address(address_), folder(folder_) {}
    ~KeptTransfer() { discard_partial_file(partial); }
    KeptTransfer(const KeptTransfer&) = delete;
    KeptTransfer& operator=(const KeptTransfer&) = delete;

    std::int64_t bytes() const { return static_cast<std::int64_t>(partial.written); }

    std::string address;
    std::string folder;
    PartialFile partial;
    std::string validator;  // the If-Range value the bytes belong to; empty: they cannot be resumed
    std::int64_t total = 0;  // the whole file's length, 0 when unknown
};

namespace {

void report_progress(Transfer& transfer, bool force) {
    if (!*transfer.progress) return;
    const std::int64_t written = transfer.file->bytes();
    if (transfer.last_reported == written) return;  // nothing new to draw
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - transfer.last_report < transfer.progress_interval) return;
    transfer.last_report = now;
    transfer.last_reported = written;
    (*transfer.progress)(written, transfer.file->total, 80);
}

std::int64_t announced_length(CURL* handle) {
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length > 0 ? static_cast<std::int64_t>(length) : 0;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// A strong entity tag: a quoted string of visible characters, no "W/".
bool is_strong_etag(std::string_view tag) {
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
    for (const char c : tag.substr(1, tag.size() - 2)) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == '"' || byte == 0x7f) return false;
    }
    return true;
}

bool is_visible_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// A date closer to the answer's own Date than this could name two versions
// written within one second, so it does not tell the copies apart.
constexpr std::int64_t date_validator_age = 60;  // seconds

// What an If-Range can name for this body, or "" when nothing names it
// safely. A weak or unreadable entity tag means that no date may stand in.
std::string validator_of(const AnswerFields& fields) {
    if (fields.etag.count > 0)
        return fields.etag.single() && is_strong_etag(fields.etag.value) ? fields.etag.value : std::string();
    if (!fields.last_modified.single() || !fields.date.single() || !is_visible_text(fields.last_modified.value))
        return "";
    const std::int64_t modified = curl_getdate(fields.last_modified.value.c_str(), nullptr);
    const std::int64_t answered = curl_getdate(fields.date.value.c_str(), nullptr);
    if (modified < 0 || answered < 0 || answered - modified < date_validator_age) return "";
    return fields.last_modified.value;
}

// Digits only, at least one, no sign, within int64.
bool take_number(std::string_view& text, std::int64_t& number) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || value > static_cast<std::uint64_t>(INT64_MAX)) return false;
    number = static_cast<std::int64_t>(value);
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

bool take_char(std::string_view& text, char c) {
    if (text.empty() || text.front() != c) return false;
    text.remove_prefix(1);
    return true;
}

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
};

// "bytes {first}-{last}/{total}" and nothing else.
std::optional<ContentRange> parse_content_range(std::string_view text) {
    constexpr std::string_view unit = "bytes ";
    if (text.size() < unit.size() || !equals_ignoring_case(text.substr(0, unit.size()), unit)) return std::nullopt;
    text.remove_prefix(unit.size());
    ContentRange range;
    if (!take_number(text, range.first) || !take_char(text, '-') || !take_number(text, range.last) ||
        !take_char(text, '/') || !take_number(text, range.total) || !text.empty())
        return std::nullopt;
    if (range.first > range.last || range.last >= range.total) return std::nullopt;
    return range;
}

// Whether a 206 answer is exactly the rest of the kept file: from the byte
// asked for to the end of the same copy of the file.
bool fits_kept_file(const Transfer& transfer, const HttpDownloader::KeptTransfer& file, ContentRange& range) {
    const AnswerFields& fields = transfer.fields;
    if (fields.content_type.count > 1) return false;
    if (fields.content_type.count > 0 && fields.content_type.value.size() >= 10 &&
        equals_ignoring_case(fields.content_type.value.substr(0, 10), "multipart/"))
        return false;
    if (!fields.content_range.single()) return false;
    const auto parsed = parse_content_range(fields.content_range.value);
    if (!parsed || parsed->first != transfer.resume_from || parsed->last != parsed->total - 1) return false;
    if (file.total > 0 && parsed->total != file.total) return false;
    const std::int64_t length = announced_length(transfer.handle);
    if (length > 0 && length != parsed->total - parsed->first) return false;
    const std::string validator = validator_of(fields);
    if (!validator.empty() && validator != file.validator) return false;
    range = *parsed;
    return true;
}

// Decides once per answer what its body is to the file.
void settle_answer(Transfer& transfer) {
    transfer.status_checked = true;
    long status = 0;
    curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) return;  // an error answer; its body is not the file
    auto& file = *transfer.file;
    if (transfer.resume_from > 0) {
        ContentRange range;
        if (status == 206 && fits_kept_file(transfer, file, range)) {
            file.total = range.total;
            transfer.resumed = true;
            transfer.body_wanted = true;
            return;
        }
        if (status != 200) {
            transfer.resume_refused = true;
            return;
        }
        // The server's copy changed, or it ignores ranges: the whole file comes.
        if (!rewind_partial_file(file.partial)) {
            transfer.write_errno = errno != 0 ? errno : EIO;
            return;
        }
    } else if (status == 206) {
        transfer.unasked_part = true;
        return;
    }
    file.validator = status == 200 ? validator_of(transfer.fields) : std::string();
    file.total = announced_length(transfer.handle);
    transfer.body_wanted = true;
}

extern "C" std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!transfer.status_checked) settle_answer(transfer);
    if (transfer.resume_refused || transfer.unasked_part || transfer.write_errno != 0) return 0;
    // The body of an error answer is not the file; read it and drop it, so
    // the connection stays usable for the next file.
    if (!transfer.body_wanted) {
        transfer.dropped += static_cast<std::int64_t>(bytes);
        if (transfer.dropped <= longest_error_body) return bytes;
        transfer.error_body_cut = true;
        return 0;
    }
    if (!write_partial_file(transfer.file->partial, data, bytes)) {
        transfer.write_errno = errno != 0 ? errno : EIO;
        return 0;  // curl ends the transfer with a write error
    }
    return bytes;
}

void remember_field(AnswerFields& fields, std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view name = line.substr(0, colon);
    Field* field = nullptr;
    if (equals_ignoring_case(name, "ETag")) field = &fields.etag;
    else if (equals_ignoring_case(name, "Last-Modified")) field = &fields.last_modified;
    else if (equals_ignoring_case(name, "Date")) field = &fields.date;
    else if (equals_ignoring_case(name, "Content-Range")) field = &fields.content_range;
    else if (equals_ignoring_case(name, "Content-Type")) field = &fields.content_type;
    if (field == nullptr) return;
    std::string_view value = line.substr(colon + 1);
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && blank(value.front())) value.remove_prefix(1);
    while (!value.empty() && blank(value.back())) value.remove_suffix(1);
    field->value = std::string(value);
    ++field->count;
}

// A new status line starts a new answer (a redirect, then its target):
// whether the body is wanted, and what its fields say, is decided again for each.
extern "C" std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        transfer.status_checked = false;
        transfer.body_wanted = false;
        transfer.fields = {};
    } else {
        remember_field(transfer.fields, std::string_view(data, bytes));
    }
    return bytes;
}

extern "C" int on_progress(void* user, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (interrupt_requested()) return 1;  // curl aborts the transfer
    if (transfer.body_wanted && now > 0) {
        const bool complete = transfer.file->total > 0 && transfer.file->bytes() >= transfer.file->total;
        report_progress(transfer, complete);
    }
    return 0;
}

// Error texts name neither the address nor the folder: those are user text
// and may hold any word, and the text alone decides how a failure is treated.
std::string connection_text(CURLcode code, const char* detail) {
    std::string text;
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            text = "network error: the host name could not be resolved";
            break;
        case CURLE_COULDNT_CONNECT:
            text = "no connection could be made to the server";
            break;
        case CURLE_OPERATION_TIMEDOUT:
            text = "the connection stalled: no data came for too long";
            break;
        default:
            text = "the connection broke off during the transfer";
            break;
    }
    if (detail != nullptr && *detail != '\0') text += std::string(" (") + detail + ")";
    return text;
}

bool is_connection_failure(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING:
        // curl's own texts for these name a connection too.
        case CURLE_INTERFACE_FAILED:
        case CURLE_NO_CONNECTION_AVAILABLE:
        case CURLE_QUIC_CONNECT_ERROR:
            return true;
        default:
            return false;
    }
}

std::string_view reason_phrase(long status) {
    switch (status) {
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 410: return "Gone";
        case 416: return "Range Not Satisfiable";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "";
    }
}

std::string status_text(long status) {
    std::string text = "the server answered HTTP " + std::to_string(status);
    const auto reason = reason_phrase(status);
    if (!reason.empty()) text += " " + std::string(reason);
    return text;
}

bool is_transient_server_error(long status) {
    return status == 500 || status == 502 || status == 503 || status == 504;
}

bool is_plain_file_name(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('\\') == std::string::npos;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

HttpDownloader::HttpDownloader(DownloaderOptions options) : handle_(nullptr), options_(options) {
    global_init();
    handle_ = curl_easy_init();
    if (handle_ == nullptr) throw std::runtime_error("cannot start the HTTP client");
}

HttpDownloader::~HttpDownloader() {
    kept_.reset();
    curl_easy_cleanup(handle_);
}

void HttpDownloader::discard_kept_transfer() noexcept { kept_.reset(); }

void HttpDownloader::download(const std::string& address, const std::string& folder,
                              const ProgressCallback& progress) {
    // A kept file serves only the next call for the same file; whatever else
    // happens in this call, it is removed unless it is kept again.
    std::unique_ptr<KeptTransfer> file = std::move(kept_);
    if (file && (file->address != address || file->folder != folder)) file.reset();

    // A Ctrl+C that came while no transfer ran is not this transfer's to take.
    if (interrupt_requested()) {
        clear_interrupt();
        throw UserInterrupt{};
    }
    for (const char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f)
            throw DownloadError("the address was refused: it holds a control character", 0);
    }
    const auto slash = address.rfind('/');
    const std::string name = slash == std::string::npos ? address : address.substr(slash + 1);
    if (!is_plain_file_name(name))
        throw DownloadError("the address was refused: its last segment is not a plain file name", 0);
    const std::string final_path = folder + "/" + name;

    for (int server_errors = 0;;) {
        if (!file) {
            file = std::make_unique<KeptTransfer>(address, folder);
            try {
                file->partial = create_partial_file(folder, name);
            } catch (const std::system_error& error) {
                throw DownloadError(std::string(error.what()), 0);
            }
        }

        Transfer transfer{handle_, file.get(), &progress, options_.progress_interval};
        if (!file->validator.empty()) transfer.resume_from = file->bytes();
        char detail[CURL_ERROR_SIZE] = {};
        curl_easy_reset(handle_);  // keeps the live connections, drops the last options
        curl_easy_setopt(handle_, CURLOPT_URL, address.c_str());
        curl_easy_setopt(handle_, CURLOPT_PATH_AS_IS, 1L);  // the path goes out as it was built
        curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, max_redirects);
        curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(handle_, CURLOPT_WRITEDATA, &transfer);
        curl_easy_setopt(handle_, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(handle_, CURLOPT_HEADERDATA, &transfer);
        curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, &transfer);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, detail);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, slowest_rate);
        curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options_.stall_time.count()));
        curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options_.connect_timeout.count()));
        curl_easy_setopt(handle_, CURLOPT_BUFFERSIZE, receive_buffer_size);
        curl_easy_setopt(handle_, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle_, CURLOPT_USERAGENT, "kelvo-patch/0.1");
        // CURLOPT_RANGE rather than CURLOPT_RESUME_FROM_LARGE: the latter fails
        // the transfer on a 200 answer and shifts the lengths curl reports,
        // where a 200 here is a valid answer (the whole, changed file) and the
        // answer is checked against the kept file in settle_answer.
        const std::string range = std::to_string(transfer.resume_from) + "-";
        const std::string if_range = "If-Range: " + file->validator;
        const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(
            transfer.resume_from > 0 ? curl_slist_append(nullptr, if_range.c_str()) : nullptr,
            curl_slist_free_all);
        if (transfer.resume_from > 0) {
            if (!headers) throw std::bad_alloc();  // never a range without its condition
            curl_easy_setopt(handle_, CURLOPT_RANGE, range.c_str());
            curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers.get());
        }

        const CURLcode code = curl_easy_perform(handle_);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);  // detail ends with this attempt
        curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, nullptr);
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);
        if (code == CURLE_OK && !transfer.status_checked) settle_answer(transfer);  // an answer without a body

        if (code == CURLE_OK && transfer.body_wanted) {
            if (transfer.resumed && file->bytes() != file->total)
                throw DownloadError("the server's part of the file did not end where the file ends", status);
            // The last state is always drawn, also for an empty body.
            report_progress(transfer, true);
            try {
                commit_partial_file(file->partial, final_path);
            } catch (const std::system_error& error) {
                throw DownloadError(std::string(error.what()), 0);
            }
            return;
        }

        if (code == CURLE_ABORTED_BY_CALLBACK && interrupt_requested()) {
            clear_interrupt();
            throw TransferInterrupted{};
        }
        // The server will not continue the kept file: ask once more, for the whole.
        if (transfer.resume_refused || (transfer.resume_from > 0 && status == 416)) {
            file.reset();
            continue;
        }
        if (transfer.unasked_part)
            throw DownloadError("the server sent a part of the file that was not asked for", status);
        if (code == CURLE_WRITE_ERROR && transfer.error_body_cut) throw DownloadError(status_text(status), status);
        if (transfer.write_errno != 0)
            throw DownloadError("cannot write the downloaded file: " + std::string(std::strerror(transfer.write_errno)),
                                0);
        if (code != CURLE_OK) {
            if (is_connection_failure(code)) {
                // What came stays for the next call, if a validator can show
                // that the server's copy is still the same one then.
                if (!file->validator.empty() && file->bytes() > 0 && flush_partial_file(file->partial))
                    kept_ = std::move(file);
                throw DownloadError(connection_text(code, detail), 0);
            }
            // curl's detail may name the host, which is a setting and may hold any word.
            throw DownloadError(std::string("the transfer failed: ") + curl_easy_strerror(code), 0);
        }
        if (is_transient_server_error(status) && server_errors < options_.server_error_retries) {
            ++server_errors;
            try {
                interruptible_wait(options_.server_error_delay);
            } catch (const UserInterrupt&) {
                throw TransferInterrupted{};
            }
            continue;
        }
        if (status >= 300 && status < 400)
            throw DownloadError(status_text(status) + " without a place to follow", status);
        throw DownloadError(status_text(status), status);
    }
}

}  // namespace kelvo::platform
