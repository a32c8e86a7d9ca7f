// The Windows window from the outside: kelvo-patch.exe started without
// arguments from a working folder holding the three data files, against
// the loopback patch server (the hosts from the environment), driven as a
// user drives it by the outside window driver: each action's files byte
// for byte and its status text, the controls at the layout table's places,
// a screenshot whose borders lie where the rectangles say, and a close
// during a transfer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "support/run_program.hpp"
#include "support/window_driver.hpp"
#include "window/window_layout.hpp"

namespace kelvo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using window::WidgetId;
using window::WidgetKind;
namespace wd = windriver;

const addressing::Product live_main = live_230::live_main;
const std::string banner = "KELVO Patch Downloader\n\n";
// Bounds, never expectations: a first wine start makes its prefix.
constexpr auto window_wait = 120s;
constexpr auto action_wait = 60s;

// The program in its window mode on a thread of the test's own, started
// from `working` with the hosts of `server`; the window once it shows.
class RunningWindow {
public:
    RunningWindow(const fs::path& working, const PatchServer& server) {
        RunOptions options;
        options.working_folder = working;
        options.timeout = 240s;
        options.environment = {{"KELVO_PATCH_HOST", server.host()}, {"KELVO_MANIFEST_HOST", server.host()}};
        options.started = [this](int pid) { pid_ = pid; };
        runner_ = std::thread([this, options] {
            result_ = run_process({kelvo_patch_binary()}, options);
            ended_ = true;
        });
        for (int i = 0; i < 12000 && pid_ == 0 && !ended_; ++i) std::this_thread::sleep_for(10ms);
        if (pid_ != 0) top_ = wd::find_window(window::window_title, static_cast<unsigned long>(pid_), window_wait);
    }
    ~RunningWindow() {
        if (!runner_.joinable()) return;
        if (top_ && process_alive()) wd::close(top_);
        runner_.join();
    }
    RunningWindow(const RunningWindow&) = delete;
    RunningWindow& operator=(const RunningWindow&) = delete;

    wd::Window top() const { return top_; }
    wd::Window widget(WidgetId id) const { return wd::control(top_, static_cast<int>(id)); }
    std::string status() const { return wd::text(widget(WidgetId::status_line)); }
    bool process_alive() const { return wd::process_of(top_) != 0; }

    // Closes the window as its close button does and waits for the program's end.
    RunResult close_and_wait() {
        wd::close(top_);
        runner_.join();
        return result_;
    }

private:
    std::thread runner_;
    RunResult result_;
    std::atomic<bool> ended_{false};
    std::atomic<int> pid_{0};
    wd::Window top_;
};

class WindowProgram : public PatchFolderTest {
protected:
    void SetUp() override {
        if (!wd::can_show_windows()) GTEST_SKIP() << "no display to show the window on (DISPLAY is unset under wine)";
        program_.emplace(working_.path(), server);
        ASSERT_TRUE(program_->top()) << "no window titled \"" << window::window_title << "\" appeared";
        std::string last;
        ASSERT_TRUE(wd::wait_for_text(program_->widget(WidgetId::status_line), window::ready_status, action_wait, &last))
            << last;
    }
    void TearDown() override { program_.reset(); }

