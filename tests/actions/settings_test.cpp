/*
 * Checks how the user's selection is written to settings.json and read back, how devmode.json is
 * read, and in which order the window start loads its data files. Most tests put a text into the
 * fixture's temporary folder, call the reader or writer on it, and compare the result, the error
 * message or the bytes left on disk. Tables of cases share one folder, each case overwriting the
 * file of the one before. Two rules run through all of it: a file that cannot be used gives a
 * readable runtime_error, and a failed save leaves what was there before.
 */
#include "actions/data_files.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/settings_fixture.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::actions;
using kelvo::testing::SettingsTest;
using kelvo::testing::example_line;

// Puts each argument into the object as raw JSON, with no quoting or checking, so a test can pass
// a list, a wrong kind of value or a broken entry for one member while the defaults keep the
// others valid.
std::string settings_with(const std::string& version, const std::string& build = R"([{"name": "XtoY"}])",
                          const std::string& saveto = R"([{"name": "f"}])",
                          const std::string& lang = R"([{"name": "main"}])") {
    return R"({"version": )" + version + R"(, "build": )" + build + R"(, "saveto": )" + saveto +
           R"(, "lang": )" + lang + "}";
}

// Spaces, member order and the missing newline at the end all count, because the text is compared
// as a whole.
TEST_F(SettingsTest, WrittenFormIsByteExact) {
    save_selection("Live", "XtoY", "main", "d:/temp", folder);
    EXPECT_EQ(read("settings.json"), example_line);
    EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json"}));  // no temporary file left behind
}

TEST_F(SettingsTest, SaveReplacesTheWholeFile) {
    // The old content is longer than the new and is no JSON. Leftover x's would show a write
    // without truncation, and the save succeeding shows that the old text need not be readable.
    write("settings.json", std::string(5000, 'x'));
    save_selection("movies", "0toY", "main", "", folder);  // movies with main still writes "main"
    EXPECT_EQ(read("settings.json"), R"({"version": [{"name": "movies"}], "build": [{"name": "0toY"}], )"
                                     R"("saveto": [{"name": ""}], "lang": [{"name": "main"}]})");
    // Reading back an empty folder gives an empty text: the writer still puts in one entry for it,
    // so the "saveto" member is there as the reader demands.
    const SavedSelection selection = read_settings(folder);
    EXPECT_EQ(selection.channel, "movies");
    EXPECT_EQ(selection.patch_variant, "0toY");
    EXPECT_EQ(selection.file_type, "main");
    EXPECT_EQ(selection.folder, "");
}

// Without a known file type the whole "lang" member is left out, not written empty. Such a file
// does not read back: read_settings reports a missing "lang" as an error.
TEST_F(SettingsTest, LangIsLeftOutForAnUnknownFileType) {
    save_selection("PTS", "XtoY", "", "x", folder);
    EXPECT_EQ(read("settings.json"),
              R"({"version": [{"name": "PTS"}], "build": [{"name": "XtoY"}], "saveto": [{"name": "x"}]})");
}

// A save for one of these channels does nothing and raises no error. The lower-case "live" and
// "pts" are among them because channel names are matched by exact case.
TEST_F(SettingsTest, OtherChannelsLeaveTheFileAsItWas) {
    for (const char* channel : {"liveqatest", "betatest", "cstraining", "liveeptest", "live", "pts", ""}) {
        save_selection(channel, "XtoY", "main", "x", folder);
        EXPECT_TRUE(entries().empty()) << channel;  // not even created
    }
    // The second half starts from an existing file: a betatest save must neither change it nor
    // replace its folder, so the PTS selection is what the next start reads.
    save_selection("PTS", "0toY", "de_de", "d:/saved", folder);
    const std::string before = read("settings.json");
    save_selection("betatest", "XtoY", "client", "d:/other", folder);
    EXPECT_EQ(read("settings.json"), before);
    EXPECT_EQ(read_settings(folder).folder, "d:/saved");
}

