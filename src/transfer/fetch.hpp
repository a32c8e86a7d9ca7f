// The single-file fetch that every transfer goes through, and the
// classification of its failures.
#pragma once

#include <string>
#include <string_view>

#include "transfer/engine.hpp"
#include "transfer/hooks.hpp"
#include "transfer/progress.hpp"

namespace kelvo::transfer {

enum class FetchOutcome {
    success,
    connection_failure,  // a lost connection (the downloader's network failure): the text holds a connection marker
    not_found,           // the server's not-found answer, no marker
    other_failure,       // any other failure (a local one among them: never taken for a lost connection), no marker
    user_interrupt,
};

struct FetchResult {
    FetchOutcome outcome;
    std::string error_text;  // empty on success and interrupt
    // What the failure ran into (other for a failure outside the downloader).
    http::FailureKind cause = http::FailureKind::other;
    // A success whose length nothing vouches for (http::LengthCheck::unconfirmed):
    // the file is whole only if its structure says so.
    bool length_unconfirmed = false;
};

// "getaddrinfo failed", "Verbindung", "connection", "Netzwerk", "network",
// searched case-sensitively anywhere in the text.
bool has_connection_marker(std::string_view error_text);

// When a success returns: once the file stands under its final name, or
// once its commit is queued (a walk that goes on to its next file; the
// engine finishes the queue before a failure, and the end of the run or
// action before it ends: see finish_commits).
enum class CommitWait { done, queued };

// Starts a fresh progress state for the transfer, runs one transfer of
// address to final_path (addressing::local_path_of the address in its
// folder), drawing its progress with `draw` (may be empty), and classifies
// its end; with CommitWait::done a commit of this file that fails is an
// other_failure ("cannot write {file name}: ..."). Prints nothing itself.
// A Ctrl+C pressed before the transfer began passes on as
// platform::UserInterrupt. The engine's stop ends the transfer as a user
// interrupt.
FetchResult single_file_fetch(Engine& engine, const std::string& address, const std::string& final_path,
                              const ProgressDrawer& draw, CommitWait wait = CommitWait::done);

// Asks for the address without storing anything (Engine::probe),
// classified alike: success means the server answered with a file.
FetchResult probe_fetch(Engine& engine, const std::string& address);

// What a download failure is about, for its note (FetchContext::failure):
// a file that could not be fetched whole unless said otherwise, and where.
struct FailureSubject {
    FailureKind kind = FailureKind::failed;
    std::string where = {};  // empty: the save folder as a whole
};

// Reports a failure that is neither the server's not-found answer nor a lost
// connection, so it is never taken for the end of an archive or a missing
// version: "Download failed!\nSee console." and the error text, which is
// also the note's cause.
void report_download_failure(const FetchContext& context, const std::string& error_text,
                             const FailureSubject& subject = {});

// Waits until every file whose commit is queued stands under its final name;
// for the end of a run or an action. Each commit that failed and was not
// told yet is reported as a download failure (report_download_failure,
// "cannot write {file name}: {reason}", noted as cannot_write); false then.
bool finish_commits(const FetchContext& context);

}  // namespace kelvo::transfer
