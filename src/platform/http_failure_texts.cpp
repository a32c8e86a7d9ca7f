/*
 * Turns the outcome of a failed HTTP transfer into one line of error text. A curl code is first
 * classed by is_connection_failure: a lost connection takes its wording from connection_text,
 * another code from transfer_failure_text. HTTP statuses and failed writes have builders of their
 * own. The functions share no state, but the wording is a contract, since the text alone tells a
 * lost connection from other failures.
 */
#include "platform/http_failure_texts.hpp"

#include <string_view>

#include "platform/file_problems.hpp"

namespace kelvo::platform {

namespace {

// An unlisted status gives an empty phrase, which status_text leaves out. A phrase added here must
// not contain "connection" or "network", or an HTTP answer would read as a lost connection.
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
        // Takes the remaining codes of is_connection_failure, such as a partial file or a receive
        // error. A code outside that list would land here too and be worded as a lost connection,
        // hence the precondition.
        default:
            text = "the connection broke off during the transfer";
            break;
    }
    if (detail != nullptr && *detail != '\0') text += std::string(" (") + detail + ")";
    return text;
}

std::string transfer_failure_text(CURLcode code) {
    return std::string("the transfer failed: ") + curl_easy_strerror(code);
}

std::string status_text(long status) {
    std::string text = "the server answered HTTP " + std::to_string(status);
    const auto reason = reason_phrase(status);
    // 404 gives "the server answered HTTP 404 Not Found"; 418, which has no phrase here, ends
    // after the number without a trailing space.
    if (!reason.empty()) text += " " + std::string(reason);
    return text;
}

std::string unfollowed_redirect_text(long status) { return status_text(status) + " without a place to follow"; }

std::string write_failure_text(int error_number) {
    return "cannot write the downloaded file: " + system_error_text(error_number, "unknown error");
}

}  // namespace kelvo::platform
