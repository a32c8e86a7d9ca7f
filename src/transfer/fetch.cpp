#include "transfer/fetch.hpp"

#include <array>
#include <vector>

#include "platform/interrupt.hpp"

namespace kelvo::transfer {

bool has_connection_marker(std::string_view error_text) {
    static constexpr std::array<std::string_view, 5> markers = {"getaddrinfo failed", "Verbindung", "connection",
                                                                "Netzwerk", "network"};
    for (const auto marker : markers) {
        if (error_text.find(marker) != std::string_view::npos) return true;
    }
    return false;
}

namespace {

// Runs one transfer and reduces how it ended to a fetch outcome.
template <typename Transfer>
FetchResult classified(const Transfer& transfer) {
    try {
        transfer();
        return {FetchOutcome::success, {}};
    } catch (const http::TransferInterrupted&) {
        return {FetchOutcome::user_interrupt, {}};
    } catch (const http::DownloadError& error) {
        // By what the failure ran into, not by its words: a descriptor or
        // memory limit is no lost connection, whatever curl calls it.
        const std::string text = error.what();
        if (error.kind == http::FailureKind::network) return {FetchOutcome::connection_failure, text, error.kind};
        return {error.not_found() ? FetchOutcome::not_found : FetchOutcome::other_failure, text, error.kind};
    } catch (const platform::UserInterrupt&) {
        throw;  // Ctrl+C outside the transfer: the caller's to handle
    } catch (const std::exception& error) {
        // Whatever else goes wrong in the client is still a failed transfer.
        const std::string text = error.what();
        return {has_connection_marker(text) ? FetchOutcome::connection_failure : FetchOutcome::other_failure, text};
    }
}

}  // namespace

FetchResult single_file_fetch(Engine& engine, const std::string& address, const std::string& final_path,
                              const ProgressDrawer& draw, CommitWait wait) {
    TransferProgress progress = start_progress();
    http::ProgressCallback on_progress;
    if (draw) {
        on_progress = [&draw, &progress](std::int64_t current, std::int64_t total, int width) {
            draw(progress, current, total, width);
        };
    }
    http::LengthCheck length = http::LengthCheck::announced;
    FetchResult result = classified([&] { length = engine.download(address, final_path, on_progress); });
    result.length_unconfirmed = length == http::LengthCheck::unconfirmed;
    if (result.outcome != FetchOutcome::success || wait != CommitWait::done) return result;
    // Not classified: the file's name is no marker of a lost connection.
    if (auto failed = engine.wait_for_commit(final_path)) return {FetchOutcome::other_failure, std::move(*failed)};
    return result;
}

FetchResult probe_fetch(Engine& engine, const std::string& address) {
    return classified([&] { engine.probe(address); });
}

void report_download_failure(const FetchContext& context, const std::string& error_text,
                             const FailureSubject& subject) {
    context.set_status("Download failed!\nSee console.");
    context.console.line("\nDownload failed: " + error_text + "\n");
    context.note_failure(subject.kind, subject.where, error_text);
}

bool finish_commits(const FetchContext& context) {
    const std::vector<std::string> failed = context.engine.finish_commits();
    // Every file of a run or an action goes into its save folder.
    for (const std::string& text : failed) report_download_failure(context, text, {FailureKind::cannot_write});
    return failed.empty();
}

}  // namespace kelvo::transfer
