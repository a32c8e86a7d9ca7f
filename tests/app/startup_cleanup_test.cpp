#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "app/start.hpp"
#include "app/startup_cleanup_fixture.hpp"
#include "support/fixtures.hpp"

namespace kelvo::app {
namespace {

namespace fs = std::filesystem;

class StartupCleanup : public CleanupFolderTest {
protected:
    void record(const std::set<std::string>& names) {
        std::ofstream out(folder_ / fetched_record_name);
        for (const auto& name : names) out << name << '\n';
    }
};

TEST_F(StartupCleanup, RemovesOnlyTheProgramsOwnLeftovers) {
    const std::set<std::string> own = {".a.zip.kelvo-partial-Ab12Cd.tmp", "a.zip", "b.z01", "f.solidpkg",
                                       "g.patchmanifest"};
    // The user's files stay whatever their suffix, and so do names that only
    // resemble leftovers (later volumes, other case).
    const std::set<std::string> users = {"e.tmp", "mine.zip", "c.z02", "d.ZIP", "h.txt", "x.Z01", "saved.solidpkg"};
    for (const auto& name : own) touch(name);
    for (const auto& name : users) touch(name);
    record({"a.zip", "b.z01", "f.solidpkg", "g.patchmanifest", "d.ZIP", "h.txt"});

    startup_cleanup(folder_);

    std::set<std::string> expected = users;
    expected.insert(fetched_record_name);  // still lists d.ZIP and h.txt, which were not removed
    EXPECT_EQ(names(), expected);
}

TEST_F(StartupCleanup, ARecordedNameIsDroppedFromTheRecordOnceRemoved) {
    touch("a.zip");
    record({"a.zip"});
    startup_cleanup(folder_);
    EXPECT_TRUE(names().empty());
}

TEST_F(StartupCleanup, ARecordedNameWhoseFileIsGoneIsForgotten) {
    record({"gone.zip"});
    startup_cleanup(folder_);
    EXPECT_TRUE(names().empty());
    // A file the user saves later under that name is the user's.
    touch("gone.zip");
    startup_cleanup(folder_);
    EXPECT_EQ(names(), (std::set<std::string>{"gone.zip"}));
}

TEST_F(StartupCleanup, AFetchedZipThatDownloadFilesCompletedIsTheUsersNow) {
    // The date check fetched a.zip here; Download Files into the same folder
    // then kept it and added the volumes.
    for (const char* name : {"a.zip", "a.z01", "a.z02", "b.zip"}) touch(name);
    record({"a.zip", "b.zip"});
    startup_cleanup(folder_);
    EXPECT_EQ(names(), (std::set<std::string>{"a.zip", "a.z01", "a.z02"}));
    // And it has left the record, so it stays when its volumes go.
    fs::remove(folder_ / "a.z01");
    startup_cleanup(folder_);
    EXPECT_EQ(names(), (std::set<std::string>{"a.zip", "a.z02"}));
}

TEST_F(StartupCleanup, AFolderWithoutLeftoversIsLeftAlone) {
    touch("readme.txt");
    fs::create_directory(folder_ / "sub.zip");  // not recorded, so not the program's
    startup_cleanup(folder_);
    EXPECT_EQ(names(), (std::set<std::string>{"readme.txt", "sub.zip"}));
}

TEST_F(StartupCleanup, ALeftoverThatCannotBeRemovedIsAnError) {
    fs::create_directory(folder_ / "busy.zip");
    touch("busy.zip/inside");
    record({"busy.zip"});
    EXPECT_THROW(startup_cleanup(folder_), std::runtime_error);
}

TEST_F(StartupCleanup, AFolderThatCannotBeListedIsAnError) {
    EXPECT_THROW(startup_cleanup(folder_ / "missing"), std::runtime_error);
}

}  // namespace
}  // namespace kelvo::app
