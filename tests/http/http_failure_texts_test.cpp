// The failure texts are read further up to tell a lost connection from any
// other failure, so each stays exactly as it is: the connection texts carry
// their marker, no other text does.
#include "http/http_failure_texts.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace {

using namespace kelvo::http;

// A plain substring search that heeds case: a word that merely contains one of the two counts as
// well. That is why texts from outside, such as a host name or a scheme, can turn another failure
// into a seemingly lost connection if they are copied into a message.
bool has_marker(const std::string& text) {
    return text.find("connection") != std::string::npos || text.find("network") != std::string::npos;
}

struct CodeCase {
    const char* name;
    CURLcode code;
    // Selects which of the two text functions the row is checked against.
    bool connection;
    const char* text;  // the connection text without detail; nullptr for other failures
};

void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class HttpFailureCode : public ::testing::TestWithParam<CodeCase> {};

// A new code in the table is checked for both its class and its wording. The two must change
// together, because the marker in the text is how the class is told apart further up.
TEST_P(HttpFailureCode, OnlyALostConnectionCarriesTheMarker) {
    const CodeCase& c = GetParam();
    EXPECT_EQ(is_connection_failure(c.code), c.connection);
    if (c.connection) {
        EXPECT_EQ(connection_text(c.code, nullptr), c.text);
        // An empty detail has to read like a missing one, with no empty parentheses at the end.
        EXPECT_EQ(connection_text(c.code, ""), c.text);
        EXPECT_EQ(connection_text(c.code, "Connection reset by peer"),
                  std::string(c.text) + " (Connection reset by peer)");
        EXPECT_TRUE(has_marker(connection_text(c.code, nullptr)));
    } else {
        // The expected reason is asked of libcurl at run time, since its wording belongs to the
        // library. The marker check below then shows that this wording holds neither word for the
        // codes in the table.
        EXPECT_EQ(transfer_failure_text(c.code), std::string("the transfer failed: ") + curl_easy_strerror(c.code));
        EXPECT_FALSE(has_marker(transfer_failure_text(c.code))) << transfer_failure_text(c.code);
    }
}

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

// A TLS failure is one that asking again cannot mend: a failure whose text
// holds no connection word, whatever curl calls it, so a walk does not try
// it again without end.
struct TlsCase {
    const char* name;
    CURLcode code;
    // The message curl gives for the single failure, which says more than the code does.
    const char* detail;
    const char* text;
};

class TlsFailure : public ::testing::TestWithParam<TlsCase> {};

TEST_P(TlsFailure, IsAFailureWithoutTheMarker) {
    const TlsCase& c = GetParam();
    // Classified with both values of the last argument, as a reused connection must not make a TLS
    // failure worth another try. For some other codes that flag does change the result.
    EXPECT_EQ(classify_curl_failure(c.code, c.detail, false), CurlFailure::failed);
    EXPECT_EQ(classify_curl_failure(c.code, c.detail, true), CurlFailure::failed);
    EXPECT_EQ(failed_transfer_text(c.code, c.detail), c.text);
    EXPECT_FALSE(has_marker(failed_transfer_text(c.code, c.detail)));
}

// For a refused certificate, the reason after curl's prefix is kept, but a name mismatch gets a
// fixed sentence so that the host never enters the text. The handshake row has a detail about a
// reset connection, and the text uses the code's general wording instead. Where that wording holds
// a marker word itself, as for the shutdown, the code's number takes its place.
INSTANTIATE_TEST_SUITE_P(
    Codes, TlsFailure,
    ::testing::Values(
        TlsCase{"untrusted_chain", CURLE_PEER_FAILED_VERIFICATION,
                "SSL certificate problem: unable to get local issuer certificate",
                "the server's certificate was not accepted: unable to get local issuer certificate"},
        // The host is a setting and may hold any word, a connection word too.
        TlsCase{"other_name", CURLE_PEER_FAILED_VERIFICATION,
                "SSL: no alternative certificate subject name matches target host name 'connection.test'",
                "the server's certificate was not accepted: it was not made for the server's name"},
        TlsCase{"no_detail", CURLE_PEER_FAILED_VERIFICATION, "", "the server's certificate was not accepted"},
        TlsCase{"ca_file_unreadable", CURLE_SSL_CACERT_BADFILE, "error setting certificate file: /x",
                "the certificates to trust could not be read (the file KELVO_PATCH_CA_FILE names, or the system's)"},
        TlsCase{"handshake", CURLE_SSL_CONNECT_ERROR, "OpenSSL SSL_connect: Connection reset by peer",
                "the transfer failed: SSL connect error"},
        // curl's text for this one names a connection.
        TlsCase{"shutdown", CURLE_SSL_SHUTDOWN_FAILED, "", "the transfer failed: curl's error 80"}),
    [](const auto& info) { return std::string(info.param.name); });

struct StatusCase {
    long status;
    const char* text;
};

class HttpFailureStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(HttpFailureStatus, NamesTheStatusAndItsReason) {
    EXPECT_EQ(status_text(GetParam().status), GetParam().text);
    EXPECT_FALSE(has_marker(status_text(GetParam().status)));
}

// The last two rows have no reason phrase: the text then ends after the number, without a trailing
// blank.
INSTANTIATE_TEST_SUITE_P(Statuses, HttpFailureStatus,
                         ::testing::Values(StatusCase{404, "the server answered HTTP 404 Not Found"},
                                           StatusCase{403, "the server answered HTTP 403 Forbidden"},
                                           StatusCase{410, "the server answered HTTP 410 Gone"},
                                           StatusCase{416, "the server answered HTTP 416 Range Not Satisfiable"},
                                           StatusCase{503, "the server answered HTTP 503 Service Unavailable"},
                                           StatusCase{418, "the server answered HTTP 418"},
                                           StatusCase{302, "the server answered HTTP 302"}));