    RunningWindow& program() { return *program_; }
    wd::Window widget(WidgetId id) { return program_->widget(id); }
    void type(WidgetId field, const std::string& text) { wd::set_text(widget(field), text); }
    void choose(WidgetId menu, const std::string& item) {
        ASSERT_TRUE(wd::choose(widget(menu), item)) << item << " is not in " << static_cast<int>(menu);
    }
    // Presses the button, waits for the status line to read `status` and
    // for the action's end, when the buttons take a press again.
    void press_until(WidgetId button, const std::string& status) {
        wd::click(widget(button));
        std::string last;
        EXPECT_TRUE(wd::wait_for_text(widget(WidgetId::status_line), status, action_wait, &last))
            << "the status line says \"" << last << "\"";
        EXPECT_TRUE(wait_until_idle(button));
        EXPECT_EQ(program().status(), status);
    }
    // Serves an archive whose first volume comes in slowly (16 KiB/s), has
    // Download Files fetch it into the save folder, and returns the archive
    // once that volume's body has begun.
    ServedArchive start_slow_download() {
        const ServedArchive archive = serve_split_archive(root.path(), live_main, live_230::span,
                                                          live_230::content_for_volumes(1) + 400000);
        server.set_body_rate(16 * 1024);
        type(WidgetId::version_field, "230");
        type(WidgetId::folder_field, save.str());
        wd::click(widget(WidgetId::download_files_button));
        const std::string first = archive_url_path(live_main, live_230::span, ".z01");
        for (int i = 0; i < 6000 && !server.body_started(first); ++i) std::this_thread::sleep_for(10ms);
        EXPECT_TRUE(server.body_started(first)) << "the first volume's body never began";
        return archive;
    }
    bool wait_until_idle(WidgetId button) {
        const auto deadline = std::chrono::steady_clock::now() + action_wait;
        while (!wd::is_enabled(widget(button)) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(20ms);
        return wd::is_enabled(widget(button));
    }

    DataFolder working_{"kelvo-working"};
    std::optional<RunningWindow> program_;
};

// One action as a user runs it: what the server holds, the menus and
// fields to set, the button, and what the status line and the folders then
// show.
struct ActionCase {
    const char* name;
    std::function<std::vector<fs::path>(const fs::path& root)> serve;  // the served files to find in `saved_into`
    std::vector<std::pair<WidgetId, std::string>> choices;
    std::string version;
    bool with_folder;
    WidgetId button;
    std::string status;
    enum { save_folder, working_folder } saved_into;
};

void PrintTo(const ActionCase& c, std::ostream* out) { *out << c.name; }

const std::vector<ActionCase> action_cases{
    {"download_files",
     [](const fs::path& root) {
         // The ".zip" and two volumes before it.
         const ServedArchive archive =
             serve_split_archive(root, live_main, live_230::span, live_230::content_for_volumes(2));
         std::vector<fs::path> files;
         for (const auto& file : archive.files) files.push_back(archive.folder / file);
         return files;
     },
     {}, "230", true, WidgetId::download_files_button, "Download finished!", ActionCase::save_folder},
    {"download_manifest",
     [](const fs::path& root) {
         return std::vector<fs::path>{
             serve_file(root, "/patch/assets_kelvo_test_de_de.patchmanifest", random_bytes(70000, 3))};
     },
     {{WidgetId::channel_menu, "PTS"}, {WidgetId::file_type_menu, "de_de"}}, "", true,
     WidgetId::download_manifest_button, "Download finished!", ActionCase::save_folder},
    {"download_solidpkg",
     [](const fs::path& root) {
         return std::vector<fs::path>{serve_file(root, "/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg",
                                                 random_bytes(50000, 4))};
     },
     {}, "5.9.0", true, WidgetId::download_solidpkg_button, "Download finished!", ActionCase::save_folder},
    {"see_creation_date",
     [](const fs::path& root) {
         // A real archive whose version member is dated 5 March 2021; only its ".zip" is fetched.
         const fs::path folder = server_archive_folder(root, live_main, "0to300");
         const auto files =
             make_split_zip(folder, "assets_kelvo_main_0to300", {{"assets_kelvo_main.version", 64, "2021-03-05 12:00"}},
                            "64k");
         return std::vector<fs::path>{folder / files.front()};
     },
     {{WidgetId::patch_variant_menu, "0toY"}}, "300", false, WidgetId::check_date_button,
     "File created on: 5.3.2021", ActionCase::working_folder},
};

class WindowAction : public WindowProgram, public ::testing::WithParamInterface<ActionCase> {};

TEST_P(WindowAction, FetchesItsFilesByteForByteAndSaysSo) {
    const ActionCase& c = GetParam();
    const std::vector<fs::path> served = c.serve(root.path());
    for (const auto& [menu, item] : c.choices) choose(menu, item);
    type(WidgetId::version_field, c.version);
    type(WidgetId::folder_field, c.with_folder ? save.str() : "");
    press_until(c.button, c.status);
    const fs::path into = c.saved_into == ActionCase::save_folder ? save.path() : working_.path();
    for (const fs::path& file : served)
        EXPECT_TRUE(same_file_contents(file, into / file.filename())) << file.filename();
    if (c.saved_into == ActionCase::working_folder) EXPECT_TRUE(folder_entries(save.path()).empty());
    else EXPECT_EQ(folder_entries(save.path()).size(), served.size());
    const RunResult result = program().close_and_wait();
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(result.out.rfind(banner, 0), 0u) << result.out;
}

INSTANTIATE_TEST_SUITE_P(Actions, WindowAction, ::testing::ValuesIn(action_cases),
                         [](const auto& info) { return info.param.name; });

TEST_F(WindowProgram, ControlsLieAtTheirPlacesWithTheirTexts) {
    EXPECT_EQ(wd::client_rect(program().top()), (wd::Rect{0, 0, window::window_width, window::window_height}));
    for (const window::WidgetPlace& place : window::widget_places) {
        SCOPED_TRACE(std::string(place.name));
        const wd::Window control = widget(place.id);
        ASSERT_TRUE(control);
        EXPECT_TRUE(wd::is_visible(control));
        const wd::Rect rect = wd::rect_in(program().top(), control);
        EXPECT_EQ(rect.x, place.x);
        EXPECT_EQ(rect.y, place.y);
        EXPECT_GT(rect.width, 0);
        EXPECT_GT(rect.height, 0);
        EXPECT_LE(rect.x + rect.width, window::window_width);
        EXPECT_LE(rect.y + rect.height, window::window_height);
        if (!place.text.empty()) EXPECT_EQ(wd::text(control), place.text);
    }
    EXPECT_EQ(program().status(), window::ready_status);
    // Shown only while an action runs.
    for (const WidgetId hidden : {WidgetId::stop_button, WidgetId::progress_bar})
        if (const wd::Window control = widget(hidden)) EXPECT_FALSE(wd::is_visible(control));
    // The menus offer the channels and start from settings.json.
    const std::vector<std::string> channels = wd::items(widget(WidgetId::channel_menu));
    ASSERT_GE(channels.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(channels.begin(), channels.begin() + 3),
              (std::vector<std::string>{"Live", "PTS", "movies"}));
    EXPECT_EQ(wd::selection(widget(WidgetId::channel_menu)), 0);
}

// Whether two pixels differ enough to be told apart (antialiasing and
// dithering aside).
bool differs(std::uint32_t a, std::uint32_t b) {
    int most = 0;
    for (int shift : {0, 8, 16})
        most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff)));
    return most > 8;
}

