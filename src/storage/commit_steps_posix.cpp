// The commit steps on a POSIX system: fdatasync, rename and a folder's fsync.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "storage/commit_steps.hpp"
#include "storage/file_handle_posix.hpp"

namespace kelvo::storage {

namespace {

int sync_file_data(int fd) {
#if defined(__APPLE__)
    return ::fsync(fd);
#else
    return ::fdatasync(fd);
#endif
}

int sync_data(PartialFile& partial, const std::string&) {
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
    if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

}  // namespace

CommitSteps system_commit_steps() {
    return CommitSteps{[](const PartialFile& partial) { start_write_back(partial, 0); }, sync_data, give_final_name,
                       sync_folder};
}

void keep_signals_away() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace kelvo::storage