TEST(HttpFailureTexts, FixedTextsStayAsTheyAre) {
    EXPECT_EQ(unfollowed_redirect_text(302), "the server answered HTTP 302 without a place to follow");
    // The reason comes from strerror on both sides, because the system's wording differs between
    // platforms.
    EXPECT_EQ(write_failure_text(ENOSPC), "cannot write the downloaded file: " + std::string(std::strerror(ENOSPC)));
    // These are C strings, so the comparison must be by content; EXPECT_EQ would compare the
    // pointers.
    EXPECT_STREQ(control_character_text, "the address was refused: it holds a control character");
    EXPECT_STREQ(not_a_plain_name_text, "the address was refused: its last segment is not a plain file name");
    EXPECT_STREQ(unasked_part_text, "the server sent a part of the file that was not asked for");
    EXPECT_STREQ(short_part_text, "the server's part of the file did not end where the file ends");
    for (const char* text : {control_character_text, not_a_plain_name_text, unasked_part_text, short_part_text})
        EXPECT_FALSE(has_marker(text)) << text;
}

// Which failures of curl's are asked again: only a lost connection, and a
// spoiled kept connection once over a new one; never an answer that asking
// again cannot mend.
struct ClassifyCase {
    const char* name;
    CURLcode code;
    const char* detail;
    // Whether the transfer ran over a connection kept from an earlier one. It separates a stale
    // connection from a plain failure where code and detail are the same.
    bool reused_connection;
    CurlFailure kind;
};

TEST(HttpFailureClassification, OnlyALostConnectionIsAskedAgain) {
    // The code alone does not settle the kind. CURLE_RECV_ERROR is a lost connection after a
    // reset, but a failure when the detail tells of too large headers, which would come again. An
    // unexpected or weird reply is stale on a reused connection and failed on a new one, so a
    // second try over a new connection cannot lead to a third by the same rule.
    const ClassifyCase cases[] = {
        {"broken_off", CURLE_RECV_ERROR, "Connection reset by peer", false, CurlFailure::connection_lost},
        {"refused", CURLE_COULDNT_CONNECT, "", true, CurlFailure::connection_lost},
        {"too_large_headers", CURLE_RECV_ERROR, "Too large response headers: 307684 > 307200", true,
         CurlFailure::failed},
        {"header_line_too_long", CURLE_OUT_OF_MEMORY, "", true, CurlFailure::failed},
        {"excess_on_kept_connection", CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed", true,
         CurlFailure::stale_connection},
        {"no_http_on_new_connection", CURLE_UNSUPPORTED_PROTOCOL, "Received HTTP/0.9 when not allowed", false,
         CurlFailure::failed},
        {"weird_reply_on_kept_connection", CURLE_WEIRD_SERVER_REPLY, "", true, CurlFailure::stale_connection},
        {"weird_reply_on_new_connection", CURLE_WEIRD_SERVER_REPLY, "", false, CurlFailure::failed},
        {"write_error", CURLE_WRITE_ERROR, "", true, CurlFailure::failed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(classify_curl_failure(c.code, c.detail, c.reused_connection), c.kind) << c.name;
        // A stale connection is held to this as well: its text must not look like a lost
        // connection, although it is asked again once.
        if (c.kind != CurlFailure::connection_lost)
            EXPECT_FALSE(has_marker(failed_transfer_text(c.code, c.detail))) << c.name;
    }
    // The loop checks the kind and the marker; the exact wording for this case is fixed here.
    EXPECT_EQ(failed_transfer_text(CURLE_RECV_ERROR, "Too large response headers: 307684 > 307200"),
              headers_too_large_text);
}

struct RedirectCase {
    const char* name;
    const char* effective_address;
    const char* text;  // nullptr: not a foreign redirect
};

TEST(HttpFailureRedirect, AnotherSchemeIsNamed) {
    // A foreign scheme is named in lower case, FTP as ftp, unless it holds a marker word or is not
    // a valid scheme, such as 1ab with its leading digit. Those get a fixed sentence, so the
    // address cannot bring a marker into the text. Without a colon there is no scheme to judge,
    // and no text results.
    const RedirectCase cases[] = {
        {"http", "http://127.0.0.1/a.zip", nullptr},
        {"https_any_case", "HTTPS://host/a.zip", nullptr},
        {"file", "file:///etc/passwd", "the server redirected to a file: address"},
        {"ftp_upper_case", "FTP://host/a", "the server redirected to a ftp: address"},
        {"connection_word", "connection://x", "the server redirected to an address that is not http or https"},
        {"network_word", "mynetwork+x:y", "the server redirected to an address that is not http or https"},
        {"not_a_scheme", "1ab:x", "the server redirected to an address that is not http or https"},
        {"no_scheme", "just-text", nullptr},
    };
    for (const auto& c : cases) {
        const auto text = foreign_redirect_text(c.effective_address);
        if (c.text == nullptr) {
            EXPECT_FALSE(text.has_value()) << c.name;
        } else {
            // Stops the test here, because the next lines dereference the optional.
            ASSERT_TRUE(text.has_value()) << c.name;
            EXPECT_EQ(*text, c.text) << c.name;
            EXPECT_FALSE(has_marker(*text)) << c.name;
        }
    }
}

}  // namespace
