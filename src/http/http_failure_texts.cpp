#include "http/http_failure_texts.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

#include "storage/file_problems.hpp"

namespace kelvo::http {

namespace {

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

}  // namespace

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

namespace {

bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The words that mark a lost connection further up.
bool has_connection_word(std::string_view text) {
    return text.find("connection") != std::string_view::npos || text.find("network") != std::string_view::npos;
}

// curl's detail when the answer's header lines together pass its limit
// (curl gives CURLE_RECV_ERROR, as for a broken connection).
constexpr std::string_view too_large_headers_detail = "Too large response headers";

// What curl says when the first bytes of an answer are no HTTP status line
// (CURLE_UNSUPPORTED_PROTOCOL: "Received HTTP/0.9 when not allowed";
// CURLE_WEIRD_SERVER_REPLY): over a kept connection, most likely the rest of
// an earlier answer's over-long body.
bool is_not_an_answer(CURLcode code) {
    return code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY;
}

}  // namespace

CurlFailure classify_curl_failure(CURLcode code, std::string_view detail, bool reused_connection) {
    if (code == CURLE_RECV_ERROR && starts_with(detail, too_large_headers_detail)) return CurlFailure::failed;
    if (is_not_an_answer(code)) return reused_connection ? CurlFailure::stale_connection : CurlFailure::failed;
    return is_connection_failure(code) ? CurlFailure::connection_lost : CurlFailure::failed;
}

std::string failed_transfer_text(CURLcode code, std::string_view detail) {
    if (code == CURLE_RECV_ERROR && starts_with(detail, too_large_headers_detail)) return headers_too_large_text;
    if (code == CURLE_PEER_FAILED_VERIFICATION) return certificate_refused_text(detail);
    if (code == CURLE_SSL_CACERT_BADFILE) return trusted_certificates_unreadable_text;
    return transfer_failure_text(code);
}

std::string certificate_refused_text(std::string_view detail) {
    std::string text = certificate_refused_prefix;
    // OpenSSL's words for why the chain was refused; other details name the
    // host, which is a setting and may hold any word.
    constexpr std::string_view verify_problem = "SSL certificate problem: ";
    constexpr std::string_view name_mismatch = "SSL: no alternative certificate subject name matches";
    if (starts_with(detail, verify_problem) && !has_connection_word(detail.substr(verify_problem.size())))
        text += ": " + std::string(detail.substr(verify_problem.size()));
    else if (starts_with(detail, name_mismatch))
        text += ": it was not made for the server's name";
    return text;
}

std::optional<std::string> foreign_redirect_text(std::string_view effective_address) {
    const auto colon = effective_address.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string scheme(effective_address.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme == "http" || scheme == "https") return std::nullopt;
    constexpr std::size_t longest_named_scheme = 32;
    const bool plain = !scheme.empty() && scheme.size() <= longest_named_scheme &&
                       std::isalpha(static_cast<unsigned char>(scheme.front())) &&
                       std::all_of(scheme.begin(), scheme.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                       });
    // The words that mark a lost connection further up must not come from the server.
    const bool misleading = has_connection_word(scheme);
    if (!plain || misleading) return std::string("the server redirected to an address that is not http or https");
    return "the server redirected to a " + scheme + ": address";
}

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

std::string transfer_failure_text(CURLcode code) {
    // curl's words for a few failures that asking again cannot mend name a
    // connection ("Failed to shut down the SSL connection").
    const std::string_view words = curl_easy_strerror(code);
    if (has_connection_word(words)) return "the transfer failed: curl's error " + std::to_string(static_cast<int>(code));
    return "the transfer failed: " + std::string(words);
}

std::string status_text(long status) {
    std::string text = "the server answered HTTP " + std::to_string(status);
    const auto reason = reason_phrase(status);
    if (!reason.empty()) text += " " + std::string(reason);
    return text;
}

std::string unfollowed_redirect_text(long status) { return status_text(status) + " without a place to follow"; }

std::string encoded_answer_text(std::string_view encoding) {
    constexpr std::size_t longest_named = 32;
    const bool plain = !encoding.empty() && encoding.size() <= longest_named &&
                       std::all_of(encoding.begin(), encoding.end(), [](unsigned char c) {
                           return std::isalnum(c) || c == '-' || c == '.' || c == '_';
                       });
    std::string text = "the server sent the file encoded";
    if (plain && !has_connection_word(encoding)) text += " (" + std::string(encoding) + ")";
    return text + ", which was not asked for";
}

std::string socket_refused_text(int error_number) {
    return "cannot open a socket: " + storage::system_error_text(error_number, "unknown error");
}

std::string write_failure_text(int error_number) {
    return "cannot write the downloaded file: " + storage::system_error_text(error_number, "unknown error");
}

}  // namespace kelvo::http
