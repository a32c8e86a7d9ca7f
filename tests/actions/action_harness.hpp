// Runs the window's actions without a window: the selection is a plain
// value, the console and the status line go into one transcript, and the
// transfers go to a real patch server on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "actions/actions.hpp"
#include "actions/data_files.hpp"
#include "addressing/catalogue.hpp"
#include "platform/interrupt.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "transfer/engine.hpp"

namespace kelvo::testing {

inline const addressing::Catalogue test_catalogue{
    // version, date, main, client, en_us, de_de, fr_fr
    {"5.9.0", "2021-03-05", "230", "1230", "330", "430", "530"},
    {"5.10.0", "2022-01-10", "250", "1250", "350", "450", "550"},
    {"5.11.0", "2022-06-01", "2x60", "1260", "360", "460", "560"},  // an ID that is no whole number
};

// The settings file as the actions write it.
// The folder is a JSON string: a Windows path's backslashes are escaped.
inline std::string settings_text(const std::string& channel, const std::string& patch_variant,
                                 const std::string& file_type, const std::string& folder) {
    std::string escaped;
    for (const char c : folder) {
        if (c == '\\' || c == '"') escaped += '\\';
        escaped += c;
    }
    return "{\"version\": [{\"name\": \"" + channel + "\"}], \"build\": [{\"name\": \"" + patch_variant +
           "\"}], \"saveto\": [{\"name\": \"" + escaped + "\"}], \"lang\": [{\"name\": \"" + file_type + "\"}]}";
}

class ActionTest : public PatchFolderTest {
protected:
    TempDir work{"kelvo-work"};
    std::string host = server.host();

    actions::Selection selection{"Live", "XtoY", "main", "230", save.str()};
    // Console text as printed, status updates as "<status:...>" and retry
    // pauses as "<wait:ms>", in the order they came.
    std::string transcript;
    // What the activity hook was told, as its texts ("Downloading ...").
    std::vector<std::string> fetching;
    // Where the date check keeps its archives; the settings stay in work.
    std::filesystem::path date_check_folder = work.path();
    std::ostringstream errors;
    std::function<void(std::chrono::milliseconds)> wait = [this](std::chrono::milliseconds ms) {
        transcript += "<wait:" + std::to_string(ms.count()) + ">";
    };
    // Each press runs with an engine of its own, as the window's do.
    transfer::EngineOptions engine_options{.downloader = http::DownloaderOptions{.server_error_retries = 0}};
    std::unique_ptr<transfer::Engine> engine = std::make_unique<transfer::Engine>(engine_options);
    platform::StdoutConsole progress_out;

    actions::ActionContext context() {
        return actions::ActionContext{
            [this] { return selection; },
            transfer::FetchContext{
                // Messages go to the transcript, the progress line to standard output.
                transfer::Console{[this](std::string_view text) { transcript += text; },
                                  [this](std::string_view text) { progress_out.rewrite_line(text); },
                                  [this] { progress_out.end_open_line(); }},
                [this](const std::string& text) { transcript += "<status:" + text + ">"; },
                *engine,
                addressing::Hosts{host, host},
                [this](std::chrono::milliseconds ms) { wait(ms); },
                {},
                {},
                [this](const transfer::FetchActivity& activity) {
                    fetching.push_back(transfer::activity_text(activity));
                },
            },
            test_catalogue,
            date_check_folder,
            work.path(),
        };
    }

    // Runs the action as its button does, from a fresh transcript.
    void press(actions::Action action) {
        transcript.clear();
        fetching.clear();
        errors.str("");
        engine = std::make_unique<transfer::Engine>(engine_options);
        actions::run_action(action, context(), errors);
    }

    // Presses the button and types Ctrl+C as soon as the body of url_path
    // has begun to arrive (the server must stall it).
    void press_and_interrupt(actions::Action action, const std::string& url_path) {
        std::thread typist([this, url_path] {
            for (int i = 0; i < 1000 && !server.body_started(url_path); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            platform::request_interrupt();
        });
        press(action);
        typist.join();
    }

    // The settings file's content, or "<none>" when there is none.
    std::string settings() const {
        const auto path = work.path() / actions::settings_file_name;
        return std::filesystem::exists(path) ? read_file(path) : "<none>";
    }

    // Puts a file on the server under its URL path; returns where it lies.
    std::filesystem::path serve(const std::string& url_path, const std::string& content) {
        return serve_file(root.path(), url_path, content);
    }

    std::string url(const std::string& path) const { return "http://" + host + path; }

    // Points the hosts at a port nobody listens on.
    void lose_the_network() { host = "127.0.0.1:" + std::to_string(closed_port()); }

    void TearDown() override { platform::clear_interrupt(); }
};

inline std::string error_report(const std::string& text) { return "kelvo-patch: error: " + text + "\n"; }

inline const std::string interrupted_report = error_report("interrupted by the user (Ctrl+C)");

}  // namespace kelvo::testing
