#include "window/window_mode.hpp"

#include <QApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/locale.hpp"
#include "platform/window_display.hpp"
#include "transfer/hooks.hpp"
#include "window/main_window_posix.hpp"

namespace kelvo::window {

namespace {

constexpr const char* no_display_text = "no display to open the window on: ";
constexpr const char* use_batch_text = "; start with arguments for the batch downloader (kelvo-patch --help shows how)";

struct HeldMessage {
    QtMsgType type;
    std::string category;
    QString text;
};
QtMessageHandler previous_handler = nullptr;
std::vector<HeldMessage> held_messages;

// While the toolkit starts, its platform warnings are held back: when no
// display can be opened it ends the process with several lines of its own,
// and the user gets one line saying why instead.
void on_start_message(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    const std::string category = context.category != nullptr ? context.category : "";
    if (type == QtFatalMsg) {
        QString reason = text.section(QLatin1Char('\n'), 0, 0);
        for (const auto& held : held_messages) {
            if (held.category.rfind("qt.qpa", 0) == 0) {
                reason = held.text;
                break;
            }
        }
        std::fflush(stdout);
        std::fprintf(stderr, "kelvo-patch: error: %s%s%s\n", no_display_text, reason.toStdString().c_str(),
                     use_batch_text);
        std::fflush(stderr);
        std::_Exit(1);
    }
    held_messages.push_back({type, category, text});
}

// Installs on_start_message for its life; then hands what was held back to
// the usual handler, as the start went through.
class StartMessages {
public:
    StartMessages() { previous_handler = qInstallMessageHandler(on_start_message); }
    ~StartMessages() {
        qInstallMessageHandler(previous_handler);
        for (const auto& held : held_messages) {
            const QMessageLogContext context(nullptr, 0, nullptr, held.category.c_str());
            qt_message_output(held.type, context, held.text);
        }
        held_messages.clear();
    }
    StartMessages(const StartMessages&) = delete;
    StartMessages& operator=(const StartMessages&) = delete;
};

// The toolkit keeps references to argc and argv for the application's life.
struct ToolkitArguments {
    std::vector<std::string> words;
    std::vector<char*> argv;
    int argc = 0;
    explicit ToolkitArguments(const std::vector<std::string>& command_line)
        : words(command_line.empty() ? std::vector<std::string>{"kelvo-patch"} : command_line) {
        for (auto& word : words) argv.push_back(word.data());
        argv.push_back(nullptr);
        argc = static_cast<int>(words.size());
    }
};

std::unique_ptr<QApplication> start_toolkit(ToolkitArguments& arguments) {
    const StartMessages messages;
    auto application = std::make_unique<QApplication>(arguments.argc, arguments.argv.data());
    identify_application();
    // The toolkit takes the user's locale for the whole process. Numbers on
    // the console keep their "." and system error texts stay as the batch
    // mode has them, which the failure classification reads.
    platform::keep_c_numbers_and_messages();
    return application;
}

// When it is plain that no window could be shown (no toolkit platform
// chosen, no X11 or Wayland display named), say so before the toolkit
// starts; it would abort with a message of its own.
void require_display() {
    if (const auto reason = platform::missing_display_reason())
        throw std::runtime_error(std::string(no_display_text) + *reason + use_batch_text);
}

}  // namespace

int window_mode(const std::vector<std::string>& words, const transfer::Console& console) {
    const WindowStart start = prepare_window_start(console);
    require_display();

    ToolkitArguments arguments(words);
    const std::unique_ptr<QApplication> application = start_toolkit(arguments);

    MainWindow* window = nullptr;
    MainWindow main_window(
        start.data.preset, start.data.developer_mode,
        window_commands(start, console, hooks_of(window)));
    window = &main_window;
    main_window.show();
    application->exec();
    return main_window.exit_status();
}

}  // namespace kelvo::window
