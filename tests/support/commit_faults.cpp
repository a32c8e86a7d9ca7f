/*
 * Wraps the system's commit steps so that the data sync fails for one chosen file name and runs as
 * usual for others.
 */
#include "support/commit_faults.hpp"

#include <cerrno>

#include "storage/file_paths.hpp"

namespace kelvo::testing {

storage::CommitSteps failing_commit_steps(const std::string& final_name) {
    storage::CommitSteps steps = storage::system_commit_steps();
    // The capture copies the system's sync before the assignment replaces it, so the wrapper
    // cannot end up calling itself.
    steps.sync_data = [final_name, sync = steps.sync_data](storage::PartialFile& partial, const std::string& final_path) {
        if (storage::file_name_of(final_path) == final_name) return ENOSPC;
        return sync(partial, final_path);
    };
    return steps;
}

#ifdef KELVO_PATCH_COMMIT_FAULTS_BINARY
std::string commit_faults_binary() { return KELVO_PATCH_COMMIT_FAULTS_BINARY; }
#endif

}  // namespace kelvo::testing
