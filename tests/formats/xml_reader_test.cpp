/*
 * Feeds short XML documents to parse_xml_text and compares what reaches the callback, or what gets
 * thrown, with fixed values. The helper flattens an element start into one string, so a whole
 * parse compares as one vector in document order. The later tests let an exception leave the
 * callback and read the place and message of a syntax error.
 */
#include "formats/xml_reader.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace kelvo::formats;

std::vector<std::string> starts(std::string_view document) {
    std::vector<std::string> seen;
    parse_xml_text(document, "doc", [&](const XmlElementStart& element) {
        std::string text = std::string(element.name) + "@" + std::to_string(element.line);
        for (const auto& a : element.attributes) text += " " + std::string(a.name) + "=" + std::string(a.value);
        seen.push_back(text);
    });
    return seen;
}

TEST(XmlReader, PreOrderWithLinesAndAttributes) {
    EXPECT_EQ(starts("<a x='1'>\n <b>\n  <c y=\"&quot;2&quot;\"/>\n </b>\n <d/></a>"),
              (std::vector<std::string>{"a@1 x=1", "b@2", "c@3 y=\"2\"", "d@5"}));
}

TEST(XmlReader, DeclaredEncodingsArriveAsUtf8) {
    // "Ä" in ISO-8859-1 is the single byte 0xC4.
    EXPECT_EQ(starts("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r v=\"\xc4\"/>"),
              (std::vector<std::string>{"r@1 v=\xc3\x84"}));
    // UTF-16 little-endian with a byte-order mark.
    const std::string utf16("\xff\xfe<\0r\0 \0v\0=\0'\0\xc4\0'\0/\0>\0", 22);
    // The explicit length 22 keeps the zero bytes: two for the mark, then ten characters of two
    // bytes.
    EXPECT_EQ(starts(utf16), (std::vector<std::string>{"r@1 v=\xc3\x84"}));
}

TEST(XmlReader, CallbackExceptionStopsTheParseUnchanged) {
    struct Stop {
        int at;
    };
    int calls = 0;
    try {
        parse_xml_text("<a><b/><c/><d/></a>", "doc", [&](const XmlElementStart& element) {
            ++calls;
            if (element.name == "c") throw Stop{calls};
        });
        FAIL() << "no exception";
    } catch (const Stop& stop) {
        EXPECT_EQ(stop.at, 3);
    }
    EXPECT_EQ(calls, 3);
}

TEST(XmlReader, SyntaxErrorCarriesPlaceAndMessage) {
    try {
        starts("<a>\n\n  <b></c></a>");
        FAIL() << "no error";
    } catch (const XmlSyntaxError& error) {
        EXPECT_EQ(error.line, 3u);
        // Two blanks, the three characters of the b tag and the closing tag's first two put its
        // name at column 8.
        EXPECT_EQ(error.column, 8u);
        EXPECT_EQ(error.message, "mismatched tag");
        EXPECT_STREQ(error.what(), "doc: line 3, column 8: mismatched tag");
    }
}

}  // namespace