TEST_F(SettingsTest, FolderTextsRoundTrip) {
    // The writer escapes everything outside printable ASCII. A character above U+FFFF becomes two
    // escapes: U+1F600 less 0x10000 is 0xF600, whose upper ten bits give d83d and lower ten de00.
    // The literal with the umlauts is split after \x9c because the b and e that follow would
    // otherwise be read as more hex digits.
    const struct {
        std::string folder;
        std::string written;  // the saveto value as it stands in the file
    } cases[] = {
        {"", ""},
        {"d:/temp/", "d:/temp/"},
        {"C:\\Users\\me\\Patches", R"(C:\\Users\\me\\Patches)"},
        {"a \"quoted\" name", R"(a \"quoted\" name)"},
        {"D:/Spiele/\xc3\x9c" "berf\xc3\xa4lle", R"(D:/Spiele/\u00dcberf\u00e4lle)"},
        {"/home/\xe5\xb1\xb1\xe7\x94\xb0", R"(/home/\u5c71\u7530)"},
        {"/x/\xf0\x9f\x98\x80", R"(/x/\ud83d\ude00)"},
        {"tab\there\nnew", R"(tab\there\nnew)"},
        {"del\x7f", R"(del\u007f)"},
        {"  blanks kept  ", "  blanks kept  "},
    };
    for (const auto& c : cases) {
        save_selection("Live", "XtoY", "fr_fr", c.folder, folder);
        const std::string text = read("settings.json");
        // Looks for the escaped form in the file itself; the round trip alone would also pass if
        // the text were stored unescaped.
        EXPECT_NE(text.find(R"("saveto": [{"name": ")" + c.written + R"("}])"), std::string::npos) << text;
        // Holds where char is signed too: a byte from 0x80 up is then negative and fails the first
        // half, and where char is unsigned it fails the second.
        for (const char ch : text) EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << text;
        const SavedSelection selection = read_settings(folder);
        EXPECT_EQ(selection.folder, c.folder) << text;
        EXPECT_EQ(selection.channel, "Live");
        EXPECT_EQ(selection.file_type, "fr_fr");
    }
}

// The byte C3 opens a two-byte character, but "(" cannot be its second byte. The refusal has to
// come before the old file is touched, so the earlier text stays byte for byte.
TEST_F(SettingsTest, InvalidUtf8FolderIsRefusedAndOldFileKept) {
    save_selection("Live", "XtoY", "main", "d:/temp", folder);
    EXPECT_THROW(save_selection("Live", "XtoY", "main", "d:/\xc3(", folder), std::runtime_error);
    EXPECT_EQ(read("settings.json"), example_line);
}

// For "version", "build" and "lang" the last entry with a known value wins, and unknown ones are
// passed over: Live then PTS gives PTS, while PTS then betatest stays PTS. "saveto" works
// differently: all its entries are joined, last first, so a, b, c gives "cba" and an empty list
// gives an empty folder. A byte order mark and blank space around the object are accepted.
TEST_F(SettingsTest, ReadingTakesTheLastKnownEntry) {
    const struct {
        std::string content;
        SavedSelection expected;
    } cases[] = {
        {example_line, {"Live", "XtoY", "main", "d:/temp"}},
        {settings_with(R"([{"name": "Live"}, {"name": "PTS"}])"), {"PTS", "XtoY", "main", "f"}},
        {settings_with(R"([{"name": "PTS"}, {"name": "betatest"}])"), {"PTS", "XtoY", "main", "f"}},
        {settings_with(R"([{"name": "movies"}, {"name": 7}, {"name": "LIVE"}])"), {"movies", "XtoY", "main", "f"}},
        {settings_with(R"([{"name": "Live"}])", R"([{"name": "0toY"}, {"name": "YtoX"}])",
                       R"([{"name": "a"}, {"name": "b"}, {"name": "c"}])",
                       R"([{"name": "client"}, {"name": "de_de"}, {"name": "DE_DE"}])"),
         {"Live", "0toY", "de_de", "cba"}},
        {settings_with(R"([{"name": "Live"}])", R"([{"name": "XtoY"}])", "[]", R"([{"name": "en_us"}])"),
         {"Live", "XtoY", "en_us", ""}},
        // Extra members and extra keys in entries do no harm.
        {R"({"lang": [{"name": "fr_fr", "x": 1}], "saveto": [{"name": "z"}], "build": [{"name": "0toY"}], )"
         R"("version": [{"name": "PTS"}], "other": true})",
         {"PTS", "0toY", "fr_fr", "z"}},
        // Raw UTF-8 and escapes are both read.
        {settings_with(R"([{"name": "Live"}])", R"([{"name": "XtoY"}])", "[{\"name\": \"\xc3\xa9\\u00e9\"}]"),
         {"Live", "XtoY", "main", "\xc3\xa9\xc3\xa9"}},
        {"\xef\xbb\xbf" + example_line, {"Live", "XtoY", "main", "d:/temp"}},
        {" \n" + example_line + "\n\n", {"Live", "XtoY", "main", "d:/temp"}},
    };
    for (const auto& c : cases) {
        write("settings.json", c.content);
        const SavedSelection s = read_settings(folder);
        EXPECT_EQ(s.channel, c.expected.channel) << c.content;
        EXPECT_EQ(s.patch_variant, c.expected.patch_variant) << c.content;
        EXPECT_EQ(s.file_type, c.expected.file_type) << c.content;
        EXPECT_EQ(s.folder, c.expected.folder) << c.content;
    }
}

