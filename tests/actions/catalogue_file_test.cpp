/*
 * Writes catalogue documents as patches.xml into a temporary folder, loads them with
 * load_catalogue and checks the records, their order and what find_by_version_number and
 * version_id_for return for them. Documents that should load go through load; those that should
 * fail go through failure_of, which hands back the exception's text to be searched. The patch
 * helper builds the repeated elements, with values derived from its arguments so that the expected
 * IDs can be worked out in the test. Only the last test reads the shipped data folder instead of a
 * folder of its own.
 */
#include "actions/data_files.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo::addressing;
using kelvo::actions::load_catalogue;

// GoogleTest makes a new fixture object for each test, so a file written by one test is never seen
// by another.
class CatalogueTest : public ::testing::Test {
protected:
    // Replaces the file's whole content. Binary mode keeps the bytes as given, and the unnamed
    // stream is closed at the end of the statement, so the content is on disk before a load
    // begins.
    void write(const std::string& content) {
        std::ofstream(folder / "patches.xml", std::ios::binary) << content;
    }
    Catalogue load(const std::string& content) {
        write(content);
        return load_catalogue(folder);
    }
    // The message of the failure of loading content (or of no file when content is null).
    std::string failure_of(const char* content) {
        // Null skips the write, so a test can set the folder up itself beforehand: no file, an
        // oversized one, a symlink or a directory.
        if (content) write(content);
        try {
            // Only std::runtime_error counts as the expected failure. An exception of an unrelated
            // type leaves this method and GoogleTest reports it as the test's failure.
            load_catalogue(folder);
        } catch (const std::runtime_error& error) {
            return error.what();
        }
        // The fatal assertions of GoogleTest need a function returning void, so this records a
        // failure and lets the caller go on with an empty message.
        ADD_FAILURE() << "loaded without complaint";
        return {};
    }

    // Must stay declared before folder, which is initialised from it; members are initialised in
    // the order of declaration.
    kelvo::testing::TempDir temp{"kelvo-catalogue"};

    // A copy of the path that a test may redirect, as the missing-folder test does, without
    // touching temp.
    fs::path folder = temp.path();
};

// Gives a start tag without its end: the caller appends "/>" for an empty element or ">" to nest
// content, and extra adds attributes. Each ID column gets its own prefix, so main "10" gives
// client "c10", en_us "e10", de_de "g10" and fr_fr "f10", and a mix-up of two columns shows in the
// value.
std::string patch(const std::string& version, const std::string& main, const std::string& extra = "") {
    return "<patch version=\"" + version + "\" date=\"d" + version + "\" assets_kelvo_main=\"" + main +
           "\" retailclient_kelvo=\"c" + main + "\" assets_kelvo_en_us=\"e" + main + "\" assets_kelvo_de_de=\"g" +
           main + "\" assets_kelvo_fr_fr=\"f" + main + "\"" + extra;
}

const char* example = R"(<?xml version="1.0"?>
<catalogue>
  <patch version="1.0.0" date="1 March" assets_kelvo_main="120" retailclient_kelvo="300"
         assets_kelvo_en_us="88" assets_kelvo_de_de="87" assets_kelvo_fr_fr="86"/>
  <patch version="1.0.1" date="15 March" assets_kelvo_main="121" retailclient_kelvo="302"
         assets_kelvo_en_us="89" assets_kelvo_de_de="88" assets_kelvo_fr_fr="87"/>
</catalogue>)";

TEST_F(CatalogueTest, ExampleLookups) {
    const Catalogue catalogue = load(example);
    ASSERT_EQ(catalogue.size(), 2u);
    // Some IDs occur in both records under different file types: "88" is en_us of 1.0.0 but de_de
    // of 1.0.1, so both the record and the column have to be right.
    const struct {
        const char* version;
        const char* file_type;
        const char* id;
    } cases[] = {
        {"1.0.1", "client", "302"}, {"1.0.1", "main", "121"}, {"1.0.1", "en_us", "89"},
        {"1.0.1", "de_de", "88"},   {"1.0.1", "fr_fr", "87"}, {"1.0.0", "main", "120"},
        {"1.0.0", "client", "300"}, {"1.0.0", "fr_fr", "86"},
    };
    for (const auto& c : cases) {
        const CatalogueRecord* record = find_by_version_number(catalogue, c.version);
        // Fatal, because the next line dereferences the pointer.
        ASSERT_NE(record, nullptr) << c.version;
        EXPECT_EQ(version_id_for(*record, c.file_type), c.id) << c.version << " " << c.file_type;
    }
    EXPECT_EQ(find_by_version_number(catalogue, "1.0.0")->date, "1 March");
    EXPECT_EQ(find_by_version_number(catalogue, "1.0.1")->date, "15 March");
    // File types are matched with their case, and an unknown one throws instead of giving an empty
    // ID.
    EXPECT_THROW(version_id_for(catalogue[0], "Main"), std::invalid_argument);
}

