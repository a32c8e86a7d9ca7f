// The error texts of failed HTTP transfers, and which of curl's failures
// count as a lost connection.
//
// The text alone decides how a failure is treated further up: a lost
// connection (host not resolved, no connection, connection broken off or
// stalled) always carries "connection" or "network"; no other text made here
// does. The texts name neither the address nor the folder, which are user
// text and may hold any word.
#pragma once

#include <curl/curl.h>

#include <string>

namespace kelvo::platform {

inline constexpr const char* control_character_text = "the address was refused: it holds a control character";
inline constexpr const char* not_a_plain_name_text =
    "the address was refused: its last segment is not a plain file name";
inline constexpr const char* unasked_part_text = "the server sent a part of the file that was not asked for";
inline constexpr const char* short_part_text = "the server's part of the file did not end where the file ends";

// Whether curl's code is a lost connection, so what came may be resumed.
bool is_connection_failure(CURLcode code);

// The text of a lost connection, with curl's detail in parentheses when it
// gave one. Precondition: is_connection_failure(code).
std::string connection_text(CURLcode code, const char* detail);

// Any other failure of curl's, by curl's short text for the code alone (its
// detail may name the host, which is a setting and may hold any word).
std::string transfer_failure_text(CURLcode code);

// "the server answered HTTP {status}" and the reason phrase, when known.
std::string status_text(long status);

// A redirect answer that named nowhere curl would follow.
std::string unfollowed_redirect_text(long status);

// The body could not be stored; error_number is the errno of the write.
std::string write_failure_text(int error_number);

}  // namespace kelvo::platform
