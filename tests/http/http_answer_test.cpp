// What an answer's fields say about its body, without a server: the
// validator a broken transfer may be resumed with, the Content-Range parser,
// and what a 2xx body is to a kept file. The loopback tests in
// http_resume_test show the same rules end to end.
#include "http/http_answer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using namespace kelvo::http;

// The number beside the value is how often the field came. A repeated field keeps a well-formed
// value here and differs in the count alone, so the rows built with twice fail if a rule looks at
// the value and forgets the count.
AnswerField once(std::string value) { return {std::move(value), 1}; }
AnswerField twice(std::string value) { return {std::move(value), 2}; }

// The double quotes belong to the tag itself; the same kind of text without them is refused as a
// validator below.
const std::string strong_tag = "\"5f3a-2dc6c1\"";
// One hour before now, well past the one-minute age that the date rows below probe from both
// sides.
const std::string an_hour_ago = "Tue, 05 Mar 2024 11:00:00 GMT";
const std::string now = "Tue, 05 Mar 2024 12:00:00 GMT";

// ---------------------------------------------------------------------------
// validator_of

struct ValidatorCase {
    const char* name;
    AnswerFields fields;
    // Empty when the fields name nothing a transfer may be resumed with.
    std::string validator;
};

void PrintTo(const ValidatorCase& c, std::ostream* os) { *os << c.name; }

class HttpAnswerValidator : public ::testing::TestWithParam<ValidatorCase> {};

TEST_P(HttpAnswerValidator, NamesOnlyWhatTellsTheCopiesApart) {
    EXPECT_EQ(validator_of(GetParam().fields), GetParam().validator);
}

