// Answers without a length that end early, through the batch downloader:
// a volume or ".zip" cut short is continued and confirmed where the server
// serves ranges; where it does not, a cut ".zip" fails the archive's own
// check and is not kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/cli.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"

namespace kelvo::testing {
namespace {

using namespace live_230;
namespace fs = std::filesystem;

struct CutCase {
    const char* name;
    const char* suffix;  // the file whose answer is cut
    bool ranges;         // the server serves ranges
    int status;
    bool whole;  // every file of the archive stands whole
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << c.name; }

class CutWithoutALength : public PatchFolderTestWithParam<CutCase> {};

TEST_P(CutWithoutALength, IsNeverAShortFileUnderItsName) {
    const CutCase& c = GetParam();
    const ServedArchive archive = serve_split_archive(root.path(), live_main, span, content_for_volumes(4));
    const std::string cut = archive_url_path(live_main, span, c.suffix);
    server.set_range_support(c.ranges);
    server.add_cut(cut, 20000);

    for (int run_number = 1; run_number <= 2; ++run_number) {
        const RunResult run = run_cli(server.host(), command(save));
        const bool first = run_number == 1;
        EXPECT_EQ(run.exit_status, first ? c.status : 0) << run_number << run.err << without_progress(run.out);
        const bool finished = run.out.find(finished_text) != std::string::npos;
        EXPECT_EQ(finished, run.exit_status == 0) << run_number;
        for (const auto& file : archive.files) {
            // Whole, or not there at all.
            const fs::path saved = save.path() / file;
            if (first && !c.whole && !fs::exists(saved)) continue;
            EXPECT_TRUE(same_file_contents(saved, archive.folder / file)) << run_number << " " << file;
        }
        EXPECT_TRUE(partial_files(save.path()).empty()) << run_number;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CutWithoutALength,
                         ::testing::Values(CutCase{"volume_continued", ".z02", true, 0, true},
                                           CutCase{"zip_continued", ".zip", true, 0, true},
                                           CutCase{"zip_without_ranges_fails_its_check", ".zip", false, 4, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelvo::testing
