// kelvo-demo-server: the bundled patch server for the demo, on 127.0.0.1.
//
//   kelvo-demo-server --make-demo DIR                 lay out the demo data in DIR
//   kelvo-demo-server --root DIR [--port N] [--port-file FILE] [--rate BYTES]
//                     [--fault-seed N] [--fail-always PATH]...
//                                                     serve DIR until SIGINT/SIGTERM,
//                                                     with --rate at that many bytes a second
//   kelvo-demo-server --make-soak DIR COUNT SEED      lay out COUNT real split archives of
//                                                     1 to 6 volumes (Live main, versions 230 on)
//
// --fault-seed draws the soak's fault mix from that seed (FaultMix below);
// --fail-always answers 500 for every request of a URL path. At the end the
// server prints "requests {n} faults {m}".
// Without --port the system chooses a free port; the port in use is printed
// and written to --port-file.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "addressing/addresses.hpp"
#include "support/fixtures.hpp"
#include "support/patch_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvo;

int usage() {
    std::cerr << "usage: kelvo-demo-server --root DIR [--port N] [--port-file FILE] [--rate BYTES]\n"
                 "                         [--fault-seed N] [--fail-always PATH]...\n"
                 "       kelvo-demo-server --make-demo DIR\n"
                 "       kelvo-demo-server --make-soak DIR COUNT SEED\n";
    return 2;
}

// The soak's mix: per request, 1 % broken bodies (a length, then a close
// half way), 0.5 % slow bodies, 1 % a 503, 0.4 % bodies without a length
// closed half way.
testing::FaultMix soak_mix(std::uint64_t seed) { return {seed, 0.01, 0.005, 0.01, 0.004}; }

// COUNT archives of 1 to 6 volumes of 64k, the numbers drawn from the
// seed; prints each archive's URL paths on a line.
void make_soak(const fs::path& root, int count, std::uint64_t seed) {
    const auto product = *addressing::product_lookup("Live", "main");
    std::mt19937_64 draws(seed);
    for (int n = 0; n < count; ++n) {
        const int version = 230 + n;
        const std::string span = std::to_string(version - 1) + "to" + std::to_string(version);
        const int volumes = static_cast<int>(std::uniform_int_distribution<int>(1, 6)(draws));
        const auto archive = testing::serve_split_archive(
            root, product, span, static_cast<std::size_t>(volumes) * 65536 + 20000, "64k", seed + n);
        for (const auto& file : archive.files) std::cout << testing::archive_url_path(product, span, "") << file.substr(file.size() - 4) << " ";
        std::cout << "\n";
    }
}

// The Live main patches 230 to 233: real split archives of growing size
// (1 to 3 MB, split at 512k) whose version members are dated, a solid
// package beside each and the product's manifest.
void make_demo(const fs::path& root) {
    const auto product = *addressing::product_lookup("Live", "main");
    const std::vector<std::string> spans{"229to230", "230to231", "231to232", "232to233"};
    std::uint64_t seed = 230;
    const std::vector<std::string> build_dates{"2021-03-05 14:00", "2021-04-20 09:30", "2021-06-01 18:45",
                                               "2021-07-13 11:15"};
    std::size_t size = 1000 * 1000;
    for (std::size_t n = 0; n < spans.size(); ++n) {
        const std::string& span = spans[n];
        // Each version member carries its build's date, for "See creation date".
        testing::ServedArchive archive;
        archive.folder = testing::server_archive_folder(root, product, span);
        archive.files = testing::make_split_zip(archive.folder, product.name + "_" + span,
                                                {{addressing::version_member_name(product.name), 64, build_dates[n]},
                                                 {product.name + ".data", size}},
                                                "512k", seed);
        testing::write_file(root / "patch" / product.folder / (product.name + "_" + span + ".solidpkg"),
                            testing::random_bytes(4096, seed + 1000));
        std::cout << archive.folder.string() << ":";
        for (const auto& file : archive.files) std::cout << " " << file;
        std::cout << "\n";
        size += 700 * 1000;
        ++seed;
    }
    testing::write_file(root / "patch" / (product.name + ".patchmanifest"), testing::random_bytes(2048, 7));
}

int serve(const fs::path& root, int port, const std::string& port_file, std::size_t rate,
          std::optional<std::uint64_t> fault_seed, const std::vector<std::string>& fail_always) {
    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    testing::PatchServer server(root, port);
    server.set_logging(true);
    server.set_body_rate(rate);
    if (fault_seed) server.set_fault_mix(soak_mix(*fault_seed));
    for (const auto& path : fail_always) server.add_fault(path, testing::Fault::internal_error, 1 << 20);
    if (!port_file.empty()) {
        const std::string temporary = port_file + ".writing";
        std::ofstream(temporary) << server.port() << "\n";
        fs::rename(temporary, port_file);
    }
    std::printf("serving %s on %s\n", root.string().c_str(), server.host().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
    std::printf("requests %zu faults %zu\n", server.requests().size(),
                server.faults_met());
    std::fflush(stdout);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::vector<std::string> args(argv + 1, argv + argc);
        std::string root;
        std::string make_demo_root;
        std::string port_file;
        int port = 0;
        std::size_t rate = 0;
        std::optional<std::uint64_t> fault_seed;
        std::vector<std::string> fail_always;
        for (std::size_t i = 0; i < args.size(); ++i) {
            const bool has_value = i + 1 < args.size();
            if (args[i] == "--root" && has_value) {
                root = args[++i];
            } else if (args[i] == "--make-demo" && has_value) {
                make_demo_root = args[++i];
            } else if (args[i] == "--port-file" && has_value) {
                port_file = args[++i];
            } else if (args[i] == "--port" && has_value) {
                port = std::stoi(args[++i]);
            } else if (args[i] == "--rate" && has_value) {
                rate = std::stoul(args[++i]);
            } else if (args[i] == "--fault-seed" && has_value) {
                fault_seed = std::stoull(args[++i]);
            } else if (args[i] == "--fail-always" && has_value) {
                fail_always.push_back(args[++i]);
            } else if (args[i] == "--make-soak" && i + 3 < args.size()) {
                make_soak(args[i + 1], std::stoi(args[i + 2]), std::stoull(args[i + 3]));
                return 0;
            } else {
                return usage();
            }
        }
        if (!make_demo_root.empty()) {
            make_demo(make_demo_root);
            return 0;
        }
        if (root.empty()) return usage();
        if (!fs::is_directory(root)) {
            std::cerr << "kelvo-demo-server: no such folder: " << root << "\n";
            return 1;
        }
        return serve(root, port, port_file, rate, fault_seed, fail_always);
    } catch (const std::exception& error) {
        std::cerr << "kelvo-demo-server: " << error.what() << "\n";
        return 1;
    }
}
