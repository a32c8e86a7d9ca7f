// What the tests of the volume walk share: the Live main archive of span
// 229to230 and the batch command that fetches it (support/patch_fixture),
// under the name the walk's tests take them by.
#pragma once

#include <string>
#include <vector>

#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"

namespace kelvo::testing::walk {

using namespace live_230;

// The server's path of the archive's file with this suffix (".zip", ".z01").
inline std::string url(const std::string& suffix) { return archive_url_path(live_main, span, suffix); }

inline std::vector<std::string> urls(const std::vector<std::string>& suffixes) {
    std::vector<std::string> paths;
    for (const auto& suffix : suffixes) paths.push_back(url(suffix));
    return paths;
}

}  // namespace kelvo::testing::walk
