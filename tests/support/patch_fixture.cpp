/*
 * Lays out on disk what the patch server tests fetch and what the window mode reads, and builds
 * the command words that go with it. Served files are made from seeded random bytes and written
 * below the caller's root, where a running server finds them at its next request. Data files are
 * copied from the source tree named at build time.
 */
#include "support/patch_fixture.hpp"

#include "support/cli.hpp"

namespace kelvo::testing {

namespace fs = std::filesystem;

namespace live_230 {

const std::string started = start_text("Download of live main version 229to230 started! (230)");

std::vector<std::string> suffixed(const std::vector<std::string>& suffixes) {
    std::vector<std::string> paths;
    for (const auto& suffix : suffixes) paths.push_back(archive_url_path(live_main, span, suffix));
    return paths;
}

void serve_action_files(const fs::path& root, std::size_t size) {
    const std::string content = random_bytes(size, 230);
    const std::string end_record = end_record_naming(0);
    // The end record replaces the tail, so the file keeps exactly size bytes; size must be at
    // least the record's length, or the subtraction wraps.
    write_file(server_archive_folder(root, live_main, span) / (base + ".zip"),
               content.substr(0, size - end_record.size()) + end_record);
    serve_file(root, "/patch/assets_kelvo_main/" + base + ".solidpkg", content);
    serve_file(root, "/patch/assets_kelvo_main.patchmanifest", content);
}

std::vector<std::string> command(const TempDir& save, const std::vector<std::string>& words) {
    std::vector<std::string> all = words;
    all.insert(all.end(), single_run.begin(), single_run.end());
    all.push_back("save=" + save.str());
    return all;
}

}  // namespace live_230

http::DownloaderOptions loopback_downloader_options() {
    http::DownloaderOptions options;
    options.stall_time = std::chrono::seconds(10);
    options.connect_timeout = std::chrono::seconds(5);
    options.server_error_retries = 0;
    return options;
}

fs::path shipped_data_folder() { return fs::path(KELVO_SOURCE_DIR) / "data"; }

fs::path shipped_data_file(const std::string& name) { return shipped_data_folder() / name; }

void copy_data_files(const fs::path& folder, const std::vector<std::string>& names) {
    for (const auto& name : names) fs::copy_file(shipped_data_file(name), folder / name);
}

// The TempDir base is built first, so path() exists when the copying starts.
DataFolder::DataFolder(std::string_view prefix) : TempDir(prefix) { copy_data_files(path()); }

}  // namespace kelvo::testing
