// Download Manifest: what it needs, what it saves, which product's manifest
// it fetches, and Ctrl+C.
#include <gtest/gtest.h>

#include <filesystem>

#include "action_harness.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

// The manifest lies directly under "/patch/" by its product's bare name, without the channel
// folder that client archives have in their paths.
std::string manifest_path(const std::string& product) { return "/patch/" + product + ".patchmanifest"; }

// An empty folder ends the press before anything is saved; an empty version does not matter, since
// a manifest belongs to the product and not to one version.
TEST_F(ActionTest, ManifestNeedsOnlyTheFolderField) {
    selection.folder = "";
    press(&actions::dl_man);
    EXPECT_EQ(transcript, "<status:Please enter the location,\nwhere you want to save the files!>");
    EXPECT_EQ(settings(), "<none>");

    selection.folder = save.str();
    selection.version = "";  // no obstacle
    serve(manifest_path("assets_kelvo_main"), "manifest of assets_kelvo_main");
    press(&actions::dl_man);
    EXPECT_TRUE(fs::exists(save.path() / "assets_kelvo_main.patchmanifest"));
    EXPECT_EQ(settings(), settings_text("Live", "XtoY", "main", save.str()));
}

// A manifest whose answer has no length and ends early: continued and
// confirmed where the server serves ranges; kept as it came where it does
// not, since nothing else can tell its end.
TEST_F(ActionTest, ManifestCutWithoutALength) {
    const std::string content = random_bytes(100000, 3);
    for (const bool ranges : {true, false}) {
        // Both rounds use the same folder and file name, so it is emptied first; otherwise the
        // second round would start with the first round's complete manifest in place.
        fs::remove_all(save.path());
        fs::create_directories(save.path());
        serve(manifest_path("assets_kelvo_main"), content);
        server.set_range_support(ranges);
        // The answer ends after 40000 of 100000 bytes. With ranges the remaining 60000 are fetched
        // and the file is whole; without them the file holds just the first 40000, and the press
        // still reports success.
        server.add_cut(manifest_path("assets_kelvo_main"), 40000);
        selection.folder = save.str();
        press(&actions::dl_man);
        EXPECT_NE(transcript.find("<status:Download finished!>"), std::string::npos) << ranges << transcript;
        const std::string saved = read_file(save.path() / "assets_kelvo_main.patchmanifest");
        EXPECT_EQ(saved, ranges ? content : content.substr(0, 40000)) << ranges;
    }
}

// PTS and betatest lead to their client product, and only movies puts the file type, a language,
// into the product's name. The patch variant has no influence on the product.
TEST_F(ActionTest, ManifestOfEachKindOfChannel) {
    struct Case {
        actions::Selection selection;
        std::string product, start;
        bool saved;
    };
    const Case cases[] = {
        {{"PTS", "0toY", "client", "", ""}, "retailclient_publictest", "Download of Manifest PTS client started!", true},
        {{"movies", "XtoY", "fr_fr", "", ""}, "movies_fr_fr", "Download of Manifest movies fr_fr started!", true},
        // The start message names the file type, which does not choose the product.
        {{"betatest", "XtoY", "fr_fr", "", ""}, "retailclient_betatest", "Download of Manifest betatest fr_fr started!",
         false},
    };
    for (const auto& c : cases) {
        fs::remove(work.path() / actions::settings_file_name);
        serve(manifest_path(c.product), "manifest of " + c.product);
        selection = c.selection;
        selection.folder = save.str();
        press(&actions::dl_man);
        const std::string address = url(manifest_path(c.product));
        // The address printed is the full one, built from the test server's own base, so a wrong
        // product shows here as well as in the saved file.
        EXPECT_EQ(transcript, c.start + "\nPress CTRL+C to stop.\n\nDownloaded: " + address +
                                  "\n\n<status:Download finished!>Download finished!\n\n");
        EXPECT_EQ(read_file(save.path() / (c.product + ".patchmanifest")), "manifest of " + c.product);
        EXPECT_EQ(settings(), c.saved ? settings_text(c.selection.channel, c.selection.patch_variant,
                                                      c.selection.file_type, save.str())
                                      : "<none>");
    }
}

// "main" and "client" are valid file types elsewhere but name no movies product. The refusal comes
// after the save and before any request.
TEST_F(ActionTest, ManifestOfMoviesAsksForALanguageAfterSavingTheSelection) {
    for (const std::string file_type : {"main", "client"}) {
        selection = {"movies", "0toY", file_type, "", save.str()};
        press(&actions::dl_man);
        EXPECT_EQ(transcript, "<status:Please select a language!>");
        EXPECT_EQ(settings(), settings_text("movies", "0toY", file_type, save.str()));
    }
    EXPECT_TRUE(server.requests().empty());
}

// The served body is 4 MiB and stalls, so the transfer is still under way when the interrupt
// arrives.
TEST_F(ActionTest, CtrlCDuringTheManifestEndsTheActionWithAnErrorReport) {
    serve(manifest_path("assets_kelvo_main"), random_bytes(4 << 20, 3));
    server.add_fault(manifest_path("assets_kelvo_main"), Fault::stall);
    press_and_interrupt(&actions::dl_man, manifest_path("assets_kelvo_main"));
    // The transcript stops after the start message: an interrupt sets no status, neither finished
    // nor failed.
    EXPECT_EQ(transcript, "Download of Manifest Live main started!\nPress CTRL+C to stop.\n");
    EXPECT_EQ(errors.str(), interrupted_report);
    // No manifest may appear under its final name; a partial file kept for later is left out of
    // this list.
    EXPECT_EQ(entries_but_kept_partial(save.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kelvo::testing
