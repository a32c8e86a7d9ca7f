#include <curl/curl.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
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

// What one transfer carries through curl's callbacks.
struct Transfer {
    CURL* handle;
    PartialFile* partial;
    const ProgressCallback* progress;
    std::chrono::milliseconds progress_interval;
    bool status_checked = false;
    bool body_wanted = false;  // a 2xx answer: its body is the file
    int write_errno = 0;
    bool error_body_cut = false;
    std::int64_t dropped = 0;
    std::int64_t written = 0;
    std::int64_t last_reported = -1;
    std::chrono::steady_clock::time_point last_report{};
};

void report_progress(Transfer& transfer, std::int64_t total, bool force) {
    if (!*transfer.progress) return;
    if (transfer.last_reported == transfer.written) return;  // nothing new to draw
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - transfer.last_report < transfer.progress_interval) return;
    transfer.last_report = now;
    transfer.last_reported = transfer.written;
    (*transfer.progress)(transfer.written, total, 80);
}

std::int64_t announced_length(CURL* handle) {
    curl_off_t length = -1;
    curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    return length > 0 ? static_cast<std::int64_t>(length) : 0;
}

extern "C" std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (!transfer.status_checked) {
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        transfer.status_checked = true;
        transfer.body_wanted = status >= 200 && status < 300;
    }
    // The body of an error answer is not the file; read it and drop it, so
    // the connection stays usable for the next file.
    if (!transfer.body_wanted) {
        transfer.dropped += static_cast<std::int64_t>(bytes);
        if (transfer.dropped <= longest_error_body) return bytes;
        transfer.error_body_cut = true;
        return 0;
    }
    if (!write_partial_file(*transfer.partial, data, bytes)) {
        transfer.write_errno = errno != 0 ? errno : EIO;
        return 0;  // curl ends the transfer with a write error
    }
    transfer.written += static_cast<std::int64_t>(bytes);
    return bytes;
}

// A new status line starts a new answer (a redirect, then its target):
// whether the body is wanted is decided again for each.
extern "C" std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    if (bytes >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        transfer.status_checked = false;
        transfer.body_wanted = false;
    }
    return bytes;
}

extern "C" int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (interrupt_requested()) return 1;  // curl aborts the transfer
    if (transfer.body_wanted && now > 0) {
        const bool complete = total > 0 && now >= total;
        report_progress(transfer, total > 0 ? static_cast<std::int64_t>(total) : 0, complete);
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

HttpDownloader::~HttpDownloader() { curl_easy_cleanup(handle_); }

void HttpDownloader::download(const std::string& address, const std::string& folder,
                              const ProgressCallback& progress) {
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

    for (int attempt = 0;; ++attempt) {
        PartialFile partial;
        try {
            partial = create_partial_file(folder, name);
        } catch (const std::system_error& error) {
            throw DownloadError(std::string(error.what()), 0);
        }

        Transfer transfer{handle_, &partial, &progress, options_.progress_interval};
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

        const CURLcode code = curl_easy_perform(handle_);
        curl_easy_setopt(handle_, CURLOPT_ERRORBUFFER, nullptr);  // detail ends with this attempt
        long status = 0;
        curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status);

        if (code == CURLE_OK && status >= 200 && status < 300) {
            // The last state is always drawn, also for an empty body.
            report_progress(transfer, announced_length(handle_), true);
            try {
                commit_partial_file(partial, final_path);
            } catch (const std::system_error& error) {
                throw DownloadError(std::string(error.what()), 0);
            }
            return;
        }
        discard_partial_file(partial);

        if (code == CURLE_ABORTED_BY_CALLBACK && interrupt_requested()) {
            clear_interrupt();
            throw TransferInterrupted{};
        }
        if (code == CURLE_WRITE_ERROR && transfer.error_body_cut) throw DownloadError(status_text(status), status);
        if (code == CURLE_WRITE_ERROR && transfer.write_errno != 0)
            throw DownloadError("cannot write the downloaded file: " + std::string(std::strerror(transfer.write_errno)),
                                0);
        if (code != CURLE_OK) {
            if (is_connection_failure(code)) throw DownloadError(connection_text(code, detail), 0);
            // curl's detail may name the host, which is a setting and may hold any word.
            throw DownloadError(std::string("the transfer failed: ") + curl_easy_strerror(code), 0);
        }
        if (is_transient_server_error(status) && attempt < options_.server_error_retries) {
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
