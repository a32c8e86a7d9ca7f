#include "window/main_window.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <tuple>
#include <utility>

#include "addressing/choices.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"

namespace kelvo::window {

namespace {

QStringList menu_values(const std::vector<std::string_view>& texts) {
    QStringList values;
    for (const std::string_view text : texts)
        values += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return values;
}

// A raised bevel 3 pixels wide, light above and left, dark below and right,
// sunken while pressed; the colours come from the palette so the buttons
// follow the desktop's scheme. A style sheet's border replaces the style's
// focus frame, so focus takes the highlight colour instead; greyed text
// shows that a button waits for the running action.
const char* const action_button_style =
    "QPushButton { border: 3px solid; border-color: palette(light) palette(dark) palette(dark) palette(light);"
    " background-color: palette(button); padding: 2px 8px; }"
    "QPushButton:focus { border-color: palette(highlight); }"
    "QPushButton:pressed { border-color: palette(dark) palette(light) palette(light) palette(dark); }"
    "QPushButton:disabled { color: palette(mid); }";

QFont menu_font() { return QFont("Arial", 25); }

QLabel* add_label(QWidget* parent, const char* name, const QString& text, int x, int y) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->move(x, y);
    label->adjustSize();
    return label;
}

QComboBox* add_menu(QWidget* parent, const char* name, const QStringList& values, const QString& preset, int x,
                    int y) {
    auto* menu = new QComboBox(parent);
    menu->setObjectName(name);
    menu->setEditable(false);
    menu->setFont(menu_font());
    // The large font is the face's; the open list keeps the default one.
    menu->view()->setFont(QApplication::font());
    menu->addItems(values);
    // The list's delegate draws each entry in the face's font unless the
    // entry names one of its own.
    for (int i = 0; i < menu->count(); ++i) menu->setItemData(i, QApplication::font(), Qt::FontRole);
    const int index = menu->findText(preset, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index >= 0) menu->setCurrentIndex(index);
    // Wide enough for the longest value, so choosing another never clips it.
    menu->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    menu->move(x, y);
    menu->resize(menu->sizeHint());
    return menu;
}

// A one-line entry as wide as `characters` zeros of its font, plus the
// frame and inner margins the style draws around the text, but never past
// the window's right edge less a margin: a field running out of the window
// would hide the end of the text and the cursor typing it.
QLineEdit* add_field(QWidget* parent, const char* name, int characters, int x, int y) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    const QFontMetrics metrics(field->font());
    const QMargins margins = field->textMargins();
    constexpr int inner_margin = 2;  // what QLineEdit keeps on each side of its text
    QStyleOptionFrame option;
    option.initFrom(field);
    option.lineWidth = field->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, field);
    const QSize text_size(metrics.horizontalAdvance(QLatin1Char('0')) * characters + 2 * inner_margin +
                              margins.left() + margins.right(),
                          field->sizeHint().height());
    const QSize size = field->style()->sizeFromContents(QStyle::CT_LineEdit, &option, text_size, field);
    constexpr int right_margin = 10;
    field->move(x, y);
    field->resize(std::min(size.width(), window_width - right_margin - x), field->sizeHint().height());
    return field;
}

// An error escaping a button's operation must not reach the event loop,
// which would end the program; it is reported and the window stays.
void guarded(const std::function<void()>& operation, const ErrorReport& report) {
    const auto say = [&report](const char* text) {
        if (report) report(text);
        else platform::report_error(std::cerr, text);
    };
    try {
        operation();
    } catch (const std::exception& error) {
        say(error.what());
    } catch (...) {
        say("an unknown error ended the operation");
    }
}

QPushButton* add_button(QWidget* parent, const char* name, const QString& text, int x, int y,
                        std::function<void()> operation, bool action_border, const ErrorReport* report) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    if (action_border) button->setStyleSheet(action_button_style);
    button->setAutoDefault(false);
    button->move(x, y);
    button->resize(button->sizeHint());
    QObject::connect(button, &QPushButton::clicked, parent,
                     [operation = std::move(operation), report] { guarded(operation, *report); });
    return button;
}

// The figures of the console's progress line, without its bar of dots.
QString progress_text(const transfer::ProgressFigures& figures) {
    return QStringLiteral("%1% %2 / %3 [%4mb/s]")
        .arg(figures.percent)
        .arg(figures.current)
        .arg(figures.total)
        .arg(QString::fromStdString(figures.rate));
}

