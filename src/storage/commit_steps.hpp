// The one way a finished partial file becomes its final file: its data made
// durable, then its final name, then the folder's new entry made durable.
// A file under its final name is therefore never short, also after a power
// cut; a rename lost in one only means the file is fetched again. The
// committer runs these steps for batches of downloads, commit_partial_file
// for one file at once (the settings file).
#pragma once

#include <functional>
#include <string>

#include "storage/partial_file.hpp"

namespace kelvo::storage {

// The system's part of a commit, as functions so that a test can make one
// fail as a full disk would at the sync, which cannot be arranged otherwise.
struct CommitSteps {
    // Starts writing the file's data to disk without waiting for it.
    std::function<void(const PartialFile&)> start_write_back;
    // Makes the file's data durable; 0 or the errno of the failure.
    std::function<int(PartialFile&, const std::string& final_path)> sync_data;
    // Gives the file its final name, then closes it (its lock held until the
    // name is taken); 0 or errno.
    std::function<int(PartialFile&, const std::string& final_path)> give_final_name;
    // Makes the folder's entries durable; failures are ignored (the files are whole).
    std::function<void(const std::string& folder)> sync_folder;
};

// The steps on this system (in the system's own file).
CommitSteps system_commit_steps();

// The step a commit failed at.
enum class CommitStep { write, name };

// "cannot write {subject}: {the system's text}" for the data's sync,
// "cannot give {subject} its final name: {the system's text}" for the rename.
std::string commit_failure_text(CommitStep step, int error_number, const std::string& subject);

// Flushes the buffer, then takes the three steps for this one file. Throws
// std::system_error ("cannot write the file", "cannot give the file its
// final name"); the partial file is removed then.
void commit_partial_file(PartialFile& partial, const std::string& final_path,
                         const CommitSteps& steps = system_commit_steps());

// Keeps the signals off the calling thread, so that Ctrl+C reaches the
// transfer's thread (for the committer's own thread).
void keep_signals_away();

}  // namespace kelvo::storage