// A long attribute is read in one pass: a 100 MB one took 80 s in chunks,
// each chunk scanning the attribute again. (Bounded by the test's time
// limit, not timed.)
TEST_F(CatalogueTest, AnAttributeNearTheSizeLimitIsReadWhole) {
    // 15 MiB leaves room for the rest of the document below the 16 MiB limit that the next test
    // crosses.
    const std::string date(15 * 1024 * 1024, 'd');
    const Catalogue catalogue = load("<c>" + patch("1.0.0", "120") + " extra=\"" + date + "\"/></c>");
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].version_ids[0], "120");
}

TEST_F(CatalogueTest, AFileLargerThanTheLimitIsRefusedUnread) {
    write("");
    // Grows the empty file to 16777217 bytes, one more than 16 MiB, without the test having to
    // build that content in memory.
    fs::resize_file(folder / "patches.xml", 16 * 1024 * 1024 + 1);
    const std::string message = failure_of(nullptr);
    EXPECT_NE(message.find("\"patches.xml\""), std::string::npos) << message;
    EXPECT_NE(message.find("it is larger than 16 MiB"), std::string::npos) << message;
    fs::remove(folder / "patches.xml");
    // The device never reaches an end of file, so it has to be refused by its kind and not by
    // counting what was read.
    fs::create_symlink("/dev/zero", folder / "patches.xml");
    EXPECT_NE(failure_of(nullptr).find("it is not a regular file"), std::string::npos);
}

TEST_F(CatalogueTest, LookupIsExact) {
    const Catalogue catalogue = load(example);
    // Near misses of "1.0.1": outer blanks, a line break, a padded number, prefixes, commas and a
    // longer version. A lookup that trimmed, compared numerically or matched prefixes would find a
    // record for one of them.
    for (const char* text : {"1.0.1 ", " 1.0.1", "1.00.1", "1.0", "1", "", "1.0.1\n", "1,0,1", "1.0.10"})
        EXPECT_EQ(find_by_version_number(catalogue, text), nullptr) << "[" << text << "]";
    const Catalogue cased = load("<r>" + patch("1.0.0-RC", "5") + "/></r>");
    EXPECT_EQ(find_by_version_number(cased, "1.0.0-rc"), nullptr);
    EXPECT_NE(find_by_version_number(cased, "1.0.0-RC"), nullptr);
}

TEST_F(CatalogueTest, ADocumentNamingAnExternalDtdLoadsWithoutReadingIt) {
    // The folder holds no patches.dtd, so a loader that tried to open it would have nothing to
    // read.
    const Catalogue catalogue = load(
        "<?xml version=\"1.0\"?>\n<!DOCTYPE patches SYSTEM \"patches.dtd\">\n<patches><patch version=\"1.0\" "
        "date=\"d\" assets_kelvo_main=\"1\" retailclient_kelvo=\"2\" assets_kelvo_en_us=\"3\" "
        "assets_kelvo_de_de=\"4\" assets_kelvo_fr_fr=\"5\"/></patches>");
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(version_id_for(catalogue[0], "client"), "2");
}

TEST_F(CatalogueTest, NoPatchElementGivesEmptyCatalogue) {
    // A well-formed document without records is no failure: the catalogue is empty and a lookup in
    // it gives null.
    for (const char* document : {"<patches/>", "<r><patches><other version=\"1.0\"/></patches></r>",
                                 "<?xml version=\"1.0\"?>\n<!-- none yet -->\n<r>text</r>\n"}) {
        const Catalogue catalogue = load(document);
        EXPECT_TRUE(catalogue.empty()) << document;
        EXPECT_EQ(find_by_version_number(catalogue, "1.0"), nullptr);
    }
}

TEST_F(CatalogueTest, NestedAndRootPatchElementsInDocumentOrder) {
    // The root is a record, an element comes before its descendants, and a
    // record's child patch is a record of its own.
    const Catalogue catalogue = load(patch("r", "1") + ">" + "<group>" + patch("a", "2") + ">" +
                                     patch("a.child", "3") + "/></patch></group>" + "<x><y><z>" +
                                     patch("deep", "4") + "/></z></y></x>" + patch("last", "5") + "/></patch>");
    std::vector<std::string> versions;
    for (const auto& record : catalogue) versions.push_back(record.version);
    // Document order is the order of the start tags: "a" comes before its child "a.child", and
    // "deep" before "last", although their depths differ.
    EXPECT_EQ(versions, (std::vector<std::string>{"r", "a", "a.child", "deep", "last"}));
    EXPECT_EQ(version_id_for(catalogue[3], "main"), "4");
    EXPECT_EQ(version_id_for(catalogue[3], "client"), "c4");
}

