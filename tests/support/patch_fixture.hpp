// What the tests against a patch server share: the archive most of them
// fetch (Live, main, XtoY, version 230) with the batch command that fetches
// it, a served patch folder with a save folder beside it, and working
// folders that hold the shipped data files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "addressing/addresses.hpp"
#include "http/http_downloader.hpp"
#include "support/fixtures.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {

// ---------------------------------------------------------------------------
// The Live main archive of span 229to230; a test takes the names with
// `using namespace live_230;`.

namespace live_230 {

inline const addressing::Product live_main{"assets_kelvo_main", "assets_kelvo_main"};
inline const std::string span = "229to230";
// The stem of the archive's file names: base + ".zip", base + ".z01", ...
inline const std::string base = "assets_kelvo_main_229to230";
// The batch command for it, without its save= word.
inline const std::vector<std::string> single_run{"live", "ft=main", "pv=xtoy", "version=230"};
// What the batch downloader prints first when it fetches it. Defined out
// of line from support/cli.hpp, which Qt's `signals` macro keeps out of
// the window's tests; so not for other constants' initializers.
extern const std::string started;

// Stored members, so this content gives exactly `volumes` volumes of 64k
// before the ".zip" piece.
inline std::size_t content_for_volumes(int volumes) { return static_cast<std::size_t>(volumes) * 65536 + 20000; }

// The URL paths of the archive's files with these suffixes (".zip", ".z01", ...).
std::vector<std::string> suffixed(const std::vector<std::string>& suffixes);

// The single run into the save folder, with further words before its
// version= word; save= comes last.
std::vector<std::string> command(const TempDir& save, const std::vector<std::string>& words = {});

// Serves, under the served folder root, what the window's four actions
// fetch for Live, main, XtoY, version 230: the archive's ".zip" (for
// Download Files and the date check), the solid package and the manifest,
// each of `size` bytes. The ".zip" ends in the end record of an archive
// without volumes, so the walk after it ends at ".z01".
void serve_action_files(const std::filesystem::path& root, std::size_t size);

}  // namespace live_230

// The downloader's options for an in-process action against the loopback
// server, which answers at once: a stuck server fails the test in seconds,
// and a server error is not asked again.
http::DownloaderOptions loopback_downloader_options();

// ---------------------------------------------------------------------------
// A patch server on 127.0.0.1 serving a folder of the test's own, and an
// empty save folder. What the server is to serve may be laid out after it
// has started: it reads the folder at each request. It stops before the
// folders go.

class PatchFolderTest : public ::testing::Test {
protected:
    TempDir root{"kelvo-root"};
    TempDir save{"kelvo-save"};
    PatchServer server{root.path()};

    // The server's address of a URL path ("/patch/...").
    std::string address(const std::string& url_path) const { return "http://" + server.host() + url_path; }
};

template <typename Case>
class PatchFolderTestWithParam : public PatchFolderTest, public ::testing::WithParamInterface<Case> {};

// ---------------------------------------------------------------------------
// The data files that the window mode reads from its working folder: their
// names as folder_entries lists them, and the shipped defaults (data/).

inline const std::vector<std::string> data_file_names{"devmode.json", "patches.xml", "settings.json"};

std::filesystem::path shipped_data_folder();
std::filesystem::path shipped_data_file(const std::string& name);

// Copies these shipped data files into folder, which must not hold them yet.
void copy_data_files(const std::filesystem::path& folder, const std::vector<std::string>& names = data_file_names);

// A temporary folder that holds a copy of the three shipped data files, as
// the working folder of a window mode that finds them all.
class DataFolder : public TempDir {
public:
    explicit DataFolder(std::string_view prefix = "kelvo-working");
};

}  // namespace kelvo::testing
