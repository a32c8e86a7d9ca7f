// The partial file's Windows half on a real disk (under wine in CI): the
// sharing that lets a reader open a file that waits for its commit, the
// rename over a file a reader holds, the lock past the end, the resume
// record's stream where the file system has streams and its absence where
// it has none, and folders named outside the ANSI code page or longer than
// 260 characters.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/path_text.hpp"
#include "storage/commit_steps.hpp"
#include "storage/file_access.hpp"
#include "storage/partial_file.hpp"
#include "support/fixtures.hpp"

namespace kelvo::storage {
namespace {

namespace fs = std::filesystem;
using platform::path_from_utf8;
using platform::utf8_of;

std::string read_shared(const std::string& path) {
    std::FILE* file = open_for_reading(path_from_utf8(path));
    if (file == nullptr) return "(cannot be opened)";
    std::string content;
    char chunk[4096];
    for (std::size_t got; (got = std::fread(chunk, 1, sizeof chunk, file)) > 0;) content.append(chunk, got);
    std::fclose(file);
    return content;
}

void write_plain(const std::string& path, const std::string& content) {
    std::ofstream(path_from_utf8(path), std::ios::binary) << content;
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(utf8_of(entry.path().filename()));
    return names;
}

bool volume_has_streams(const fs::path& folder) {
    const std::wstring root = folder.root_path().wstring();
    DWORD flags = 0;
    return ::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) != 0 &&
           (flags & FILE_NAMED_STREAMS) != 0;
}

class PartialFileWindows : public ::testing::Test {
protected:
    PartialFile open_partial(const std::string& name, ResumeRecord& record) {
        return open_resumable_partial(folder, name, record);
    }
    PartialFile written_partial(const std::string& name, const std::string& content) {
        ResumeRecord record;
        PartialFile partial = open_partial(name, record);
        EXPECT_TRUE(write_partial_file(partial, content.data(), content.size()));
        EXPECT_TRUE(flush_partial_file(partial));
        return partial;
    }

    testing::TempDir temp{"kelvo-partial"};
    std::string folder = utf8_of(temp.path());
};

TEST_F(PartialFileWindows, AReaderOpensAPartialFileThatWaitsForItsCommit) {
    PartialFile partial = written_partial("a.zip", "waiting bytes");
    // Ours, which shares everything, and a plain C runtime open, which does not share deletion.
    EXPECT_EQ(read_shared(partial.path), "waiting bytes");
    std::FILE* plain = _wfopen(path_from_utf8(partial.path).c_str(), L"rb");
    ASSERT_NE(plain, nullptr);
    std::fclose(plain);
    commit_partial_file(partial, folder + "/a.zip");
    EXPECT_EQ(read_shared(folder + "/a.zip"), "waiting bytes");
}

TEST_F(PartialFileWindows, TheLockKeepsASecondWriterOutButNotAReader) {
    PartialFile partial = written_partial("a.zip", "locked bytes");
    ResumeRecord record;
    try {
        open_partial("a.zip", record);
        ADD_FAILURE() << "a second writer opened the locked partial file";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code().value(), EBUSY);
        EXPECT_NE(std::string(error.what()).find(partial_file_busy_text), std::string::npos) << error.what();
    }
    // The lock lies past the end: every byte of the file reads.
    EXPECT_EQ(read_shared(partial.path), "locked bytes");
    keep_partial_file(partial);
    // The lock goes with the close.
    PartialFile again = open_partial("a.zip", record);
    EXPECT_TRUE(again.file.is_open());
    discard_partial_file(again);
}

TEST_F(PartialFileWindows, TheRenameReplacesAFileOnceItsReaderLetsGo) {
    write_plain(folder + "/a.zip", "old");
    std::FILE* reader = _wfopen(path_from_utf8(folder + "/a.zip").c_str(), L"rb");  // shares no deletion
    ASSERT_NE(reader, nullptr);
    std::thread letting_go([reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        std::fclose(reader);
    });
    PartialFile partial = written_partial("a.zip", "new");
    const int error = system_commit_steps().give_final_name(partial, folder + "/a.zip");
    letting_go.join();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(read_shared(folder + "/a.zip"), "new");
    EXPECT_FALSE(partial.file.is_open());
}

TEST_F(PartialFileWindows, AReaderThatNeverLetsGoFailsTheRenameAndKeepsTheOldFile) {
    write_plain(folder + "/a.zip", "old");
    std::FILE* reader = _wfopen(path_from_utf8(folder + "/a.zip").c_str(), L"rb");
    ASSERT_NE(reader, nullptr);
    PartialFile partial = written_partial("a.zip", "new");
    const int error = system_commit_steps().give_final_name(partial, folder + "/a.zip");
    std::fclose(reader);
    EXPECT_EQ(error, EACCES);
    EXPECT_EQ(read_shared(folder + "/a.zip"), "old");
    // The partial file is still the caller's, to discard.
    EXPECT_TRUE(partial.file.is_open());
    discard_partial_file(partial);
    EXPECT_EQ(entries_of(temp.path()), (std::vector<std::string>{"a.zip"}));
}

TEST_F(PartialFileWindows, TheResumeRecordIsAStreamWhereTheFileSystemHasStreams) {
    const bool streams = volume_has_streams(temp.path());
    PartialFile partial = written_partial("a.zip", "first half");
    EXPECT_EQ(store_resume_record(partial, "a.zip", {"\"tag\"", 20}), streams);
    keep_partial_file(partial);

    ResumeRecord record;
    PartialFile again = open_partial("a.zip", record);
    if (streams) {
        EXPECT_EQ(record.validator, "\"tag\"");
        EXPECT_EQ(record.total, 20);
        EXPECT_EQ(again.written, 10u);
    } else {
        // As on Linux without extended attributes: the file starts again.
        EXPECT_EQ(record.validator, "");
        EXPECT_EQ(again.written, 0u);
    }
    discard_partial_file(again);
    // Nothing beside the file either way (without streams, a ":" name would be a file of its own).
    EXPECT_TRUE(entries_of(temp.path()).empty());
}

TEST_F(PartialFileWindows, FoldersOutsideTheAnsiCodePageAndLongerThan260Characters) {
    std::string long_folder = folder + "/Патч 補丁";
    while (long_folder.size() < 300) long_folder += "/Patchés ünï 0123456789";
    for (const std::string& where : {folder + "/Patchés ünï", folder + "/Патч 補丁", long_folder}) {
        SCOPED_TRACE(where);
        fs::create_directories(path_from_utf8(where));
        ResumeRecord record;
        PartialFile partial = open_resumable_partial(where, "Файл.zip", record);
        ASSERT_TRUE(write_partial_file(partial, "bytes", 5));
        commit_partial_file(partial, where + "/Файл.zip");
        EXPECT_EQ(read_shared(where + "/Файл.zip"), "bytes");
        EXPECT_TRUE(fs::exists(path_from_utf8(where) / path_from_utf8("Файл.zip")));

        PartialFile settings = create_partial_file(where, "settings.json");
        ASSERT_TRUE(write_partial_file(settings, "{}", 2));
        commit_partial_file(settings, where + "/settings.json");
        EXPECT_EQ(read_shared(where + "/settings.json"), "{}");
        EXPECT_FALSE(check_writable(path_from_utf8(where + "/settings.json")));
    }
}

TEST(FileAccessWindows, AFolderIsNoFileToWrite) {
    const testing::TempDir temp("kelvo-writable");
    EXPECT_EQ(check_writable(temp.path()).value(), EISDIR);
    EXPECT_TRUE(folder_may_be_written(temp.path()));
}

}  // namespace
}  // namespace kelvo::storage
