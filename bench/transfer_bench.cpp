// Throughput of one whole transfer through the HTTP file downloader: a large
// body streamed by an in-process server on 127.0.0.1 into a file on disk.
// The server generates the body in chunks, so neither side holds it whole.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "transfer/engine.hpp"

namespace {

constexpr std::size_t chunk_size = 256 * 1024;

// Serves GET /patch/bench/{bytes}.bin with a generated body of that many
// bytes, for as long as the object lives.
class LoopbackServer {
public:
    LoopbackServer() : chunk_(chunk_size) {
        for (std::size_t i = 0; i < chunk_.size(); ++i) chunk_[i] = static_cast<char>((i * 131 + 7) & 0xff);
        server_.Get(R"(/patch/bench/(\d+)\.bin)", [this](const httplib::Request& request,
                                                          httplib::Response& response) {
            const auto size = static_cast<std::size_t>(std::stoull(request.matches[1].str()));
            response.set_content_provider(
                size, "application/octet-stream",
                [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    // A shifting window of one buffer, so the body is not one repeated block.
                    const std::size_t n = std::min(length, chunk_.size() - 4096);
                    return sink.write(chunk_.data() + offset % 4096, n);
                });
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a port on 127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // bind_to_any_port already listens: early connections wait in the backlog.
    }
    ~LoopbackServer() {
        server_.stop();
        thread_.join();
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    std::string address(std::int64_t bytes) const {
        return "http://127.0.0.1:" + std::to_string(port_) + "/patch/bench/" + std::to_string(bytes) + ".bin";
    }

private:
    std::vector<char> chunk_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
        path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void loopback_transfer(benchmark::State& state) {
    const std::int64_t bytes = state.range(0);
    LoopbackServer server;
    TempFolder folder;
    kelvo::transfer::Engine downloader;
    const std::string address = server.address(bytes);
    const std::filesystem::path target = folder.path() / (std::to_string(bytes) + ".bin");
    std::int64_t progress_calls = 0;
    const kelvo::http::ProgressCallback progress = [&](std::int64_t, std::int64_t, int) { ++progress_calls; };

    for (auto _ : state) {
        downloader.download(address, target.string(), progress);
        downloader.finish_commits();  // the file durable under its name, as a run ends with it
        state.PauseTiming();
        if (std::filesystem::file_size(target) != static_cast<std::uintmax_t>(bytes)) {
            state.SkipWithError("the stored file has the wrong size");
            break;
        }
        std::filesystem::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["progress_calls"] =
        benchmark::Counter(static_cast<double>(progress_calls), benchmark::Counter::kAvgIterations);
}
BENCHMARK(loopback_transfer)
    ->Arg(std::int64_t{64} << 20)
    ->Arg(std::int64_t{512} << 20)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
