// The error texts of failed HTTP transfers, and which of curl's failures
// count as a lost connection.
//
// What a failure ran into travels beside its text (DownloadError::kind) and
// decides how it is treated further up; the texts still keep to the old
// rule that a lost connection (host not resolved, no connection, connection
// broken off or stalled) carries "connection" or "network" and no other text
// made here does, for whoever reads them. The texts name neither the address
// nor the folder, which are user text and may hold any word.
#pragma once

#include <curl/curl.h>

#include <optional>
#include <string>
#include <string_view>

namespace kelvo::http {

inline constexpr const char* control_character_text = "the address was refused: it holds a control character";
inline constexpr const char* not_a_plain_name_text =
    "the address was refused: its last segment is not a plain file name";
inline constexpr const char* unasked_part_text = "the server sent a part of the file that was not asked for";
inline constexpr const char* short_part_text = "the server's part of the file did not end where the file ends";

// The server's answers without a length kept ending before the file's end,
// or kept naming another end, however often the rest was asked for.
inline constexpr const char* unconfirmed_end_text =
    "the server's answers without a length did not show where the file ends";

// An answer in a Content-Encoding although only the file's own bytes were
// asked for: "the server sent the file encoded ({encoding})", the encoding
// named when it is a plain word that would not read as a lost connection.
std::string encoded_answer_text(std::string_view encoding);

// Local failures, as "{what could not be done}: {the system's reason}".
std::string socket_refused_text(int error_number);
inline constexpr const char* no_memory_text = "cannot set up the transfer: out of memory or of open files";

inline constexpr const char* headers_too_large_text = "the server's answer was refused: its header is too large";

// An https server whose certificate is not trusted, or the certificates to
// trust that could not be read: failures, never a lost connection, since
// asking again gives the same answer.
inline constexpr const char* certificate_refused_prefix = "the server's certificate was not accepted";
inline constexpr const char* trusted_certificates_unreadable_text =
    "the certificates to trust could not be read (the file KELVO_PATCH_CA_FILE names, or the system's)";

// certificate_refused_prefix, and after ": " why, when curl's detail tells
// it in words that name neither the host nor a connection.
std::string certificate_refused_text(std::string_view detail);

// Whether curl's code is a lost connection, so what came may be resumed.
bool is_connection_failure(CURLcode code);

// What a failed attempt is, from curl's code, its detail text (the error
// buffer, "" when none) and whether the attempt went over a connection kept
// from an earlier transfer. Some of curl's codes for a lost connection also
// stand for answers that asking again cannot mend; those are failures, so a
// volume is not asked for again without end.
enum class CurlFailure {
    connection_lost,
    // The answer came over a kept connection that an earlier answer spoiled
    // (it sent more than its length): ask once more over a new connection.
    stale_connection,
    failed,
};
CurlFailure classify_curl_failure(CURLcode code, std::string_view detail, bool reused_connection);

// The text of a failure that classify_curl_failure calls failed: its own
// words where curl's would mislead, else transfer_failure_text.
std::string failed_transfer_text(CURLcode code, std::string_view detail);

// "the server redirected to a {scheme}: address" when the address a
// transfer ended at has a scheme other than http or https (curl refuses to
// follow there); nullopt otherwise. A scheme that is not plain letters,
// digits, "+", "-" and "." or would read as a connection word is not named.
std::optional<std::string> foreign_redirect_text(std::string_view effective_address);

// The text of a lost connection, with curl's detail in parentheses when it
// gave one. Precondition: is_connection_failure(code).
std::string connection_text(CURLcode code, const char* detail);

// Any other failure of curl's, by curl's short text for the code alone (its
// detail may name the host, which is a setting and may hold any word); by
// the code's number where curl's text would read as a lost connection.
std::string transfer_failure_text(CURLcode code);

// "the server answered HTTP {status}" and the reason phrase, when known.
std::string status_text(long status);

// A redirect answer that named nowhere curl would follow.
std::string unfollowed_redirect_text(long status);

// The body could not be stored; error_number is the errno of the write.
std::string write_failure_text(int error_number);

}  // namespace kelvo::http