TEST_F(CatalogueTest, FirstRecordWithTheVersionWins) {
    const Catalogue catalogue = load("<r>" + patch("2.0", "10") + "/>" + patch("2.1", "11") + "/>" +
                                     patch("2.0", "12") + "/></r>");
    ASSERT_EQ(catalogue.size(), 3u);  // duplicates are kept
    // Of the two records for "2.0", with main IDs 10 and 12, the lookup gives the one recorded
    // first.
    EXPECT_EQ(version_id_for(*find_by_version_number(catalogue, "2.0"), "main"), "10");
}

TEST_F(CatalogueTest, ExtraAttributesTextAndChildrenAreIgnored) {
    const Catalogue catalogue =
        load("<r>" + patch("3.0", "40", " note=\"x\" assets_kelvo_it_it=\"9\"") +
             ">some text<changes><item date=\"other\"/></changes>more<![CDATA[<patch/>]]></patch></r>");
    // The "<patch/>" in the CDATA section is character data and not an element. Taken for one, it
    // would be a second record, or a failure for its missing attributes.
    ASSERT_EQ(catalogue.size(), 1u);
    const CatalogueRecord& r = catalogue[0];
    EXPECT_EQ(r.version, "3.0");
    EXPECT_EQ(r.date, "d3.0");
    EXPECT_EQ(version_id_for(r, "main"), "40");
    EXPECT_EQ(version_id_for(r, "client"), "c40");
    EXPECT_EQ(version_id_for(r, "en_us"), "e40");
    EXPECT_EQ(version_id_for(r, "de_de"), "g40");
    EXPECT_EQ(version_id_for(r, "fr_fr"), "f40");
}

TEST_F(CatalogueTest, ValuesAreResolvedButNotTrimmedOrChecked) {
    // The internal entity and the character references are replaced by the parser, while blanks,
    // empty values and IDs that are no numbers pass through as written.
    const Catalogue catalogue = load(
        "<!DOCTYPE r [<!ENTITY month \"M&#228;rz\">]>\n"
        "<r><patch version=\" 1.0 \" date=\"1 &month; &amp; &lt;more&gt; &#x1F600;\" assets_kelvo_main=\"abc\""
        " retailclient_kelvo=\"\" assets_kelvo_en_us=\"0089\" assets_kelvo_de_de=\"-1\" assets_kelvo_fr_fr=\"8 7\"/>"
        "</r>");
    ASSERT_EQ(catalogue.size(), 1u);
    EXPECT_EQ(catalogue[0].version, " 1.0 ");
    // The expected text is UTF-8: character 228 becomes the bytes C3 A4, and U+1F600 becomes F0 9F
    // 98 80.
    EXPECT_EQ(catalogue[0].date, "1 M\xc3\xa4rz & <more> \xf0\x9f\x98\x80");
    EXPECT_EQ(version_id_for(catalogue[0], "main"), "abc");  // no whole number: only an action that needs one fails
    EXPECT_EQ(version_id_for(catalogue[0], "client"), "");
    EXPECT_EQ(version_id_for(catalogue[0], "en_us"), "0089");
    EXPECT_EQ(version_id_for(catalogue[0], "fr_fr"), "8 7");
    // The stored version is " 1.0 " with its blanks, so the trimmed text does not match it.
    EXPECT_EQ(find_by_version_number(catalogue, "1.0"), nullptr);
}

TEST_F(CatalogueTest, LargeFileAcrossReadChunks) {
    // Far beyond one read chunk, so attributes straddle chunk boundaries.
    std::string document = "<patches>\n";
    for (int i = 0; i < 3000; ++i) document += patch("1." + std::to_string(i), std::to_string(1000 + i)) + "/>\n";
    document += "</patches>\n";
    // Guards the test's own premise: the document must exceed 262144 bytes, or it might not span
    // several chunks.
    ASSERT_GT(document.size(), 4u * 64 * 1024);
    const Catalogue catalogue = load(document);
    ASSERT_EQ(catalogue.size(), 3000u);
    for (int i = 0; i < 3000; ++i) {
        // Fatal, so that one shifted record stops the loop instead of giving thousands of reports.
        ASSERT_EQ(catalogue[i].version, "1." + std::to_string(i));
        ASSERT_EQ(version_id_for(catalogue[i], "fr_fr"), "f" + std::to_string(1000 + i));
    }
}

