#include "window/main_window_posix.hpp"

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
#include <string_view>
#include <utility>

#include "addressing/choices.hpp"
#include "platform/console.hpp"
#include "platform/interrupt.hpp"

namespace kelvo::window {

namespace {

QString text_of(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
QString object_name(const WidgetPlace& place) { return text_of(place.name); }

QStringList menu_values(const std::vector<std::string_view>& texts) {
    QStringList values;
    for (const std::string_view text : texts) values += text_of(text);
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

QFont menu_font() { return QFont(menu_font_family, menu_font_points); }

QLabel* add_label(QWidget* parent, const WidgetPlace& place) {
    auto* label = new QLabel(text_of(place.text), parent);
    label->setObjectName(object_name(place));
    label->move(place.x, place.y);
    label->adjustSize();
    return label;
}

QComboBox* add_menu(QWidget* parent, const WidgetPlace& place, const QStringList& values, const QString& preset) {
    auto* menu = new QComboBox(parent);
    menu->setObjectName(object_name(place));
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
    menu->move(place.x, place.y);
    menu->resize(menu->sizeHint());
    return menu;
}

// A one-line entry as wide as `characters` zeros of its font, plus the
// frame and inner margins the style draws around the text, but never past
// the window's right edge less a margin: a field running out of the window
// would hide the end of the text and the cursor typing it.
QLineEdit* add_field(QWidget* parent, const WidgetPlace& place) {
    const int characters = place.characters;
    const int x = place.x;
    auto* field = new QLineEdit(parent);
    field->setObjectName(object_name(place));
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
    field->move(x, place.y);
    field->resize(std::min(size.width(), window_width - right_margin - x), field->sizeHint().height());
    return field;
}

QPushButton* add_button(QWidget* parent, const WidgetPlace& place, std::function<void()> operation,
                        const ErrorReport* report) {
    auto* button = new QPushButton(text_of(place.text), parent);
    button->setObjectName(object_name(place));
    if (place.kind == WidgetKind::action_button) button->setStyleSheet(action_button_style);
    button->setAutoDefault(false);
    button->move(place.x, place.y);
    button->resize(button->sizeHint());
    QObject::connect(button, &QPushButton::clicked, parent,
                     [operation = std::move(operation), report] { guarded(operation, *report); });
    return button;
}

// The strip's text: the file's name, shortened in its middle where the
// whole would not fit into `width` pixels, then the whole archive's percent
// and the rate.
QString strip_text(const QString& file, int percent, const std::string& rate, const QFontMetrics& metrics,
                   int width) {
    const QString figures = QString::fromStdString(strip_figures(percent, rate));
    if (file.isEmpty()) return figures;
    const QString gap = QString::fromUtf8(strip_gap.data(), static_cast<qsizetype>(strip_gap.size()));
    const int room = width - metrics.horizontalAdvance(gap + figures);
    return metrics.elidedText(file, Qt::ElideMiddle, std::max(room, 0)) + gap + figures;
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

    QLabel* title = add_label(this, widget_place(WidgetId::title_label));
    title->setFont(QFont(title_font_family, title_font_points, QFont::Bold));
    title->adjustSize();

    // The test environments only in developer mode.
    const QStringList channels =
        menu_values(addressing::column(addressing::channels, &addressing::Channel::text,
                                       [developer_mode](const addressing::Channel& c) {
                                           return developer_mode || !c.is_test_environment();
                                       }));
    channel_menu_ = add_menu(this, widget_place(WidgetId::channel_menu), channels,
                             QString::fromStdString(preset.channel));

    add_label(this, widget_place(WidgetId::file_type_label));
    file_type_menu_ = add_menu(this, widget_place(WidgetId::file_type_menu),
                               menu_values(addressing::column(addressing::file_types, &addressing::FileType::text)),
                               QString::fromStdString(preset.file_type));
    add_label(this, widget_place(WidgetId::patch_variant_label));
    patch_variant_menu_ = add_menu(
        this, widget_place(WidgetId::patch_variant_menu),
        menu_values(addressing::column(addressing::patch_variants, &addressing::PatchVariant::text)),
        QString::fromStdString(preset.patch_variant));

    add_label(this, widget_place(WidgetId::version_label));
    version_field_ = add_field(this, widget_place(WidgetId::version_field));

    add_label(this, widget_place(WidgetId::folder_label));
    add_button(this, widget_place(WidgetId::select_directory_button), [this] { file_save(); },
               &commands_.report_error);
    folder_field_ = add_field(this, widget_place(WidgetId::folder_field));
    folder_field_->setText(QString::fromStdString(preset.folder));

    // The commands are looked up at the click, so they are always this window's own.
    busy_disabled_.push_back(findChild<QPushButton*>(object_name(widget_place(WidgetId::select_directory_button))));
    for (const auto& [id, command] :
         {std::pair{WidgetId::download_files_button, &WindowCommands::download_files},
          std::pair{WidgetId::check_date_button, &WindowCommands::check_date},
          std::pair{WidgetId::download_manifest_button, &WindowCommands::download_manifest},
          std::pair{WidgetId::download_solidpkg_button, &WindowCommands::download_solidpkg}}) {
        // The pressed button is found at the click: it takes the focus back when the action ends.
        const QString name = object_name(widget_place(id));
        busy_disabled_.push_back(add_button(
            this, widget_place(id),
            [this, name, command = command] { start_action(findChild<QPushButton*>(name), commands_.*command); },
            &commands_.report_error));
    }

    const WidgetPlace& status_place = widget_place(WidgetId::status_line);
    status_line_ = add_label(this, status_place);
    status_line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text always: a status that looks like markup is still shown as set.
    status_line_->setTextFormat(Qt::PlainText);
    // Room for two lines of text, up to the window's right edge.
    status_line_->resize(window_width - status_place.x, 2 * status_line_->fontMetrics().lineSpacing() + 2);
    set_status(ready_status);

    // Return in the version field is a press of Download Files (which does
    // nothing while it is disabled).
    QObject::connect(version_field_, &QLineEdit::returnPressed, busy_disabled_[1], &QPushButton::click);

    // Shown only while an action runs, each in a strip the table leaves free:
    // Stop midway between the first two action buttons, the progress strip
    // in the band between the folder row and the action buttons.
    stop_button_ = add_button(this, stop_button_place, [this] { stop_action(); }, &commands_.report_error);
    const QWidget* left = busy_disabled_[1];
    const QWidget* right = busy_disabled_[2];
    stop_button_->move((left->geometry().right() + right->x() - stop_button_->width()) / 2, stop_button_place.y);
    stop_button_->hide();

    progress_bar_ = new QProgressBar(this);
    progress_bar_->setObjectName(object_name(progress_bar_place));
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
    progress_bar_->setGeometry(progress_bar_place.x, band_top + (band_bottom - band_top - bar_height) / 2,
                               window_width - right_margin - progress_bar_place.x, bar_height);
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
    action_status_.showing_activity = false;
    action_status_.result_set = worker_.joinable();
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
    action_status_.showing_activity = true;
    activity_ = activity;
}

std::string MainWindow::status_text() const { return status_line_->text().toStdString(); }

void MainWindow::show_progress(const transfer::ProgressFigures& figures) {
    const bool first = pending_progress_.put(figures);
    // A transfer draws its line often; one call at a time is queued, and it
    // shows the latest figures when it runs.
    if (!on_thread_of(*this)) {
        if (first) QMetaObject::invokeMethod(this, [this] { apply_progress(); }, Qt::QueuedConnection);
        return;
    }
    apply_progress();
}

void MainWindow::apply_progress() {
    const std::optional<transfer::ProgressFigures> figures = pending_progress_.take();
    if (!figures || !worker_.joinable()) return;
    const int percent = archive_percent(activity_, figures->percent);
    progress_bar_->setValue(percent);
    const QString file = activity_ ? QString::fromStdString(activity_->file) : QString();
    // No "%p", "%v" or "%m" can stand in it, which the bar would replace: a
    // local file name has "%" only before two hex digits.
    progress_bar_->setFormat(strip_text(file, percent, figures->rate, progress_bar_->fontMetrics(),
                                        progress_bar_->contentsRect().width() - 8));
    // The file's own figures, as the console's line has them.
    progress_bar_->setToolTip(QString::fromStdString(progress_text(*figures)));
    progress_bar_->show();
}

bool MainWindow::action_running() const { return worker_.joinable(); }

void MainWindow::stop_action() {
    if (!worker_.joinable()) return;
    action_status_.stop_asked = true;
    engine_->request_stop();
}

void MainWindow::start_action(QPushButton* button, const ActionCommand& command) {
    if (worker_.joinable()) return;  // one action at a time
    selection_at_start_ = read_selection();
    // Made here, before the worker starts, so that a Stop from now on reaches it.
    std::unique_ptr<transfer::Engine> engine = engine_for_press(commands_);
    if (!engine) return;
    engine_ = std::move(engine);
    status_before_action_ = status_line_->text();
    action_status_ = {};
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
    switch (status_after_action(action_status_)) {
        case StatusAfterAction::keep: break;
        case StatusAfterAction::before_press: status_line_->setText(status_before_action_); break;
        case StatusAfterAction::stopped: status_line_->setText(QString::fromLatin1(stopped_status)); break;
    }
    action_status_.showing_activity = false;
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
