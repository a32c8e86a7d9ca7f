#include "app/main_window.hpp"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <exception>
#include <iostream>
#include <utility>

#include "addressing/choices.hpp"
#include "platform/console.hpp"

namespace kelvo::app {

namespace {

QStringList menu_values(const std::vector<std::string_view>& texts) {
    QStringList values;
    for (const std::string_view text : texts)
        values += QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    return values;
}

// A raised bevel 3 pixels wide, light above and left, dark below and right,
// sunken while pressed; the colours come from the palette so the buttons
// follow the desktop's scheme.
const char* const action_button_style =
    "QPushButton { border: 3px solid; border-color: palette(light) palette(dark) palette(dark) palette(light);"
    " background-color: palette(button); padding: 2px 8px; }"
    "QPushButton:pressed { border-color: palette(dark) palette(light) palette(light) palette(dark); }";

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

}  // namespace

QString native_folder_chooser() { return QFileDialog::getExistingDirectory(); }

MainWindow::MainWindow(const actions::SavedSelection& preset, bool developer_mode, WindowCommands commands,
                       FolderChooser choose_folder, QWidget* parent)
    : QWidget(parent), commands_(std::move(commands)), choose_folder_(std::move(choose_folder)) {
    setWindowTitle(window_title);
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
    add_button(this, "download_files_button", "Download Files", 40, 355, [this] { commands_.download_files(); },
               true, &commands_.report_error);
    add_button(this, "check_date_button", "See creation date", 275, 355, [this] { commands_.check_date(); }, true,
               &commands_.report_error);
    add_button(this, "download_manifest_button", "Download Manifest", 40, 400,
               [this] { commands_.download_manifest(); }, true, &commands_.report_error);
    add_button(this, "download_solidpkg_button", "Download Solidpkg", 275, 400,
               [this] { commands_.download_solidpkg(); }, true, &commands_.report_error);

    status_line_ = add_label(this, "status_line", "", 40, 440);
    status_line_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // Plain text always: a status that looks like markup is still shown as set.
    status_line_->setTextFormat(Qt::PlainText);
    // Room for two lines of text, up to the window's right edge.
    status_line_->resize(window_width - 40, 2 * status_line_->fontMetrics().lineSpacing() + 2);
    set_status("Ready!");
}

actions::Selection MainWindow::read_selection() const {
    return actions::Selection{channel_menu_->currentText().toStdString(),
                              patch_variant_menu_->currentText().toStdString(),
                              file_type_menu_->currentText().toStdString(), version_field_->text().toStdString(),
                              folder_field_->text().toStdString()};
}

void MainWindow::set_status(const std::string& text) {
    status_line_->setText(QString::fromStdString(text));
}

std::string MainWindow::status_text() const { return status_line_->text().toStdString(); }

void MainWindow::file_save() {
    QString chosen = choose_folder_();
    if (chosen.isEmpty()) return;
    chosen.replace(QLatin1Char('\\'), QLatin1Char('/'));
    folder_field_->setText(chosen);
}

}  // namespace kelvo::app
