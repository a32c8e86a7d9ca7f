/*
 * Compares the text write_compact_ascii_json makes from ordered_json values with exact expected
 * bytes: a space after each colon and comma, members in insertion order, and printable ASCII only.
 * The escape table's texts are also parsed back, so an escape has to match its row and still mean
 * the same bytes to a JSON reader. Invalid UTF-8 must end in std::runtime_error, whether it stands
 * in a value or a key. The tests share no state and can run in any order.
 */
#include "formats/json_writer.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using kelvo::formats::write_compact_ascii_json;
using nlohmann::ordered_json;

// The doubled inner braces make an object of one key and value, and array() wraps it:
// named("Live") is [{"name": "Live"}].
ordered_json named(const std::string& text) { return ordered_json::array({ordered_json{{"name", text}}}); }

TEST(JsonWriter, SettingsExampleIsByteExact) {
    ordered_json settings = ordered_json::object();
    settings["version"] = named("Live");
    settings["build"] = named("XtoY");
    settings["saveto"] = named("d:/temp");
    settings["lang"] = named("main");
    EXPECT_EQ(write_compact_ascii_json(settings),
              R"({"version": [{"name": "Live"}], "build": [{"name": "XtoY"}], "saveto": [{"name": "d:/temp"}], )"
              R"("lang": [{"name": "main"}]})");
}

TEST(JsonWriter, StructuresAndScalars) {
    // Arrays are built with array() because nlohmann reads a brace list made up of pairs that
    // start with a string as an object.
    const struct {
        ordered_json value;
        std::string text;
    } cases[] = {
        {ordered_json::object(), "{}"},
        {ordered_json::array(), "[]"},
        {ordered_json{{"a", ordered_json::array()}, {"b", ordered_json::object()}}, R"({"a": [], "b": {}})"},
        {ordered_json::array({1, -2, true, false, nullptr, "x"}), R"([1, -2, true, false, null, "x"])"},
        {ordered_json::array({ordered_json::array({1, 2}), ordered_json::array({3})}), "[[1, 2], [3]]"},
        {ordered_json{{"z", 1}, {"a", 2}}, R"({"z": 1, "a": 2})"},  // insertion order, not sorted
        {ordered_json(""), R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(write_compact_ascii_json(c.value), c.text) << c.text;
}

// The UTF-8 bytes put in, and the text expected between the quotes, without the quotes themselves.
struct Escape {
    std::string raw;
    std::string written;
};

// Characters beyond U+FFFF take a surrogate pair. For U+1F600, subtracting 0x10000 leaves 0xF600;
// its upper ten bits, 0x3D, give d83d and its lower ten, 0x200, give de00.
std::vector<Escape> escape_table() {
    std::vector<Escape> table = {
        {"\"", R"(\")"},
        {"\\", R"(\\)"},
        {"/", "/"},  // needs no escape
        {"\b", R"(\b)"},
        {"\f", R"(\f)"},
        {"\n", R"(\n)"},
        {"\r", R"(\r)"},
        {"\t", R"(\t)"},
        {"\x7f", R"(\u007f)"},              // DEL: escaped so the file stays printable
        {"\xc2\x80", R"(\u0080)"},          // first two-byte character
        {"\xc3\xa9", R"(\u00e9)"},          // e acute
        {"\xc3\x9c", R"(\u00dc)"},          // U umlaut
        {"\xe2\x82\xac", R"(\u20ac)"},      // euro sign
        {"\xe6\x97\xa5", R"(\u65e5)"},      // CJK
        {"\xef\xbb\xbf", R"(\ufeff)"},      // BOM inside a text
        {"\xef\xbf\xbf", R"(\uffff)"},      // last of the Basic Multilingual Plane
        {"\xf0\x90\x80\x80", R"(\ud800\udc00)"},  // U+10000
        {"\xf0\x9f\x98\x80", R"(\ud83d\ude00)"},  // U+1F600
        {"\xf4\x8f\xbf\xbf", R"(\udbff\udfff)"},  // U+10FFFF
        {"C:\\Temp\\\"x\"", R"(C:\\Temp\\\"x\")"},
    };
    const char* short_forms[32] = {};
    short_forms['\b'] = "\\b", short_forms['\f'] = "\\f", short_forms['\n'] = "\\n";
    short_forms['\r'] = "\\r", short_forms['\t'] = "\\t";
    for (int c = 0; c < 0x20; ++c) {
        // Six characters and the terminator need seven bytes.
        char u[8];
        std::snprintf(u, sizeof u, "\\u%04x", c);
        // The count-and-character constructor keeps the zero byte as a string of length one, where
        // a C string would come out empty.
        table.push_back({std::string(1, static_cast<char>(c)), short_forms[c] ? short_forms[c] : u});
    }
    return table;
}

TEST(JsonWriter, EscapesAndReadsBackUnchanged) {
    for (const auto& e : escape_table()) {
        const std::string text = write_compact_ascii_json(ordered_json(e.raw));
        EXPECT_EQ(text, "\"" + e.written + "\"") << "raw bytes of length " << e.raw.size();
        // A byte above 0x7f fails whether char is signed or not: it is negative in the first case
        // and too large in the second.
        for (const char c : text) EXPECT_TRUE(c >= 0x20 && c < 0x7f) << text;
        EXPECT_EQ(ordered_json::parse(text).get<std::string>(), e.raw) << text;
    }
}

TEST(JsonWriter, KeysAreEscapedLikeValues) {
    EXPECT_EQ(write_compact_ascii_json(ordered_json{{"k\xc3\xa9\"", "v"}}), R"({"k\u00e9\"": "v"})");
}

TEST(JsonWriter, InvalidUtf8IsAClearError) {
    const std::string bad[] = {
        "\x80",                  // lone continuation byte
        "ab\xc3",                // truncated at the end
        "\xc3(",                 // continuation missing
        "\xc0\xaf",              // overlong "/"
        "\xe0\x80\xaf",          // overlong, three bytes
        "\xed\xa0\x80",          // UTF-16 surrogate
        "\xf4\x90\x80\x80",      // beyond U+10FFFF
        "\xff",
        "\xf0\x9f\x98",          // truncated four-byte sequence
    };
    // Each text is tried as a value and then as a key, so neither path can skip the check.
    for (const auto& text : bad) {
        EXPECT_THROW(write_compact_ascii_json(ordered_json::array({text})), std::runtime_error);
        EXPECT_THROW(write_compact_ascii_json(ordered_json{{text, 1}}), std::runtime_error);
    }
    try {
        write_compact_ascii_json(ordered_json("d:/ok\xff"));
        // Reached only when nothing was thrown.
        FAIL();
    } catch (const std::runtime_error& error) {
        // Only this phrase is pinned; the rest of the message is free to change.
        EXPECT_NE(std::string(error.what()).find("not valid UTF-8"), std::string::npos) << error.what();
    }
}

}  // namespace