// The strip's text: the file's name, shortened in its middle where the
// whole would not fit into `width` pixels, then the whole archive's percent
// and the rate.
QString strip_text(const QString& file, int percent, const std::string& rate, const QFontMetrics& metrics,
                   int width) {
    const QString figures = QStringLiteral("%1% [%2mb/s]").arg(percent).arg(QString::fromStdString(rate));
    if (file.isEmpty()) return figures;
    const QString gap = QStringLiteral("  ");
    const int room = width - metrics.horizontalAdvance(gap + figures);
    return metrics.elidedText(file, Qt::ElideMiddle, std::max(room, 0)) + gap + figures;
}

// How far the whole archive is, in percent: volume k of N counts the k - 1
// before it as done (the walk fetches them in order, or found them there).
// A file on its own, and the ".zip" before its count is known, is its own
// progress.
int archive_percent(const std::optional<transfer::FetchActivity>& activity, std::int64_t file_percent) {
    const std::int64_t percent = std::clamp<std::int64_t>(file_percent, 0, 100);
    if (!activity || activity->count == 0 || activity->index == 0 || activity->index > activity->count)
        return static_cast<int>(percent);
    const auto done = static_cast<std::int64_t>(activity->index - 1) * 100 + percent;
    return static_cast<int>(done / static_cast<std::int64_t>(activity->count));
}

bool on_thread_of(const QObject& object) { return QThread::currentThread() == object.thread(); }

}  // namespace

QString native_folder_chooser() { return QFileDialog::getExistingDirectory(); }

QIcon program_icon() {
    // Embedded (packaging/icons/kelvo-patch-icons.qrc), so a window run from
    // the build tree or an unpacked package has it too.
    QIcon icon;
    for (const int size : {48, 128})
        icon.addFile(QStringLiteral(":/kelvo-patch/%1x%1/kelvo-patch.png").arg(size), QSize(size, size));
    return icon;
}

void identify_application() {
    QGuiApplication::setDesktopFileName(QString::fromLatin1(desktop_file_name));
    QApplication::setWindowIcon(program_icon());
}

