/*
 * Judges from status, header fields and announced length whether a body begins a file anew,
 * continues a kept one or is of no use. decide_body leads: for a resumed request that got a 206 it
 * consults rest_of_kept_file, which relies on parse_content_range for the position and
 * validator_of for the identity of the copy. The parsers consume a view from the front and report
 * unsuitable text as nullopt, so a doubtful range ends in a refusal and not in an exception.
 */
#include "http/http_answer.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <system_error>

namespace kelvo::http {

namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

bool starts_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && equals_ignoring_case(text.substr(0, prefix.size()), prefix);
}

// A strong entity tag: a quoted string of visible characters, no "W/".
bool is_strong_etag(std::string_view tag) {
    // The size comes first, since a lone quote would count as both front and back. W/"abc" fails
    // because it begins with W.
    if (tag.size() < 2 || tag.front() != '"' || tag.back() != '"') return false;
    for (const char c : tag.substr(1, tag.size() - 2)) {
        // As an unsigned value, a byte from 0x80 upward passes, as entity tags may hold such
        // bytes.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x21 || byte == '"' || byte == 0x7f) return false;
    }
    return true;
}

bool is_visible_text(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

// Digits only, at least one, no sign, within int64.
bool take_number(std::string_view& text, std::int64_t& number) {
    if (text.empty() || text.front() < '0' || text.front() > '9') return false;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Reading as unsigned lets a value just past int64 be parsed and then refused; larger ones set
    // the error. On failure neither text nor number has changed. On success "100-199/200" leaves
    // "-199/200".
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

// Whether a 206 answer is exactly the rest of the kept file: from the byte
// asked for to the end of the same copy of the file.
std::optional<ContentRange> rest_of_kept_file(const AnswerFields& fields, std::int64_t announced_length,
                                              const KeptFileState& kept) {
    if (fields.content_type.count > 1) return std::nullopt;
    // A multipart body wraps its ranges in headers of its own, so its bytes are not simply the
    // file's.
    if (fields.content_type.count > 0 && starts_ignoring_case(fields.content_type.value, "multipart/"))
        return std::nullopt;
    if (!fields.content_range.single()) return std::nullopt;
    const auto range = parse_content_range(fields.content_range.value);
    // With 1000 bytes kept of a 5000 byte file, the range must be 1000-4999/5000. A range that
    // stops short of the end is refused too.
    if (!range || range->first != kept.resume_from || range->last != range->total - 1) return std::nullopt;
    if (kept.total > 0 && range->total != kept.total) return std::nullopt;
    // In that example the body must be 4000 bytes long; 0 means that no length was announced.
    if (announced_length > 0 && announced_length != range->total - range->first) return std::nullopt;
    const std::string validator = validator_of(fields);
    // An answer without a usable validator passes, and decide_body then carries the kept one
    // forward. A different one means another copy, whose bytes must not be joined to these.
    if (!validator.empty() && validator != kept.validator) return std::nullopt;
    return range;
}

}  // namespace

std::string validator_of(const AnswerFields& fields) {
    if (fields.etag.count > 0)
        return fields.etag.single() && is_strong_etag(fields.etag.value) ? fields.etag.value : std::string();
    if (!fields.last_modified.single() || !fields.date.single() || !is_visible_text(fields.last_modified.value))
        return "";
    // curl_getdate only reads the text; it touches no handle.
    const std::int64_t modified = curl_getdate(fields.last_modified.value.c_str(), nullptr);
    const std::int64_t answered = curl_getdate(fields.date.value.c_str(), nullptr);
    // curl_getdate gives -1 for a date it cannot read. A gap of 59 seconds is refused and 60
    // accepted; a Last-Modified later than the Date gives a negative gap and is refused too.
    if (modified < 0 || answered < 0 || answered - modified < date_validator_age) return "";
    // Returned exactly as received, because rest_of_kept_file compares validators byte for byte.
    return fields.last_modified.value;
}

bool is_encoded(const AnswerFields& fields) {
    if (fields.content_encoding.count == 0) return false;
    // A repeated field counts as encoded even when each value is identity, and so does a single
    // empty one.
    return !fields.content_encoding.single() || !equals_ignoring_case(fields.content_encoding.value, "identity");
}

bool length_is_known(const AnswerFields& fields) {
    if (fields.content_length.count > 0) return true;
    std::string lowered = fields.transfer_encoding.value;
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A search, not a comparison, because chunked may follow other codings, as in "gzip, chunked".
    return lowered.find("chunked") != std::string::npos;
}

std::optional<std::int64_t> parse_unsatisfied_range(std::string_view text) {
    constexpr std::string_view unit = "bytes */";
    if (!starts_ignoring_case(text, unit)) return std::nullopt;
    text.remove_prefix(unit.size());
    std::int64_t total = 0;
    if (!take_number(text, total) || !text.empty()) return std::nullopt;
    return total;
}

std::optional<ContentRange> parse_content_range(std::string_view text) {
    constexpr std::string_view unit = "bytes ";
    if (!starts_ignoring_case(text, unit)) return std::nullopt;
    text.remove_prefix(unit.size());
    ContentRange range;
    // Each step removes what it read, so the order must follow the text. An unknown total, written
    // as "*", fails at the last number.
    if (!take_number(text, range.first) || !take_char(text, '-') || !take_number(text, range.last) ||
        !take_char(text, '/') || !take_number(text, range.total) || !text.empty())
        return std::nullopt;
    // Leaves the total at 1 or more and above first, so the subtractions in rest_of_kept_file
    // neither overflow nor reach zero for the length.
    if (range.first > range.last || range.last >= range.total) return std::nullopt;
    return range;
}

BodyDecision decide_body(long status, const AnswerFields& fields, std::int64_t announced_length,
                         const KeptFileState& kept) {
    if (kept.resume_from > 0) {
        if (status == 206) {
            if (const auto range = rest_of_kept_file(fields, announced_length, kept))
                return {BodyFit::rest_of_file, range->total, std::string(kept.validator)};
        }
        // Only a 200 still brings the whole file: the server's copy changed,
        // or it ignores ranges.
        if (status != 200) return {BodyFit::refused, 0, {}};
    } else if (status == 206) {
        return {BodyFit::unasked_part, 0, {}};
    }
    // Another 2xx status still counts as the whole file but gets no validator, so its bytes are
    // not resumed later.
    return {BodyFit::whole_file, announced_length, status == 200 ? validator_of(fields) : std::string()};
}

}  // namespace kelvo::http
