// What the header fields of one HTTP answer say about its body, and whether
// that body may continue a file kept from a broken transfer. Pure functions
// over plain values: no connection, no file, no state (dates are read with
// libcurl's own date parser, itself a pure function).
//
// A kept file is continued only with the rest of the same copy of the file:
// the answer must name a single range from the first missing byte to the end,
// of the same total length, and no validator other than the one the kept
// bytes belong to. Anything less certain is refused, and the whole file is
// asked for again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvo::http {

// One header field as the answer sent it: its value (blanks around it
// removed) and how many times it came. A field sent more than once is not
// trusted, whatever its values.
struct AnswerField {
    std::string value;
    std::size_t count = 0;
    bool single() const { return count == 1; }
};

// The fields of one answer that decide what its body is to a kept file.
struct AnswerFields {
    AnswerField etag;
    AnswerField last_modified;
    AnswerField date;
    AnswerField content_range;
    AnswerField content_type;
    AnswerField content_encoding;
    AnswerField content_length;
    AnswerField transfer_encoding;
};

// Whether the body comes in a Content-Encoding other than identity (gzip,
// deflate, ...): then it is not the file's bytes, and its length and ranges
// are not the file's either.
bool is_encoded(const AnswerFields& fields);

// Whether the answer says where its body ends: a Content-Length, or chunks.
// Without either the body ends where the connection closes, and a
// connection closed early looks the same as a complete body.
bool length_is_known(const AnswerFields& fields);

// A Last-Modified closer to the answer's own Date than this could name two
// versions written within one second, so it does not tell copies apart.
inline constexpr std::int64_t date_validator_age = 60;  // seconds

// What an If-Range can name for this body, or "" when nothing names it
// safely: a single strong ETag; without any ETag, a single Last-Modified at
// least date_validator_age older than a single Date. A weak, repeated or
// unreadable ETag means that no date may stand in.
std::string validator_of(const AnswerFields& fields);

struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
};

// "bytes {first}-{last}/{total}" (the unit in any case) and nothing else:
// plain digits within int64, first <= last < total.
std::optional<ContentRange> parse_content_range(std::string_view text);

// The total of a 416 answer's "bytes */{total}" (the unit in any case);
// nullopt for anything else.
std::optional<std::int64_t> parse_unsatisfied_range(std::string_view text);

// What the kept file is: the byte the rest was asked from (0: the whole file
// was asked for), and what is known of the copy its bytes came from.
struct KeptFileState {
    std::int64_t resume_from = 0;
    std::int64_t total = 0;     // the whole file's length, 0 when unknown
    std::string_view validator;  // the If-Range value the kept bytes belong to
};

enum class BodyFit {
    whole_file,    // the whole file, from byte 0 (again, when a rest was asked for)
    rest_of_file,  // exactly the asked-for rest of the kept file
    refused,       // the server will not continue the kept file: ask for the whole
    unasked_part,  // a part of the file although the whole was asked for
};

struct BodyDecision {
    BodyFit fit = BodyFit::refused;
    // For whole_file and rest_of_file: the whole file's length (0 when
    // unknown) and the validator the file's bytes then belong to ("" when
    // they cannot be resumed).
    std::int64_t total = 0;
    std::string validator;
};

// What the body of a 2xx answer is to the kept file. announced_length is
// the body's Content-Length, 0 when none was announced.
// Precondition: 200 <= status < 300.
BodyDecision decide_body(long status, const AnswerFields& fields, std::int64_t announced_length,
                         const KeptFileState& kept);

}  // namespace kelvo::http