TEST_F(CatalogueTest, EveryMissingAttributeIsNamedWithItsLine) {
    const char* attributes[] = {"version",           "date",
                                "assets_kelvo_main", "retailclient_kelvo",
                                "assets_kelvo_en_us", "assets_kelvo_de_de",
                                "assets_kelvo_fr_fr"};
    for (const char* missing : attributes) {
        std::string element = "<patch";
        for (const char* a : attributes)
            if (std::string(a) != missing) element += std::string(" ") + a + "=\"1\"";
        const std::string document = "<r>\n" + patch("ok", "1") + "/>\n\n" + element + "/>\n</r>";
        const std::string message = failure_of(document.c_str());
        EXPECT_NE(message.find("\"patch\" element at line 4 lacks the attribute \"" + std::string(missing) + "\""),
                  std::string::npos)
            << message;
    }
}

TEST_F(CatalogueTest, StartUpFailuresNameFileFolderAndProblem) {
    // Builds nested entities: e0 stands for ten copies of a, e1 for ten of e0, and so on up to e9,
    // which would expand to 10^10 copies. The document itself stays small, so the size limit does
    // not catch it and the parser's own check has to.
    std::string bomb = "<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\">";
    std::string previous = "a";
    for (int level = 0; level < 10; ++level) {
        const std::string name = "e" + std::to_string(level);
        bomb += "<!ENTITY " + name + " \"";
        for (int k = 0; k < 10; ++k) bomb += "&" + previous + ";";
        bomb += "\">";
        // After the loop this names the outermost entity, e9, which the patch element then refers
        // to.
        previous = name;
    }
    bomb += "]><r><patch version=\"&" + previous + ";\"/></r>";

    const struct {
        const char* content;  // nullptr: no file at all
        const char* problem;
    } cases[] = {
        {nullptr, "the file is missing"},
        {"", "not well-formed XML at line 1, column 1: no element found"},
        {"<r>\n<other>\n</r>", "not well-formed XML at line 3, column 3: mismatched tag"},
        {"<r><patch version=\"1\" version=\"2\"/></r>", "duplicate attribute"},
        {"<r><patch version=\"&nope;\"/></r>", "undefined entity"},
        {"<r/><r/>", "junk after document element"},
        {"<r>\xff</r>", "not well-formed"},
        {"<r><patch version=\"a<b\"/></r>", "not well-formed"},
        {"text only", "syntax error"},
        {"<!DOCTYPE r [<!ENTITY e SYSTEM \"/etc/hostname\">]><r a=\"&e;\"/>", "external entity"},
        {bomb.c_str(), "amplification"},
    };
    // The message is expected to give the folder as an absolute, normalised path, so the test
    // builds the same form to compare with.
    const std::string folder_text = fs::absolute(folder).lexically_normal().string();
    for (const auto& c : cases) {
        // Clears the previous case's file. The null case needs this to find no file at all, and
        // removing a file that does not exist is no error.
        fs::remove(folder / "patches.xml");
        const std::string message = failure_of(c.content);
        EXPECT_NE(message.find("\"patches.xml\""), std::string::npos) << message;
        EXPECT_NE(message.find("\"" + folder_text + "\""), std::string::npos) << message;
        EXPECT_NE(message.find(c.problem), std::string::npos) << message;
        // The text has to fit on one line, even where the parser's complaint is part of it.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST_F(CatalogueTest, FolderInPlaceOfTheFileIsUnreadable) {
    // The name exists but is a directory, which has to be told apart from a missing file.
    fs::create_directory(folder / "patches.xml");
    const std::string message = failure_of(nullptr);
    EXPECT_NE(message.find("cannot be read"), std::string::npos) << message;
}

TEST_F(CatalogueTest, MissingFolderIsReportedAsMissingFile) {
    // Nothing creates this subfolder, and the failure has to read like that of a missing file in
    // an existing folder.
    folder /= "absent";
    const std::string message = failure_of(nullptr);
    EXPECT_NE(message.find("absent"), std::string::npos) << message;
    EXPECT_NE(message.find("missing"), std::string::npos) << message;
    folder = folder.parent_path();
}

TEST_F(CatalogueTest, ShippedSampleLoads) {
    // Calls load_catalogue directly, because the load helper would first overwrite patches.xml in
    // the folder it reads.
    const Catalogue catalogue = load_catalogue(kelvo::testing::shipped_data_folder());
    ASSERT_FALSE(catalogue.empty());
    bool maps_to_demo_archive = false;
    // One record with main ID 231 is enough, wherever it stands in the sample.
    for (const auto& record : catalogue) maps_to_demo_archive |= version_id_for(record, "main") == "231";
    EXPECT_TRUE(maps_to_demo_archive);
}

}  // namespace
