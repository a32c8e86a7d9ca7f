// What the tests of the volume walk share: the Live main archive of span
// 229to230 and the batch command that fetches it.
#pragma once

#include <string>
#include <vector>

#include "addressing/addresses.hpp"
#include "support/fixtures.hpp"

namespace kelvo::testing::walk {

inline const addressing::Product live_main{"assets_kelvo_main", "assets_kelvo_main"};
inline const std::string span = "229to230";
inline const std::string base = "assets_kelvo_main_229to230";
inline const std::vector<std::string> single_run{"live", "ft=main", "pv=xtoy", "version=230"};

// Stored members, so this content gives exactly `volumes` volumes of 64k
// before the ".zip" piece.
inline std::size_t content_for_volumes(int volumes) { return static_cast<std::size_t>(volumes) * 65536 + 20000; }

// The URL paths of the archive's files with these suffixes (".zip", ".z01", ...).
inline std::vector<std::string> suffixed(const std::vector<std::string>& suffixes) {
    std::vector<std::string> paths;
    for (const auto& suffix : suffixes) paths.push_back(archive_url_path(live_main, span, suffix));
    return paths;
}

// The single run into the save folder, with further words before its version= word.
inline std::vector<std::string> command(const TempDir& save, const std::vector<std::string>& words = {}) {
    std::vector<std::string> all = words;
    all.insert(all.end(), single_run.begin(), single_run.end());
    all.push_back("save=" + save.str());
    return all;
}

}  // namespace kelvo::testing::walk
