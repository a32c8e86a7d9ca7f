// The committer's steps on a POSIX system: fdatasync, rename and a
// folder's fsync.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/committer.hpp"

namespace kelvo::platform::commit_steps {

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

int sync_data(int fd) {
#if defined(__APPLE__)
    return ::fsync(fd);
#else
    return ::fdatasync(fd);
#endif
}

}  // namespace

void start_write_back(const PartialFile& partial) {
#ifdef __linux__
    ::sync_file_range(partial.fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
    (void)partial;
#endif
}

int sync_and_close(PartialFile& partial, const std::string& final_path) {
    int error = 0;
    if (commit_made_to_fail(final_path)) {
        error = ENOSPC;
    } else if (sync_data(partial.fd) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    const int closed = ::close(partial.fd);
    if (closed != 0 && error == 0) error = errno != 0 ? errno : EIO;
    partial.fd = -1;
    return error;
}

int give_final_name(const PartialFile& partial, const std::string& final_path) {
    return ::rename(partial.path.c_str(), final_path.c_str()) == 0 ? 0 : (errno != 0 ? errno : EIO);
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

}  // namespace kelvo::platform::commit_steps
