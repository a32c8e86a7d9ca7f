// The failure texts are read further up to tell a lost connection from any
// other failure, so each stays exactly as it is: the connection texts carry
// their marker, no other text does.
#include "platform/http_failure_texts.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace kelvo::platform;

// These tests hold down the wording of failed downloads in three groups: curl codes, HTTP statuses
// and fixed texts. The first two are tables whose entries each run as a test of their own, and the
// last is a plain list. All three share has_marker, which looks for the lowercase words
// "connection" or "network" anywhere in a text. A curl code must be classed by
// is_connection_failure as its table entry says, and that entry also picks which text function is
// checked.
bool has_marker(const std::string& text) {
    return text.find("connection") != std::string::npos || text.find("network") != std::string::npos;
}

struct CodeCase {
    const char* name;
    CURLcode code;
    // Picks the branch of the test as well as the expected class, so an entry with true needs a
    // text to compare with.
    bool connection;
    const char* text;  // the connection text without detail; nullptr for other failures
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// CodeCase; without it a failed case is printed as raw bytes.
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class HttpFailureCode : public ::testing::TestWithParam<CodeCase> {};

TEST_P(HttpFailureCode, OnlyALostConnectionCarriesTheMarker) {
    const CodeCase& c = GetParam();
    EXPECT_EQ(is_connection_failure(c.code), c.connection);
    if (c.connection) {
        EXPECT_EQ(connection_text(c.code, nullptr), c.text);
        // An empty detail counts as none: no empty pair of brackets may trail the text.
        EXPECT_EQ(connection_text(c.code, ""), c.text);
        EXPECT_EQ(connection_text(c.code, "Connection reset by peer"),
                  std::string(c.text) + " (Connection reset by peer)");
        // The marker must be in the text itself, so this looks at it without detail. "Connection
        // reset by peer" would not count anyway, since its capital C does not match the lowercase
        // search.
        EXPECT_TRUE(has_marker(connection_text(c.code, nullptr)));
    } else {
        EXPECT_EQ(transfer_failure_text(c.code), std::string("the transfer failed: ") + curl_easy_strerror(c.code));
        // The wording after the prefix is libcurl's own, so a libcurl that says "connection" for
        // one of these codes fails here even though the line above still passes.
        EXPECT_FALSE(has_marker(transfer_failure_text(c.code))) << transfer_failure_text(c.code);
    }
}

// The last argument turns each entry's name into part of the test's name, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Codes, HttpFailureCode,
    ::testing::Values(
        CodeCase{"unresolved_host", CURLE_COULDNT_RESOLVE_HOST, true,
                 "network error: the host name could not be resolved"},
        CodeCase{"unresolved_proxy", CURLE_COULDNT_RESOLVE_PROXY, true,
                 "network error: the host name could not be resolved"},
        CodeCase{"no_connection", CURLE_COULDNT_CONNECT, true, "no connection could be made to the server"},
        CodeCase{"stalled", CURLE_OPERATION_TIMEDOUT, true, "the connection stalled: no data came for too long"},
        CodeCase{"body_cut_short", CURLE_PARTIAL_FILE, true, "the connection broke off during the transfer"},
        CodeCase{"receive_failed", CURLE_RECV_ERROR, true, "the connection broke off during the transfer"},
        CodeCase{"send_failed", CURLE_SEND_ERROR, true, "the connection broke off during the transfer"},
        CodeCase{"empty_reply", CURLE_GOT_NOTHING, true, "the connection broke off during the transfer"},
        CodeCase{"interface_failed", CURLE_INTERFACE_FAILED, true, "the connection broke off during the transfer"},
        CodeCase{"no_connection_available", CURLE_NO_CONNECTION_AVAILABLE, true,
                 "the connection broke off during the transfer"},
        CodeCase{"quic_connect", CURLE_QUIC_CONNECT_ERROR, true, "the connection broke off during the transfer"},
        CodeCase{"too_many_redirects", CURLE_TOO_MANY_REDIRECTS, false, nullptr},
        CodeCase{"unsupported_protocol", CURLE_UNSUPPORTED_PROTOCOL, false, nullptr},
        CodeCase{"write_error", CURLE_WRITE_ERROR, false, nullptr},
        CodeCase{"weird_reply", CURLE_WEIRD_SERVER_REPLY, false, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// With no name field and no name generator, these cases are numbered by their place in the list.
struct StatusCase {
    long status;
    const char* text;
};

class HttpFailureStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpFailureStatus, NamesTheStatusAndItsReason) {
    EXPECT_EQ(status_text(GetParam().status), GetParam().text);
    EXPECT_FALSE(has_marker(status_text(GetParam().status)));
}

// The entries for 418 and 302 expect the text to end right after the number, with no reason and no
// trailing space.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpFailureStatus,
                         ::testing::Values(StatusCase{404, "the server answered HTTP 404 Not Found"},
                                           StatusCase{403, "the server answered HTTP 403 Forbidden"},
                                           StatusCase{410, "the server answered HTTP 410 Gone"},
                                           StatusCase{416, "the server answered HTTP 416 Range Not Satisfiable"},
                                           StatusCase{503, "the server answered HTTP 503 Service Unavailable"},
                                           StatusCase{418, "the server answered HTTP 418"},
                                           StatusCase{302, "the server answered HTTP 302"}));

TEST(HttpFailureTexts, FixedTextsStayAsTheyAre) {
    // The same status gives a longer text here than in the table above, where 302 alone ends after
    // the number.
    EXPECT_EQ(unfollowed_redirect_text(302), "the server answered HTTP 302 without a place to follow");
    EXPECT_EQ(write_failure_text(ENOSPC), "cannot write the downloaded file: " + std::string(std::strerror(ENOSPC)));
    // The constants are compared by their characters; EXPECT_EQ on two char pointers would compare
    // addresses.
    EXPECT_STREQ(control_character_text, "the address was refused: it holds a control character");
    EXPECT_STREQ(not_a_plain_name_text, "the address was refused: its last segment is not a plain file name");
    EXPECT_STREQ(unasked_part_text, "the server sent a part of the file that was not asked for");
    EXPECT_STREQ(short_part_text, "the server's part of the file did not end where the file ends");
    for (const char* text : {control_character_text, not_a_plain_name_text, unasked_part_text, short_part_text})
        EXPECT_FALSE(has_marker(text)) << text;
}

}  // namespace