// An ETag that is present decides alone, even when the dates beside it would pass. Without one,
// Last-Modified counts if it is at least 60 seconds older than Date: 11:59:00 against 12:00:00 is
// exactly 60 and is taken, 11:59:01 is 59 and is not. The validator is the field's text as it was
// sent, not a date written anew.
INSTANTIATE_TEST_SUITE_P(
    Fields, HttpAnswerValidator,
    ::testing::Values(
        ValidatorCase{"strong_etag", {.etag = once(strong_tag)}, strong_tag},
        ValidatorCase{"strong_etag_wins_over_a_date",
                      {.etag = once(strong_tag), .last_modified = once(an_hour_ago), .date = once(now)},
                      strong_tag},
        // A weak, repeated or malformed tag leaves no date to stand in.
        ValidatorCase{"weak_etag",
                      {.etag = once("W/" + strong_tag), .last_modified = once(an_hour_ago), .date = once(now)},
                      ""},
        ValidatorCase{"etag_sent_twice",
                      {.etag = twice(strong_tag), .last_modified = once(an_hour_ago), .date = once(now)},
                      ""},
        ValidatorCase{"unquoted_etag", {.etag = once("5f3a")}, ""},
        ValidatorCase{"etag_with_a_blank", {.etag = once("\"5f 3a\"")}, ""},
        ValidatorCase{"etag_with_an_inner_quote", {.etag = once("\"5f\"3a\"")}, ""},
        ValidatorCase{"old_last_modified", {.last_modified = once(an_hour_ago), .date = once(now)}, an_hour_ago},
        ValidatorCase{"last_modified_exactly_a_minute_old",
                      {.last_modified = once("Tue, 05 Mar 2024 11:59:00 GMT"), .date = once(now)},
                      "Tue, 05 Mar 2024 11:59:00 GMT"},
        ValidatorCase{"last_modified_59_seconds_old",
                      {.last_modified = once("Tue, 05 Mar 2024 11:59:01 GMT"), .date = once(now)},
                      ""},
        ValidatorCase{"last_modified_after_the_date", {.last_modified = once(now), .date = once(an_hour_ago)}, ""},
        ValidatorCase{"last_modified_without_date", {.last_modified = once(an_hour_ago)}, ""},
        ValidatorCase{"last_modified_sent_twice", {.last_modified = twice(an_hour_ago), .date = once(now)}, ""},
        ValidatorCase{"date_sent_twice", {.last_modified = once(an_hour_ago), .date = twice(now)}, ""},
        ValidatorCase{"unreadable_last_modified", {.last_modified = once("yesterday-ish"), .date = once(now)}, ""},
        ValidatorCase{"unreadable_date", {.last_modified = once(an_hour_ago), .date = once("soon")}, ""},
        // Sent back in If-Range, so it must be one clean line.
        ValidatorCase{"last_modified_with_a_control_character",
                      {.last_modified = once("Tue, 05 Mar 2024\t11:00:00 GMT"), .date = once(now)},
                      ""},
        ValidatorCase{"nothing_named", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// parse_content_range

struct RangeCase {
    const char* name;
    const char* text;
    // No value means that the text must be rejected as a whole.
    std::optional<ContentRange> range;
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class HttpAnswerContentRange : public ::testing::TestWithParam<RangeCase> {};

TEST_P(HttpAnswerContentRange, ReadsOneCompleteRangeOnly) {
    const auto parsed = parse_content_range(GetParam().text);
    // An assertion rather than an expectation, since the lines below dereference both optionals.
    // Once the two agree, the early return covers the rows in which neither holds a range.
    ASSERT_EQ(parsed.has_value(), GetParam().range.has_value());
    if (!parsed) return;
    EXPECT_EQ(parsed->first, GetParam().range->first);
    EXPECT_EQ(parsed->last, GetParam().range->last);
    EXPECT_EQ(parsed->total, GetParam().range->total);
}

// The largest total that can be returned. The row one above it would still fit an unsigned 64-bit
// number, so it catches a parser that reads unsigned and converts without checking.
constexpr std::int64_t int64_max = INT64_MAX;

// Both positions are inclusive and count from zero: 0-9/10 is all ten bytes, and 0-10/10 is
// refused because the last position must stay below the total. The text has to match to its very
// end, so one trailing blank or a second range spoils it, while the unit may be in either case.
INSTANTIATE_TEST_SUITE_P(
    Texts, HttpAnswerContentRange,
    ::testing::Values(RangeCase{"whole_file", "bytes 0-9/10", ContentRange{0, 9, 10}},
                      RangeCase{"rest", "bytes 1000-2999/3000", ContentRange{1000, 2999, 3000}},
                      RangeCase{"unit_in_capitals", "BYTES 5-9/10", ContentRange{5, 9, 10}},
                      RangeCase{"largest_total", "bytes 0-9/9223372036854775807", ContentRange{0, 9, int64_max}},
                      RangeCase{"total_past_int64", "bytes 0-9/9223372036854775808", std::nullopt},
                      RangeCase{"total_past_uint64", "bytes 0-9/99999999999999999999", std::nullopt},
                      RangeCase{"unknown_total", "bytes 0-9/*", std::nullopt},
                      RangeCase{"unsatisfied", "bytes */10", std::nullopt},
                      RangeCase{"other_unit", "items 0-9/10", std::nullopt},
                      RangeCase{"no_blank_after_unit", "bytes0-9/10", std::nullopt},
                      RangeCase{"signed_first", "bytes +0-9/10", std::nullopt},
                      RangeCase{"first_after_last", "bytes 6-5/10", std::nullopt},
                      RangeCase{"last_at_total", "bytes 0-10/10", std::nullopt},
                      RangeCase{"blank_inside", "bytes 0 -9/10", std::nullopt},
                      RangeCase{"trailing_text", "bytes 0-9/10, 12-13/10", std::nullopt},
                      RangeCase{"trailing_blank", "bytes 0-9/10 ", std::nullopt},
                      RangeCase{"empty", "", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// decide_body

constexpr std::int64_t total = 3000;
// Bytes 0 to 999 are on disk, so the rest runs from 1000 to 2999 and is 2000 bytes long. The
// announced lengths in the 206 rows follow from these numbers; change them together.
constexpr std::int64_t kept_bytes = 1000;
const std::string rest_range = "bytes 1000-2999/3000";

// The fields of a plain 206 with exactly the asked-for rest of the same copy.
AnswerFields rest_fields() {
    return {.etag = once(strong_tag), .content_range = once(rest_range), .content_type = once("application/zip")};
}

// Takes the fields by value and replaces the one the member pointer selects, so a row differs from
// the plain 206 in a single field. Passing {} as the field stands for one that was not sent.
AnswerFields with(AnswerFields fields, AnswerField AnswerFields::*member, AnswerField field) {
    fields.*member = std::move(field);
    return fields;
}

struct BodyCase {
    const char* name;
    long status;
    AnswerFields fields;
    std::int64_t announced;    // Content-Length, 0 when none
    std::int64_t resume_from;  // 0: the whole file was asked for
    // 0 while the file's total is not known yet; the total is then learnt from Content-Range.
    std::int64_t kept_total;
    BodyFit fit;
    // Has a default, as the validator does, so that rows whose body is not taken can end at the
    // fit.
    std::int64_t total = 0;     // for whole_file and rest_of_file
    std::string validator = {};  // likewise
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class HttpAnswerBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(HttpAnswerBody, FitsTheKeptFileOrIsRefused) {
    const BodyCase& c = GetParam();
    // A validator goes with a kept part and is left empty when there is none. Both arms of the
    // conditional become a string_view, so the view refers to the constant strong_tag and not to a
    // temporary copy.
    const KeptFileState kept{c.resume_from, c.kept_total, c.resume_from > 0 ? strong_tag : std::string_view()};
    const BodyDecision decision = decide_body(c.status, c.fields, c.announced, kept);
    EXPECT_EQ(decision.fit, c.fit);
    // For the other fits the total and validator are left unchecked, as no body is taken that they
    // could describe.
    if (c.fit == BodyFit::whole_file || c.fit == BodyFit::rest_of_file) {
        EXPECT_EQ(decision.total, c.total);
        EXPECT_EQ(decision.validator, c.validator);
    }
}

constexpr auto whole = BodyFit::whole_file;
constexpr auto rest = BodyFit::rest_of_file;
constexpr auto refused = BodyFit::refused;
// Member pointers for with(), short enough to keep a row readable.
constexpr auto ct = &AnswerFields::content_type;
constexpr auto cr = &AnswerFields::content_range;
constexpr auto tag = &AnswerFields::etag;

// A 206 is taken when its range starts at the kept size, ends at the file's last byte and agrees
// with the known total and the announced length: 1000-2999/3000 with 2000 bytes, or with 0 for no
// announced length. Several refused rows are consistent in themselves, such as 999-2999 with 2001
// bytes, so that the length check cannot hide a missing check of the range. A 206 without an ETag
// keeps the validator already held, whereas a 200 with another tag starts afresh with its own
// total, 3005, and its own tag.
INSTANTIATE_TEST_SUITE_P(
    Answers, HttpAnswerBody,
    ::testing::Values(
        // The whole file was asked for.
        BodyCase{"whole_file", 200, {.etag = once(strong_tag)}, total, 0, 0, whole, total, strong_tag},
        BodyCase{"whole_file_without_length", 200, {.etag = once(strong_tag)}, 0, 0, 0, whole, 0, strong_tag},
        BodyCase{"whole_file_without_validator", 200, {}, total, 0, 0, whole, total, ""},
        // Only a 200 names the body that a validator could later continue.
        BodyCase{"other_2xx_is_stored_but_not_resumable", 203, {.etag = once(strong_tag)}, total, 0, 0, whole, total,
                 ""},
        BodyCase{"part_nobody_asked_for", 206, rest_fields(), 2000, 0, 0, BodyFit::unasked_part},
        // The rest was asked for.
        BodyCase{"rest_of_the_same_copy", 206, rest_fields(), 2000, kept_bytes, total, rest, total, strong_tag},
        BodyCase{"rest_without_length", 206, rest_fields(), 0, kept_bytes, total, rest, total, strong_tag},
        BodyCase{"rest_total_first_learnt", 206, rest_fields(), 2000, kept_bytes, 0, rest, total, strong_tag},
        BodyCase{"rest_naming_no_validator", 206, with(rest_fields(), tag, {}), 2000, kept_bytes, total, rest, total,
                 strong_tag},
        BodyCase{"changed_copy_comes_whole", 200, {.etag = once("\"other\"")}, total + 5, kept_bytes, total, whole,
                 total + 5, "\"other\""},
        BodyCase{"other_2xx_to_a_range", 204, rest_fields(), 0, kept_bytes, total, refused},
        BodyCase{"rest_of_another_copy", 206, with(rest_fields(), tag, once("\"other\"")), 2000, kept_bytes, total,
                 refused},
        BodyCase{"range_starts_elsewhere", 206, with(rest_fields(), cr, once("bytes 999-2999/3000")), 2001,
                 kept_bytes, total, refused},
        BodyCase{"range_stops_short", 206, with(rest_fields(), cr, once("bytes 1000-2998/3000")), 1999, kept_bytes,
                 total, refused},
        BodyCase{"range_of_another_length", 206, with(rest_fields(), cr, once("bytes 1000-3999/4000")), 3000,
                 kept_bytes, total, refused},
        BodyCase{"length_does_not_match_range", 206, rest_fields(), 1999, kept_bytes, total, refused},
        BodyCase{"range_unreadable", 206, with(rest_fields(), cr, once("bytes 1000-2999/*")), 2000, kept_bytes,
                 total, refused},
        BodyCase{"range_missing", 206, with(rest_fields(), cr, {}), 2000, kept_bytes, total, refused},
        BodyCase{"range_sent_twice", 206, with(rest_fields(), cr, twice(rest_range)), 2000, kept_bytes, total,
                 refused},
        BodyCase{"multipart_answer", 206, with(rest_fields(), ct, once("multipart/byteranges; boundary=x")), 2000,
                 kept_bytes, total, refused},
        BodyCase{"multipart_in_capitals", 206, with(rest_fields(), ct, once("MultiPart/ByteRanges")), 2000,
                 kept_bytes, total, refused},
        BodyCase{"content_type_sent_twice", 206, with(rest_fields(), ct, twice("application/zip")), 2000,
                 kept_bytes, total, refused},
        BodyCase{"no_content_type", 206, with(rest_fields(), ct, {}), 2000, kept_bytes, total, rest, total,
                 strong_tag}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---------------------------------------------------------------------------
// is_encoded, length_is_known, parse_unsatisfied_range

namespace {

struct EncodingFieldCase {
    const char* name;
    // An empty initializer stands for an answer without the field.
    AnswerField content_encoding;
    bool encoded;
};

void PrintTo(const EncodingFieldCase& c, std::ostream* os) { *os << c.name; }

class HttpAnswerEncoding : public ::testing::TestWithParam<EncodingFieldCase> {};

// Sets nothing but Content-Encoding, so the outcome cannot come from another field.
TEST_P(HttpAnswerEncoding, OnlyIdentityIsTheFilesOwnBytes) {
    AnswerFields fields;
    fields.content_encoding = GetParam().content_encoding;
    EXPECT_EQ(is_encoded(fields), GetParam().encoded);
}

// Only a single identity, in either case, or no field at all counts as unencoded. A list counts as
// encoded even if it contains identity, and so does identity sent twice: the count matters here
// too.
INSTANTIATE_TEST_SUITE_P(Cases, HttpAnswerEncoding,
                         ::testing::Values(EncodingFieldCase{"none", {}, false},
                                           EncodingFieldCase{"identity", once("identity"), false},
                                           EncodingFieldCase{"identity_in_capitals", once("IDENTITY"), false},
                                           EncodingFieldCase{"gzip", once("gzip"), true},
                                           EncodingFieldCase{"a_list", once("gzip, identity"), true},
                                           EncodingFieldCase{"sent_twice", twice("identity"), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// One set of fields is changed step by step, so the order of the assignments matters: a later
// check also sees what the earlier ones left behind.
TEST(HttpAnswerLength, IsKnownFromALengthOrChunks) {
    AnswerFields fields;
    EXPECT_FALSE(length_is_known(fields));
    fields.transfer_encoding = once("Chunked");
    EXPECT_TRUE(length_is_known(fields));
    // This coding marks no end of the body, so the length is unknown again.
    fields.transfer_encoding = once("identity");
    EXPECT_FALSE(length_is_known(fields));
    // The identity coding is still set, so the length has to be enough by itself.
    fields.content_length = once("0");  // an empty body is a known length too
    EXPECT_TRUE(length_is_known(fields));
}

TEST(HttpAnswerUnsatisfiedRange, ReadsTheTotalAlone) {
    // The total is in the same units as in a Content-Range with positions, but here there is no
    // range before the slash, only the asterisk.
    EXPECT_EQ(parse_unsatisfied_range("bytes */65536"), 65536);
    // Zero is a real total, that of an empty file, and must stay distinct from no value.
    EXPECT_EQ(parse_unsatisfied_range("BYTES */0"), 0);
    // In turn: no digits, a sign, a trailing blank, a real range, no unit, and a total too large
    // for 64 bits.
    for (const char* text : {"bytes */", "bytes */-1", "bytes */12 ", "bytes 0-1/2", "*/12", "bytes */99999999999999999999"})
        EXPECT_EQ(parse_unsatisfied_range(text), std::nullopt) << text;
}

}  // namespace
