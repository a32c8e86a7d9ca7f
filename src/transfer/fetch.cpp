#include "transfer/fetch.hpp"

#include <array>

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
        const std::string text = error.what();
        if (has_connection_marker(text)) return {FetchOutcome::connection_failure, text};
        return {error.not_found() ? FetchOutcome::not_found : FetchOutcome::other_failure, text};
    } catch (const platform::UserInterrupt&) {
        throw;  // Ctrl+C outside the transfer: the caller's to handle
    } catch (const std::exception& error) {
        // Whatever else goes wrong in the client is still a failed transfer.
        const std::string text = error.what();
        return {has_connection_marker(text) ? FetchOutcome::connection_failure : FetchOutcome::other_failure, text};
    }
}

}  // namespace

FetchResult single_file_fetch(http::HttpDownloader& http, const std::string& address,
                              const std::string& final_path, const ProgressDrawer& draw, CommitWait wait,
                              std::stop_token stop) {
    TransferProgress progress = start_progress();
    http::ProgressCallback on_progress;
    if (draw) {
        on_progress = [&draw, &progress](std::int64_t current, std::int64_t total, int width) {
            draw(progress, current, total, width);
        };
    }
    return classified([&] {
        http.download(address, final_path, on_progress, stop);
        if (wait == CommitWait::done) http.finish_commits();
    });
}

FetchResult probe_fetch(http::HttpDownloader& http, const std::string& address, std::stop_token stop) {
    return classified([&] { http.probe(address, stop); });
}

void report_download_failure(const FetchContext& context, const std::string& error_text) {
    context.set_status("Download failed!\nSee console.");
    context.console.line("\nDownload failed: " + error_text + "\n");
}

bool finish_commits(const FetchContext& context) {
    try {
        context.http.finish_commits();
        return true;
    } catch (const http::DownloadError& error) {
        report_download_failure(context, error.what());
        return false;
    }
}

}  // namespace kelvo::transfer
