// Why a fetch did not complete, said where it arises: the fetchers and the
// actions know what failed and where; a front end that tells it once, at
// the end (the batch downloader's last line on the error stream), keeps
// what it is told. The console and status texts are unchanged by it.
#pragma once

#include <functional>
#include <string>

namespace kelvo::transfer {

enum class FailureKind {
    refused,        // the settings name no archive; where: the channel and file type
    not_found,      // the server has no such version; where: the address asked for
    no_connection,  // the server could not be reached; where: the address asked for
    cannot_write,   // a file could not be stored; where: the folder
    failed,         // a file could not be fetched whole; where: its path in the save folder
    damaged,        // members found damaged ("verify"); where: the volumes that hold them
    stopped,        // a transfer, pause or check ended by Ctrl+C; where: its file
};

// where may be empty when the place is the run's save folder as a whole.
struct FailureNote {
    FailureKind kind;
    std::string where;
    std::string cause;
};

// Told each failure as it arises; from any thread of the run.
using FailureHook = std::function<void(const FailureNote&)>;

}  // namespace kelvo::transfer