// Each content breaks one rule, and the message must name the file, its folder and that problem.
// An object without "name" is reported in the same words as an entry that is no object. A number
// as "name" is an error in "saveto", where each entry goes into the result, but is merely passed
// over in "version".
TEST_F(SettingsTest, SettingsStartUpFailures) {
    const std::string ok = R"([{"name": "Live"}])";
    const struct {
        std::string content;
        const char* problem;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"version\": [", "not valid JSON"},
        {example_line + ",", "not valid JSON"},
        {"{'version': []}", "not valid JSON"},
        {"[1, 2]", "holds no JSON object"},
        {"\"text\"", "holds no JSON object"},
        {R"({"build": [{"name": "XtoY"}], "saveto": [], "lang": [{"name": "main"}]})",
         "member \"version\" is missing"},
        {R"({"version": [{"name": "Live"}], "saveto": [], "lang": [{"name": "main"}]})",
         "member \"build\" is missing"},
        {R"({"version": [{"name": "Live"}], "build": [{"name": "XtoY"}], "lang": [{"name": "main"}]})",
         "member \"saveto\" is missing"},
        {R"({"version": [{"name": "Live"}], "build": [{"name": "XtoY"}], "saveto": []})",
         "member \"lang\" is missing"},
        {settings_with(R"({"name": "Live"})"), "member \"version\" is not a list"},
        {settings_with(R"("Live")"), "member \"version\" is not a list"},
        {settings_with(ok, "null"), "member \"build\" is not a list"},
        {settings_with(ok, R"([{"name": "XtoY"}])", R"([{"name": "f"}])", R"({"name": "main"})"),
         "member \"lang\" is not a list"},
        {settings_with(R"([{"name": "Live"}, "PTS"])"), "\"version\" holds an entry that is not an object"},
        {settings_with(R"([{"nam": "Live"}])"), "\"version\" holds an entry that is not an object"},
        {settings_with(ok, R"([[]])"), "\"build\" holds an entry that is not an object"},
        {settings_with(R"([{"name": "live"}])"), "\"version\" holds no entry with a known value"},
        {settings_with(R"([])"), "\"version\" holds no entry with a known value"},
        {settings_with(ok, R"([{"name": "xtoy"}])"), "\"build\" holds no entry with a known value"},
        {settings_with(ok, R"([{"name": "XtoY"}])", R"([{"name": "f"}])", R"([{"name": "Main"}])"),
         "\"lang\" holds no entry with a known value"},
        {settings_with(ok, R"([{"name": "XtoY"}])", R"("d:/temp")"), "member \"saveto\" is not a list"},
        {settings_with(ok, R"([{"name": "XtoY"}])", R"([{"name": 5}])"), "\"name\" is not a text"},
        {settings_with(ok, R"([{"name": "XtoY"}])", R"([{"path": "x"}])"), "\"saveto\" holds an entry"},
        {"{\"version\": [{\"name\": \"\xff\"}]}", "not valid JSON"},
    };
    // The message gives the folder as an absolute, normalized path, so a relative one such as "."
    // still tells the user where the file lies.
    const std::string folder_text = fs::absolute(folder).lexically_normal().string();
    for (const auto& c : cases) {
        write("settings.json", c.content);
        const std::string message = failure_of([&] { read_settings(folder); });
        EXPECT_NE(message.find("\"settings.json\" in the folder \"" + folder_text + "\""), std::string::npos)
            << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << c.content << "\n" << message;
        // The message has to fit an error report of one line, so not even the JSON parser's own
        // text may bring a line break into it.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

// A missing file and one that is there but cannot be read are told apart. A folder under the
// file's name gives the second case without depending on permissions, so it also works for root.
TEST_F(SettingsTest, MissingOrUnreadableFiles) {
    EXPECT_NE(failure_of([&] { read_settings(folder); }).find("\"settings.json\" in the folder"), std::string::npos);
    EXPECT_NE(failure_of([&] { read_settings(folder); }).find("the file is missing"), std::string::npos);
    EXPECT_NE(failure_of([&] { read_devmode(folder); }).find("\"devmode.json\""), std::string::npos);
    EXPECT_NE(failure_of([&] { read_devmode(folder); }).find("the file is missing"), std::string::npos);
    fs::create_directory(folder / "settings.json");
    fs::create_directory(folder / "devmode.json");
    EXPECT_NE(failure_of([&] { read_settings(folder); }).find("cannot be read"), std::string::npos);
    EXPECT_NE(failure_of([&] { read_devmode(folder); }).find("cannot be read"), std::string::npos);
}

// Many entries are joined in linear time: 400 000 took 15 s when each went
// in front of the text so far. (Bounded by the test's time limit, not timed.)
TEST_F(SettingsTest, ManySaveFolderEntriesAreJoinedLastFirst) {
    constexpr int count = 400000;
    std::string saveto = "[";
    std::string expected;
    // Each entry takes 12 characters and a comma, so the list comes to about 5.2 million
    // characters, below the 16 MiB at which a data file is refused.
    for (int i = 0; i < count; ++i) saveto += (i > 0 ? ",{\"name\":\"" : "{\"name\":\"") + std::to_string(i % 10) + "\"}";
    // Built from the last entry to the first by appending, so the expected text begins 9876543210
    // and itself takes linear time.
    for (int i = count - 1; i >= 0; --i) expected += std::to_string(i % 10);
    write("settings.json", settings_with(R"([{"name": "Live"}])", R"([{"name": "XtoY"}])", saveto + "]"));
    EXPECT_EQ(read_settings(folder).folder, expected);
}

// Only the last entry counts, and only the exact text "true" turns the mode on. Unlike the
// settings lists, an unknown last entry is not passed over: "true" followed by "yes" is off. The
// JSON value true is no text and is off as well, without an error.
TEST_F(SettingsTest, DevmodeLastEntryDecides) {
    const struct {
        const char* content;
        bool on;
    } cases[] = {
        {R"({"devmode": [{"name": "true"}]})", true},
        {R"({"devmode": [{"name": "false"}, {"name": "true"}]})", true},
        {R"({"devmode": [{"name": "true"}, {"name": "false"}]})", false},
        {R"({"devmode": [{"name": "true"}, {"name": "yes"}]})", false},
        {R"({"devmode": [{"name": true}]})", false},
        {R"({"devmode": [{"name": "True"}]})", false},
        {R"({"devmode": [{"name": "true "}]})", false},
        {R"({"devmode": [{"name": "false"}]})", false},
        {R"({"devmode": [{"name": "true", "x": 0}], "other": 1})", true},
    };
    for (const auto& c : cases) {
        write("devmode.json", c.content);
        EXPECT_EQ(read_devmode(folder), c.on) << c.content;
    }
}

// The shape of the file is checked more strictly than its values: an unknown "name" just means
// off, but an empty list, an entry that is no object or one without "name" is an error. The
// member's name must match in case.
TEST_F(SettingsTest, DevmodeStartUpFailures) {
    const struct {
        const char* content;
        const char* problem;
    } cases[] = {
        {"", "not valid JSON"},
        {"{\"devmode\": [{\"name\": \"true\"}]", "not valid JSON"},
        {"[]", "holds no JSON object"},
        {"{}", "member \"devmode\" is missing"},
        {R"({"DevMode": [{"name": "true"}]})", "member \"devmode\" is missing"},
        {R"({"devmode": "true"})", "member \"devmode\" is not a list"},
        {R"({"devmode": {"name": "true"}})", "member \"devmode\" is not a list"},
        {R"({"devmode": []})", "member \"devmode\" is an empty list"},
        {R"({"devmode": [{"name": "true"}, true]})", "holds an entry that is not an object"},
        {R"({"devmode": [{}]})", "holds an entry that is not an object"},
    };
    for (const auto& c : cases) {
        write("devmode.json", c.content);
        // failure_of adds a test failure of its own if the read succeeds, so a content wrongly
        // accepted cannot slip through.
        const std::string message = failure_of([&] { read_devmode(folder); });
        EXPECT_NE(message.find("\"devmode.json\" in the folder"), std::string::npos) << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << c.content << "\n" << message;
    }
}

// Saving does not create the folder it is given. The message names both the file and the folder,
// so the user can tell which path was wrong.
TEST_F(SettingsTest, WriteFailureInAMissingFolderIsAnError) {
    try {
        save_selection("Live", "XtoY", "main", "d:/temp", folder / "absent");
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("\"settings.json\""), std::string::npos) << message;
        EXPECT_NE(message.find("absent"), std::string::npos) << message;
    }
}

