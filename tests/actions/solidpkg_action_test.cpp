// Download Solidpkg: the order of its checks, its start messages, which
// file it fetches, and Ctrl+C, which it reports itself.
#include <gtest/gtest.h>

#include <filesystem>

#include "action_harness.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

TEST_F(ActionTest, SolidpkgChecksTheVersionFieldThenTheFolderField) {
    const std::pair<std::string, std::string> fields[] = {{"", ""}, {"", "x"}, {"230", ""}};
    const std::string expected[] = {"<status:Please enter the version number,\nyou want to download!>",
                                    "<status:Please enter the version number,\nyou want to download!>",
                                    "<status:Please enter the location,\nwhere you want to save the files!>"};
    for (int i = 0; i < 3; ++i) {
        selection.version = fields[i].first;
        selection.folder = fields[i].second;
        press(&actions::dl_solid);
        EXPECT_EQ(transcript, expected[i]);
    }
    EXPECT_EQ(settings(), "<none>");
    EXPECT_TRUE(server.requests().empty());
}

struct SolidpkgCase {
    const char* name;
    actions::Selection selection;  // the folder is filled in by the test
    const char* url_path;
    const char* start;
};

const SolidpkgCase solidpkg_cases[] = {
    {"version_number_xtoy", {"Live", "XtoY", "main", "5.10.0", ""},
     "/patch/assets_kelvo_main/assets_kelvo_main_249to250.solidpkg",
     "Download of Solidpkg Live main version 249to250 started! (5.10.0)"},
    {"version_number_0toy", {"Live", "0toY", "main", "5.10.0", ""},
     "/patch/assets_kelvo_main/assets_kelvo_main_0to250.solidpkg",
     "Download of Solidpkg Live main version 0to250 started! (5.10.0)"},
    {"version_number_0toy_odd_id", {"Live", "0toY", "main", "5.11.0", ""},
     "/patch/assets_kelvo_main/assets_kelvo_main_0to2x60.solidpkg",
     "Download of Solidpkg Live main version 0to2x60 started! (5.11.0)"},
    {"leading_zeros", {"Live", "XtoY", "main", "0100", ""},
     "/patch/assets_kelvo_main/assets_kelvo_main_99to0100.solidpkg",
     "Download of Solidpkg Live main version 99to0100 started!"},
    {"pts_client", {"PTS", "XtoY", "client", "230", ""},
     "/patch/publictest/retailclient_publictest/retailclient_publictest_229to230.solidpkg",
     "Download of Solidpkg PTS client version 229to230 started!"},
    {"test_environment", {"liveqatest", "0toY", "de_de", "230", ""},
     "/patch/liveqatest/retailclient_liveqatest/retailclient_liveqatest_0to230.solidpkg",
     "Download of Solidpkg liveqatest version 0to230 started!"},
    {"movies_xtoy", {"movies", "XtoY", "en_us", "230", ""}, "/patch/movies_en_us/movies_en_us_229to230.solidpkg",
     "Download of Solidpkg movies en_us version 229to230 started!"},
    {"movies_0toy", {"movies", "0toY", "en_us", "230", ""}, "/patch/movies_en_us/movies_en_us_0to230.solidpkg",
     "Download of Solidpkg movies version 0to230 started!"},
};

class SolidpkgFile : public ActionTest, public ::testing::WithParamInterface<SolidpkgCase> {};

TEST_P(SolidpkgFile, FetchesTheSpansPackageAndSkipsItWhenSaved) {
    const auto& c = GetParam();
    selection = c.selection;
    selection.folder = save.str();
    const fs::path served = serve(c.url_path, "package");

    press(&actions::dl_solid);
    EXPECT_EQ(transcript, std::string(c.start) + "\nPress CTRL+C to stop.\n\nDownloaded: " + url(c.url_path) +
                              "\n\n<status:Download finished!>Download finished!\n\n");
    EXPECT_EQ(read_file(save.path() / served.filename()), "package");
    const bool saved = !addressing::is_test_environment(c.selection.channel);
    EXPECT_EQ(settings(), saved ? settings_text(c.selection.channel, c.selection.patch_variant, c.selection.file_type,
                                                save.str())
                                : "<none>");

    press(&actions::dl_solid);  // the existence test names the same file
    EXPECT_EQ(transcript, std::string(c.start) +
                              "\nPress CTRL+C to stop.\n<status:File already exists!>\nFile already exists!\n\n");
    EXPECT_EQ(server.request_count(c.url_path), 1);
}

INSTANTIATE_TEST_SUITE_P(Selections, SolidpkgFile, ::testing::ValuesIn(solidpkg_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ActionTest, SolidpkgRefusesBeforeAnyStartMessage) {
    struct Case {
        actions::Selection selection;
        std::string transcript, errors;
    };
    const Case cases[] = {
        {{"PTS", "0toY", "main", "5.9.0", ""},
         "\nYou can only use version numbers for Live-versions! Please use version IDs instead.\n"
         "<status:Error! See console.>",
         ""},
        {{"Live", "XtoY", "main", "1.2.3", ""}, "\nVersion not found!\n<status:Version not found!>", ""},
        {{"Live", "XtoY", "main", "5.11.0", ""}, "", error_report("the version ID \"2x60\" is not a whole number")},
        // The whole-number check comes before the language refusal, for both variants.
        {{"movies", "0toY", "main", "abc", ""}, "", error_report("the version ID \"abc\" is not a whole number")},
        {{"movies", "XtoY", "client", "230", ""}, "<status:Please select a language!>", ""},
    };
    for (const auto& c : cases) {
        selection = c.selection;
        selection.folder = save.str();
        press(&actions::dl_solid);
        EXPECT_EQ(transcript, c.transcript) << c.selection.version;
        EXPECT_EQ(errors.str(), c.errors);
        EXPECT_EQ(settings(), settings_text(c.selection.channel, c.selection.patch_variant, c.selection.file_type,
                                            save.str()));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ActionTest, CtrlCDuringTheSolidpkgIsReportedOnTheConsoleOnly) {
    const std::string path = "/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg";
    serve(path, random_bytes(4 << 20, 5));
    server.add_fault(path, Fault::stall);
    press_and_interrupt(&actions::dl_solid, path);
    EXPECT_EQ(transcript, "Download of Solidpkg Live main version 229to230 started!\nPress CTRL+C to stop.\n"
                          "\nYou stopped the download!\n");
    EXPECT_EQ(errors.str(), "");
    EXPECT_EQ(entries_but_kept_partial(save.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvo::testing