MainWindow::MainWindow(const actions::SavedSelection& preset, bool developer_mode, WindowCommands commands,
                       FolderChooser choose_folder, QWidget* parent)
    : QWidget(parent), commands_(std::move(commands)), choose_folder_(std::move(choose_folder)) {
    setWindowTitle(window_title);
    setWindowIcon(program_icon());
    setFixedSize(window_width, window_height);

    QLabel* title = add_label(this, "title_label", "  KELVO Patch Downloader", 110, 5);
    title->setFont(QFont("ARIAL", 10, QFont::Bold));
    title->adjustSize();

    // The test environments only in developer mode.
    const QStringList channels =
        menu_values(addressing::column(addressing::channels, &addressing::Channel::text,
                                       [developer_mode](const addressing::Channel& c) {
                                           return developer_mode || !c.is_test_environment();
                                       }));
    channel_menu_ = add_menu(this, "channel_menu", channels, QString::fromStdString(preset.channel), 155, 35);

    add_label(this, "file_type_label", "Select the File Type: ", 23, 115);
    file_type_menu_ = add_menu(this, "file_type_menu",
                               menu_values(addressing::column(addressing::file_types, &addressing::FileType::text)),
                               QString::fromStdString(preset.file_type), 250, 100);
    add_label(this, "patch_variant_label", "Select the Patch Variant: ", 23, 175);
    patch_variant_menu_ = add_menu(
        this, "patch_variant_menu",
        menu_values(addressing::column(addressing::patch_variants, &addressing::PatchVariant::text)),
        QString::fromStdString(preset.patch_variant), 250, 165);

    add_label(this, "version_label", "Type the version number Y: ", 23, 240);
    version_field_ = add_field(this, "version_field", 5, 275, 240);

    add_label(this, "folder_label", "Choose the saving location: ", 23, 270);
    add_button(this, "select_directory_button", "Select Directory", 45, 300, [this] { file_save(); }, false,
               &commands_.report_error);
    folder_field_ = add_field(this, "folder_field", 42, 155, 303);
    folder_field_->setText(QString::fromStdString(preset.folder));

    // The commands are looked up at the click, so they are always this window's own.
    busy_disabled_.push_back(findChild<QPushButton*>("select_directory_button"));
    for (const auto& [name, text, x, y, command] :
         {std::tuple{"download_files_button", "Download Files", 40, 355, &WindowCommands::download_files},
          std::tuple{"check_date_button", "See creation date", 275, 355, &WindowCommands::check_date},
          std::tuple{"download_manifest_button", "Download Manifest", 40, 400, &WindowCommands::download_manifest},
          std::tuple{"download_solidpkg_button", "Download Solidpkg", 275, 400,
                     &WindowCommands::download_solidpkg}}) {
        // The pressed button is found at the click: it takes the focus back when the action ends.
        busy_disabled_.push_back(add_button(
            this, name, text, x, y,
            [this, name = name, command = command] {
                start_action(findChild<QPushButton*>(name), commands_.*command);
            },
            true, &commands_.report_error));
    }

    status_line_ = add_label(this, "status_line", "", 40, 440);
    status_line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text always: a status that looks like markup is still shown as set.
    status_line_->setTextFormat(Qt::PlainText);
    // Room for two lines of text, up to the window's right edge.
    status_line_->resize(window_width - 40, 2 * status_line_->fontMetrics().lineSpacing() + 2);
    set_status("Ready!");

    // Return in the version field is a press of Download Files (which does
    // nothing while it is disabled).
    QObject::connect(version_field_, &QLineEdit::returnPressed, findChild<QPushButton*>("download_files_button"),
                     &QPushButton::click);

    // Shown only while an action runs, each in a strip the table leaves free:
    // Stop midway between the first two action buttons, the progress strip
    // in the band between the folder row and the action buttons.
    stop_button_ = add_button(this, "stop_button", "Stop", 0, 355, [this] { stop_action(); }, true,
                              &commands_.report_error);
    const QWidget* left = busy_disabled_[1];
    const QWidget* right = busy_disabled_[2];
    stop_button_->move((left->geometry().right() + right->x() - stop_button_->width()) / 2, 355);
    stop_button_->hide();

    progress_bar_ = new QProgressBar(this);
    progress_bar_->setObjectName("progress_bar");
    progress_bar_->setRange(0, 100);
    progress_bar_->setAlignment(Qt::AlignCenter);
    // In the default font, as tall as it wants to be where the band allows
    // (with a few pixels clear above and below), centred in it; as wide as
    // the folder row.
    const int band_top = folder_field_->geometry().bottom() + 1;
    const int band_bottom = busy_disabled_[1]->y();  // the first row of action buttons
    constexpr int clearance = 3;
    const int bar_height = std::min(progress_bar_->sizeHint().height(), band_bottom - band_top - 2 * clearance);
    constexpr int right_margin = 10;
    progress_bar_->setGeometry(40, band_top + (band_bottom - band_top - bar_height) / 2,
                               window_width - right_margin - 40, bar_height);
    progress_bar_->hide();

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(escape, &QShortcut::activated, this, [this] { stop_action(); });
}

MainWindow::~MainWindow() {
    if (!worker_.joinable()) return;
    engine_->end_run();
    worker_.join();
}

actions::Selection MainWindow::read_selection() const {
    if (!on_thread_of(*this)) return selection_at_start_;
    return actions::Selection{channel_menu_->currentText().toStdString(),
                              patch_variant_menu_->currentText().toStdString(),
                              file_type_menu_->currentText().toStdString(), version_field_->text().toStdString(),
                              folder_field_->text().toStdString()};
}

void MainWindow::set_status(const std::string& text) {
    if (!on_thread_of(*this)) {
        // Queued behind the figures and the texts set before it, ahead of the action's end.
        QMetaObject::invokeMethod(this, [this, text] { set_status(text); }, Qt::QueuedConnection);
        return;
    }
    status_line_->setText(QString::fromStdString(text));
    showing_activity_ = false;
    result_set_ = worker_.joinable();
}

void MainWindow::show_activity(const transfer::FetchActivity& activity) {
    if (!on_thread_of(*this)) {
        // Queued as the status texts are, so the line shows them in their order.
        QMetaObject::invokeMethod(this, [this, activity] { apply_activity(activity); }, Qt::QueuedConnection);
        return;
    }
    apply_activity(activity);
}

void MainWindow::apply_activity(const transfer::FetchActivity& activity) {
    if (!worker_.joinable()) return;
    status_line_->setText(QString::fromStdString(transfer::activity_text(activity)));
    showing_activity_ = true;
    activity_ = activity;
}

std::string MainWindow::status_text() const { return status_line_->text().toStdString(); }

void MainWindow::show_progress(const transfer::ProgressFigures& figures) {
    bool first = false;
    {
        const std::lock_guard lock(progress_mutex_);
        first = !pending_progress_;
        pending_progress_ = figures;
    }
    // A transfer draws its line often; one call at a time is queued, and it
    // shows the latest figures when it runs.
    if (!on_thread_of(*this)) {
        if (first) QMetaObject::invokeMethod(this, [this] { apply_progress(); }, Qt::QueuedConnection);
        return;
    }
    apply_progress();
}