TEST_F(SettingsTest, FailedReplaceKeepsTheOldEntryAndLeavesNoTemporaryFile) {
    // A folder in place of the file cannot be replaced by a rename.
    fs::create_directory(folder / "settings.json");
    // With a file inside, the folder cannot be removed as an empty one either, so any attempt to
    // clear the way for the rename fails too.
    write("settings.json/keep", "x");
    EXPECT_THROW(save_selection("Live", "XtoY", "main", "d:/temp", folder), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(folder / "settings.json"));
    // Lists the top level only, where a temporary file left beside the target would show up as a
    // second name.
    EXPECT_EQ(entries(), (std::vector<std::string>{"settings.json"}));
}

// On POSIX systems a rename needs write permission for the folder, not for the file it replaces,
// so a save by rename alone would succeed here. The file's own permission has to be respected
// before that step.
TEST_F(SettingsTest, AReadOnlyFileIsNotReplaced) {
    // The permission bits do not hold root back, so the save would not fail and the test would
    // prove nothing.
    if (kelvo::testing::runs_as_root()) GTEST_SKIP() << "root may write any file";
    save_selection("Live", "XtoY", "main", "a", folder);
    const std::string before = read("settings.json");
    fs::permissions(folder / "settings.json", fs::perms::owner_read);
    EXPECT_THROW(save_selection("PTS", "XtoY", "main", "b", folder), std::runtime_error);
    EXPECT_EQ(read("settings.json"), before);
}