TEST_F(WindowProgram, AScreenshotShowsTheBordersWhereTheRectanglesAre) {
    // Once painted: the title label's first letters differ from the face.
    wd::Image image;
    const wd::Rect title = wd::rect_in(program().top(), widget(WidgetId::title_label));
    for (int i = 0; i < 100; ++i) {
        image = wd::capture(program().top());
        if (!image.pixels.empty()) {
            bool inked = false;
            for (int x = title.x; x < title.x + title.width && !inked; ++x)
                for (int y = title.y; y < title.y + title.height && !inked; ++y)
                    inked = differs(image.at(x, y), image.at(2, 2));
            if (inked) break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_EQ(image.width, window::window_width);
    ASSERT_EQ(image.height, window::window_height);
    const std::uint32_t face = image.at(2, 2);  // the window's background, left of the title
    const auto rect_of = [this](WidgetId id) { return wd::rect_in(program().top(), widget(id)); };

    // An action button's raised border, three pixels on each side, stands
    // out from the face around it; so does a field's frame.
    const auto expect_edges = [&](WidgetId id, int depth) {
        const wd::Rect r = rect_of(id);
        SCOPED_TRACE(std::string(window::widget_place(id).name));
        const int mid_x = r.x + r.width / 2;
        const int mid_y = r.y + r.height / 2;
        for (int d = 0; d < depth; ++d) {
            EXPECT_TRUE(differs(image.at(r.x + d, mid_y), face)) << "left, " << d;
            EXPECT_TRUE(differs(image.at(r.x + r.width - 1 - d, mid_y), face)) << "right, " << d;
            EXPECT_TRUE(differs(image.at(mid_x, r.y + d), face)) << "top, " << d;
            EXPECT_TRUE(differs(image.at(mid_x, r.y + r.height - 1 - d), face)) << "bottom, " << d;
        }
        // Just outside, the face.
        EXPECT_FALSE(differs(image.at(r.x - 2, mid_y), face)) << "left of it";
        EXPECT_FALSE(differs(image.at(mid_x, r.y + r.height + 1), face)) << "below it";
    };
    for (const WidgetId button : {WidgetId::download_files_button, WidgetId::check_date_button,
                                  WidgetId::download_manifest_button, WidgetId::download_solidpkg_button})
        expect_edges(button, 3);
    for (const WidgetId field : {WidgetId::version_field, WidgetId::folder_field}) expect_edges(field, 1);

    // Between the controls, the face only: the strip between the two rows
    // of action buttons, and the one the progress strip takes while a
    // transfer runs.
    const wd::Rect files = rect_of(WidgetId::download_files_button);
    const wd::Rect manifest = rect_of(WidgetId::download_manifest_button);
    const wd::Rect folder = rect_of(WidgetId::folder_field);
    for (int x = files.x; x < files.x + files.width; ++x) {
        for (int y = files.y + files.height + 1; y < manifest.y - 1; ++y)
            ASSERT_FALSE(differs(image.at(x, y), face)) << x << "," << y << " between the button rows";
        for (int y = folder.y + folder.height + 1; y < files.y - 1; ++y)
            ASSERT_FALSE(differs(image.at(x, y), face)) << x << "," << y << " above the buttons";
    }
    const char* keep = std::getenv("KELVO_KEEP_SCREENSHOT");  // a path, to look at the picture
    if (keep != nullptr && *keep != '\0') wd::write_image(image, keep);
}

TEST_F(WindowProgram, ClosingMidTransferEndsWithStatusZeroAndKeepsThePartial) {
    // Slow enough that the first volume is still coming in at the close.
    const ServedArchive archive = start_slow_download();
    ASSERT_FALSE(HasFailure());
    std::string last;
    ASSERT_TRUE(wd::wait_for_prefix(widget(WidgetId::status_line), "Downloading assets_kelvo_main_229to230.z01",
                                    action_wait, &last))
        << last;
    // While it runs: the buttons are greyed out and Stop shows.
    EXPECT_FALSE(wd::is_enabled(widget(WidgetId::download_files_button)));
    if (const wd::Window stop = widget(WidgetId::stop_button)) EXPECT_TRUE(wd::is_visible(stop));
    const RunResult result = program().close_and_wait();
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, 0) << result.err;
    // The volume that was coming in stays as its partial file, for the next
    // press to continue; what lies under a final name (the ".zip", fetched
    // first) is whole.
    EXPECT_EQ(partial_files(save.path()).size(), 1u) << ::testing::PrintToString(folder_entries(save.path()));
    for (const std::string& name : entries_but_kept_partial(save.path())) {
        EXPECT_NE(name, archive.files[1]) << "the volume coming in is under its name";
        EXPECT_TRUE(same_file_contents(archive.folder / name, save.path() / name)) << name;
    }
}

TEST_F(WindowProgram, EscStopsTheActionAndTheWindowSaysSo) {
    start_slow_download();
    ASSERT_FALSE(HasFailure());
    wd::send_key(program().top(), wd::Key::escape);
    std::string last;
    EXPECT_TRUE(wd::wait_for_text(widget(WidgetId::status_line), window::stopped_status, action_wait, &last)) << last;
    EXPECT_TRUE(wd::is_enabled(widget(WidgetId::download_files_button)));
    EXPECT_EQ(partial_files(save.path()).size(), 1u);
}

}  // namespace
}  // namespace kelvo::testing
