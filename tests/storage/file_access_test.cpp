// Asking whether an existing file may be written, on a real disk: the answer
// leaves the file as it was and never creates one.
#include "storage/file_access.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>

#include "support/fixtures.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;

TEST(CheckWritable, AnswersWithoutChangingAnything) {
    const struct {
        const char* name;
        std::function<void(const fs::path&)> make;
        int error;  // 0: writable
    } cases[] = {
        {"writable", [](const fs::path& p) { write_file(p, "old"); }, 0},
        {"read_only",
         [](const fs::path& p) {
             write_file(p, "old");
             fs::permissions(p, fs::perms::owner_read);
         },
         EACCES},
        {"missing", [](const fs::path&) {}, ENOENT},
        {"folder", [](const fs::path& p) { fs::create_directory(p); }, EISDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.error == EACCES && runs_as_root()) continue;  // root may write any file
        const TempDir folder("kelvo-writable");
        const fs::path path = folder.path() / "settings.json";
        c.make(path);
        const std::vector<std::string> before = folder_entries(folder.path());

        const std::error_code answer = storage::check_writable(path);

        EXPECT_EQ(answer.value(), c.error) << answer.message();
        if (answer) EXPECT_EQ(answer.category(), std::generic_category());
        EXPECT_EQ(folder_entries(folder.path()), before);
        if (fs::is_regular_file(path)) EXPECT_EQ(read_file(path), "old");
    }
}

}  // namespace
}  // namespace kelvo::testing
