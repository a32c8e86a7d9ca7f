// The committer's steps on a POSIX system: fdatasync, rename and a
// folder's fsync.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "storage/committer.hpp"
#include "storage/file_handle_posix.hpp"

namespace kelvo::storage::commit_steps {

namespace {

// A test seam: KELVO_TEST_FAIL_COMMIT names a final file name whose data
// sync fails with "No space left on device", as a full disk at the moment
// of the sync would; that cannot be arranged without root otherwise.
bool commit_made_to_fail(const std::string& final_path) {
    const char* name = std::getenv("KELVO_TEST_FAIL_COMMIT");
    if (name == nullptr || *name == '\0') return false;
    const auto slash = final_path.rfind('/');
    return final_path.compare(slash == std::string::npos ? 0 : slash + 1, std::string::npos, name) == 0;
}

int sync_file_data(int fd) {
#if defined(__APPLE__)
    return ::fsync(fd);
#else
    return ::fdatasync(fd);
#endif
}

}  // namespace

void start_write_back(const PartialFile& partial) {
#ifdef __linux__
    ::sync_file_range(descriptor(partial.file), 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)partial;
#endif
}

int sync_data(PartialFile& partial, const std::string& final_path) {
    if (commit_made_to_fail(final_path)) return ENOSPC;
    return sync_file_data(descriptor(partial.file)) == 0 ? 0 : (errno != 0 ? errno : EIO);
}

int give_final_name(PartialFile& partial, const std::string& final_path) {
    if (::rename(partial.path.c_str(), final_path.c_str()) != 0) return errno != 0 ? errno : EIO;
    partial.path.clear();
    ::close(descriptor(partial.file));  // the data is durable already: nothing of it can fail here
    partial.file = FileHandle{};
    return 0;
}

void sync_folder(const std::string& folder) {
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

void keep_signals_away() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace kelvo::storage::commit_steps