void MainWindow::apply_progress() {
    std::optional<transfer::ProgressFigures> figures;
    {
        const std::lock_guard lock(progress_mutex_);
        figures.swap(pending_progress_);
    }
    if (!figures || !worker_.joinable()) return;
    const int percent = archive_percent(activity_, figures->percent);
    progress_bar_->setValue(percent);
    const QString file = activity_ ? QString::fromStdString(activity_->file) : QString();
    // No "%p", "%v" or "%m" can stand in it, which the bar would replace: a
    // local file name has "%" only before two hex digits.
    progress_bar_->setFormat(strip_text(file, percent, figures->rate, progress_bar_->fontMetrics(),
                                        progress_bar_->contentsRect().width() - 8));
    // The file's own figures, as the console's line has them.
    progress_bar_->setToolTip(progress_text(*figures));
    progress_bar_->show();
}

bool MainWindow::action_running() const { return worker_.joinable(); }

void MainWindow::stop_action() {
    if (!worker_.joinable()) return;
    stop_asked_ = true;
    engine_->request_stop();
}

void MainWindow::start_action(QPushButton* button, const ActionCommand& command) {
    if (worker_.joinable()) return;  // one action at a time
    selection_at_start_ = read_selection();
    // Made here, before the worker starts, so that a Stop from now on reaches it.
    std::unique_ptr<transfer::Engine> engine;
    guarded([&] { engine = commands_.make_engine ? commands_.make_engine() : std::make_unique<transfer::Engine>(); },
            commands_.report_error);
    if (!engine) return;
    engine_ = std::move(engine);
    status_before_action_ = status_line_->text();
    showing_activity_ = false;
    result_set_ = false;
    stop_asked_ = false;
    activity_.reset();
    // The worker posts its end last, so the texts and figures it queued are shown before it.
    worker_ = std::thread([this, &command, engine = engine_.get()] {
        guarded([&] { command(*engine); }, commands_.report_error);
        QMetaObject::invokeMethod(this, [this] { action_ended(); }, Qt::QueuedConnection);
    });
    pressed_button_ = button;
    show_running(true);
}

void MainWindow::action_ended() {
    worker_.join();
    engine_.reset();
    settle_status();
    show_running(false);
    // A SIGTERM, SIGHUP or second Ctrl+C stopped the action: it ends the
    // program, as it ends a batch run. (A console that can no longer be
    // written does not: the window goes on without it.)
    if (const int status = platform::run_end_status();
        status != 0 && status != platform::console_closed_status && exit_status_ == 0) {
        exit_status_ = status;
        closing_ = true;
    }
    if (closing_) close();
}

// The last text an action set is its result; an activity is no result.
void MainWindow::settle_status() {
    if (showing_activity_ || (stop_asked_ && !result_set_))
        status_line_->setText(stop_asked_ ? QString::fromLatin1(stopped_status) : status_before_action_);
    showing_activity_ = false;
    activity_.reset();
}

void MainWindow::show_running(bool running) {
    // Focus leaves a button as it is disabled; Stop takes it, and gives it back.
    const bool had_focus = running ? pressed_button_ != nullptr && pressed_button_->hasFocus()
                                   : stop_button_->hasFocus();
    for (QPushButton* button : busy_disabled_) button->setEnabled(!running);
    stop_button_->setVisible(running);
    if (!running) {
        progress_bar_->hide();
        progress_bar_->reset();
    }
    if (had_focus) {
        QPushButton* next = running ? stop_button_ : pressed_button_;
        if (next != nullptr) next->setFocus(Qt::OtherFocusReason);
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (!worker_.joinable()) {
        event->accept();
        return;
    }
    event->ignore();
    if (closing_) return;
    closing_ = true;
    // For good: a transfer the action starts after the stopped one stops too.
    engine_->end_run();
    QTimer::singleShot(close_wait_ms, this, [this] {
        if (!worker_.joinable()) return;
        // The action did not end: the window's objects cannot go while it runs.
        std::fflush(stdout);
        platform::report_error(std::cerr, "the stopped action did not end; the program ends without it");
        std::cerr.flush();
        std::_Exit(0);
    });
}

void MainWindow::file_save() {
    QString chosen = choose_folder_();
    if (chosen.isEmpty()) return;
    chosen.replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder_field_->setText(chosen);
}

}  // namespace kelvo::window
