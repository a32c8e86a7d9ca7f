// kelvo-demo-server: the bundled patch server for the demo, on 127.0.0.1.
//
//   kelvo-demo-server --make-demo DIR                 lay out the demo data in DIR
//   kelvo-demo-server --root DIR [--port N] [--port-file FILE] [--rate BYTES]
//                                                     serve DIR until SIGINT/SIGTERM,
//                                                     with --rate at that many bytes a second
//
// Without --port the system chooses a free port; the port in use is printed
// and written to --port-file.
#include <signal.h>

#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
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
                 "       kelvo-demo-server --make-demo DIR\n";
    return 2;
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

int serve(const fs::path& root, int port, const std::string& port_file, std::size_t rate) {
    // Block the stop signals in every thread; the main thread waits for them.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

    testing::PatchServer server(root, port);
    server.set_logging(true);
    server.set_body_rate(rate);
    if (!port_file.empty()) {
        const std::string temporary = port_file + ".writing";
        std::ofstream(temporary) << server.port() << "\n";
        fs::rename(temporary, port_file);
    }
    std::printf("serving %s on %s\n", root.string().c_str(), server.host().c_str());
    std::fflush(stdout);
    int signal = 0;
    sigwait(&stop_signals, &signal);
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
        return serve(root, port, port_file, rate);
    } catch (const std::exception& error) {
        std::cerr << "kelvo-demo-server: " << error.what() << "\n";
        return 1;
    }
}
