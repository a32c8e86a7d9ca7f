// The commit steps on Windows: FlushFileBuffers, and MoveFileExW with
// REPLACE_EXISTING | WRITE_THROUGH, which also makes the folder's new entry
// durable before it returns.
#include <cerrno>

#include "storage/commit_steps.hpp"
#include "storage/file_handle_windows.hpp"

namespace kelvo::storage {

namespace {

using platform::windows::last_errno;
using platform::windows::system_path;

// A reader that opened the old final file without sharing its deletion (an
// antivirus scanner, an editor) keeps it from being replaced; such readers
// let go soon, so the rename is tried again for a while before it fails.
constexpr int rename_tries = 40;
constexpr DWORD rename_pause_ms = 50;

bool held_by_a_reader(DWORD error) { return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION; }

int sync_data(PartialFile& partial, const std::string&) {
    return ::FlushFileBuffers(handle_of(partial.file)) != 0 ? 0 : last_errno();
}

int give_final_name(PartialFile& partial, const std::string& final_path) {
    const std::wstring from = system_path(partial.path);
    const std::wstring to = system_path(final_path);
    for (int tries = 1;; ++tries) {
        if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) break;
        const DWORD error = ::GetLastError();
        if (!held_by_a_reader(error) || tries >= rename_tries) return platform::windows::errno_of(error);
        ::Sleep(rename_pause_ms);
    }
    partial.path.clear();
    ::CloseHandle(handle_of(partial.file));  // the data is durable already: nothing of it can fail here
    partial.file = FileHandle{};
    return 0;
}

// MOVEFILE_WRITE_THROUGH returns once the rename is on disk; Windows has no
// folder to sync besides.
void sync_folder(const std::string&) {}

}  // namespace

CommitSteps system_commit_steps() {
    return CommitSteps{[](const PartialFile& partial) { start_write_back(partial, 0); }, sync_data, give_final_name,
                       sync_folder};
}

// The console's events come on a thread of the system's own, never on the
// committer's.
void keep_signals_away() {}

}  // namespace kelvo::storage