// The shipped files must pass the same strict readers as the user's own, or a fresh installation
// could not open its window.
TEST_F(SettingsTest, ShippedDefaultsRead) {
    const fs::path data = kelvo::testing::shipped_data_folder();
    const SavedSelection selection = read_settings(data);
    EXPECT_EQ(selection.channel, "Live");
    EXPECT_EQ(selection.patch_variant, "XtoY");
    EXPECT_EQ(selection.file_type, "main");
    EXPECT_EQ(selection.folder, "downloads");
    EXPECT_FALSE(read_devmode(data));
    // The default is in the program's own written form.
    std::ifstream in(data / "settings.json", std::ios::binary);
    const std::string shipped{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // Saved into the temporary folder, so the shipped file is only read. Equal bytes mean that
    // saving the default selection again changes nothing in it.
    save_selection("Live", "XtoY", "main", "downloads", folder);
    EXPECT_EQ(read("settings.json"), shipped);
}

// The window start's data files: catalogue first, then the settings file,
// then the developer-mode file; each failure is a readable error. (With all
// three in place the window opens: the start tests run that through the
// program.)
TEST_F(SettingsTest, StartSequenceOrderAndErrors) {
    // Changes the working directory of the whole process for this test. The previous path is taken
    // by the member initializer, before the constructor's body moves away from it. The destructor
    // goes back when the test body ends, also after an exception, and so before the fixture
    // removes the folder.
    struct InFolder {
        fs::path previous = fs::current_path();
        explicit InFolder(const fs::path& folder) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(previous); }
    } in_folder(folder);
    // Returns the message of the first failure. "no error" contains none of the file names looked
    // for, so a start that wrongly succeeds fails the expectation below.
    const auto start_error = [] {
        try {
            load_window_data(".");
        } catch (const std::runtime_error& error) {
            return std::string(error.what());
        }
        return std::string("no error");
    };
    // Both files are broken from the beginning, yet the first message must name the missing
    // catalogue. Each later step mends just the file last complained of, so the next message shows
    // which one is read after it.
    write("settings.json", "broken");
    write("devmode.json", "broken");
    EXPECT_NE(start_error().find("\"patches.xml\""), std::string::npos);
    // An empty catalogue is enough to get past the first step.
    write("patches.xml", "<patches/>");
    EXPECT_NE(start_error().find("\"settings.json\""), std::string::npos);
    write("settings.json", example_line);
    EXPECT_NE(start_error().find("\"devmode.json\""), std::string::npos);
}

}  // namespace
