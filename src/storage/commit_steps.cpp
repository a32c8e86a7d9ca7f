// The single-file commit and the failure texts; the same on every system.
// The steps themselves are in the system's own file.
#include "storage/commit_steps.hpp"

#include <cerrno>
#include <system_error>

#include "storage/file_paths.hpp"

namespace kelvo::storage {

namespace {

std::string failed_step(CommitStep step, const std::string& subject) {
    return step == CommitStep::write ? "cannot write " + subject : "cannot give " + subject + " its final name";
}

// The error number comes by value, so whatever the discard does to errno cannot change the one
// reported.
[[noreturn]] void fail(PartialFile& partial, CommitStep step, int error_number) {
    discard_partial_file(partial);
    throw std::system_error(error_number, std::generic_category(), failed_step(step, "the file"));
}

}  // namespace

std::string commit_failure_text(CommitStep step, int error_number, const std::string& subject) {
    // Never thrown, only built for its what(), which joins the step's text and the system's.
    return std::system_error(error_number, std::generic_category(), failed_step(step, subject)).what();
}

void commit_partial_file(PartialFile& partial, const std::string& final_path, const CommitSteps& steps) {
    // An errno of 0 becomes EIO, or the failure would be reported with the text for success.
    if (!flush_partial_file(partial)) fail(partial, CommitStep::write, errno != 0 ? errno : EIO);
    if (const int error = steps.sync_data(partial, final_path); error != 0) fail(partial, CommitStep::write, error);
    // Must follow the sync: renamed earlier, the file could stand short under its final name after
    // a power cut.
    if (const int error = steps.give_final_name(partial, final_path); error != 0)
        fail(partial, CommitStep::name, error);
    // Comes after the rename, since the new entry is what has to be made durable.
    steps.sync_folder(folder_of(final_path));
    partial.buffer.reset();
}

}  // namespace kelvo::storage
