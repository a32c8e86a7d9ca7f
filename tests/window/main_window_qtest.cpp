// The main window with real widgets under the offscreen platform: its
// layout, menus, presets, status line and folder chooser, and real clicks on
// its buttons that run the real actions against a patch server on loopback,
// on the window's worker thread: a window that stays alive during a slow
// transfer, says what it fetches and shows its progress, and stops or closes
// on request.
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <mutex>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "actions/actions.hpp"
#include "actions/data_files.hpp"
#include "addressing/addresses.hpp"
#include "addressing/catalogue.hpp"
#include "http/http_downloader.hpp"
#include "platform/interrupt.hpp"
#include "support/captured_errors.hpp"
#include "support/fixtures.hpp"
#include "support/patch_fixture.hpp"
#include "support/patch_server.hpp"
#include "window/main_window_posix.hpp"

namespace {

namespace fs = std::filesystem;
using kelvo::actions::SavedSelection;
using kelvo::window::MainWindow;
using kelvo::window::WindowCommands;
using kelvo::testing::TempDir;

// Looks a widget up by its object name and its type together, so a renamed widget and one of
// another class both count as not there. It throws instead of using QVERIFY because it returns a
// reference and has nothing to return on failure. The result can be changed even through a const
// window.
template <typename Widget>
Widget& child(const QWidget& window, const char* name) {
    auto* widget = window.findChild<Widget*>(name);
    if (widget == nullptr) throw std::runtime_error(std::string("the window has no widget ") + name);
    return *widget;
}

using kelvo::testing::CapturedErrors;
using kelvo::testing::is_one_error_line;

// The order of the values is channel, patch variant, file type, folder, the same as in
// save_selection. The patch variant comes before the file type, and a swap would still compile,
// since the values are strings.
const SavedSelection default_preset{"Live", "XtoY", "main", "downloads"};

// Keeps the menu's own order, so comparing the result with a list checks the order and the number
// of entries as well as their texts.
QStringList items(const QComboBox& menu) {
    QStringList result;
    for (int i = 0; i < menu.count(); ++i) result << menu.itemText(i);
    return result;
}

// A failing QVERIFY in a helper returns from the helper, not from the test that called it. The
// test is then marked as failed but runs on, so later messages may just follow from this one. The
// same holds for press and choose.
void show_and_wait(QWidget& window) {
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
}

// Sends the press and release straight to the button. A disabled button ignores them, which
// a_slow_transfer_keeps_the_window_alive uses to show that a second press does nothing.
void click(const QWidget& window, const char* button) {
    QTest::mouseClick(&child<QPushButton>(window, button), Qt::LeftButton);
}

// Generous: the suite must pass on a loaded two-core machine.
constexpr int action_timeout_ms = 60000;

// A click, then the wait until the action it started (if any) has ended.
void press(const MainWindow& window, const char* button) {
    // The click is handled before this call returns, so an action it starts already counts as
    // running when the wait begins. The wait keeps the event loop going, which lets timers and
    // updates reach the window meanwhile.
    click(window, button);
    QTRY_VERIFY_WITH_TIMEOUT(!window.action_running(), action_timeout_ms);
}

void choose(const QWidget& window, const char* menu_name, const QString& value) {
    auto& menu = child<QComboBox>(window, menu_name);
    const int index = menu.findText(value);
    // findText gives -1 for a value the menu lacks, and setting index -1 would silently leave the
    // menu with no choice at all.
    QVERIFY2(index >= 0, qPrintable(value));
    menu.setCurrentIndex(index);
}

void type_into(const QWidget& window, const char* field_name, const QString& text) {
    auto& field = child<QLineEdit>(window, field_name);
    // Clearing first makes the field hold exactly the given text afterwards. An empty text
    // therefore simply empties the field, as refusals and the date test need.
    field.clear();
    QTest::keyClicks(&field, text);
}

// A window whose buttons run the real actions through run_action, as the
// program wires them, against a patch server serving root/ on 127.0.0.1.
// The console is written on the worker thread; read it once the action ended.
struct ActionRig {
    // The order of these members matters. The server needs the root folder when it is built, and
    // the window comes last so that it is destroyed first, while the folders, the server, the
    // catalogue and the console that its commands use still exist.
    TempDir work{"kelvo-window-work"};
    TempDir save{"kelvo-window-save"};
    TempDir root{"kelvo-window-root"};
    kelvo::testing::PatchServer server{root.path()};
    // One version is enough here: download_solidpkg_resolves_a_version_number types 5.9.0 and
    // expects 230, the first number in this list, for the file type main.
    kelvo::addressing::Catalogue catalogue{{"5.9.0", "14 May 2024", {"230", "612", "198", "197", "196"}}};
    std::string console;
    std::unique_ptr<MainWindow> window;

    // The commands built here capture this, so the rig must stay at one address for as long as its
    // window lives.
    explicit ActionRig(const SavedSelection& preset = {"Live", "XtoY", "main", ""}) {
        SavedSelection with_folder = preset;
        // An empty folder in the preset stands for the rig's own save folder, so the folder field
        // never starts out empty. A test that wants it empty clears it through type_into.
        if (with_folder.folder.empty()) with_folder.folder = save.str();
        // Each press gets its engine from the window, as the program's do.
        const auto command = [this](kelvo::actions::Action action) {
            // The outer lambda binds the action, the inner one receives the engine of one press.
            // The context is built anew inside because it refers to that engine. Error reports go
            // to std::cerr, where the tests capture them.
            return [this, action](kelvo::transfer::Engine& engine) {
                kelvo::actions::run_action(action, context_for(engine), std::cerr);
            };
        };
        // The first four commands are taken in the order files, manifest, solidpkg, date, as
        // each_button_runs_its_own_command shows. The last one given here makes an engine with the
        // loopback downloader options, so that transfers can reach the local server.
        window = std::make_unique<MainWindow>(
            with_folder, false,
            WindowCommands{command(&kelvo::actions::button_action), command(&kelvo::actions::dl_man),
                           command(&kelvo::actions::dl_solid), command(&kelvo::actions::check_date),
                           {},
                           [] {
                               return std::make_unique<kelvo::transfer::Engine>(
                                   kelvo::transfer::EngineOptions{.downloader = kelvo::testing::loopback_downloader_options()});
                           }});
    }

    // Joins an action to the window and the rig: the selection is read from the widgets, while
    // status, progress and activity go back to the window. The action runs off the GUI thread, so
    // these window methods are called from there and not from the event loop.
    kelvo::actions::ActionContext context_for(kelvo::transfer::Engine& engine) {
        // Both hosts are the one local server, so whichever of them an action asks, the request is
        // counted there and no test needs the network.
        const kelvo::addressing::Hosts hosts{server.host(), server.host()};
        return kelvo::actions::ActionContext{
            [this] { return window->read_selection(); },
            kelvo::transfer::FetchContext{kelvo::transfer::Console{[this](std::string_view text) { console += text; }},
                                          [this](const std::string& text) { window->set_status(text); }, engine,
                                          hosts,
                                          // No test here loses a volume; if one did, it ends the action.
                                          [](std::chrono::milliseconds) {
                                              throw std::runtime_error("a volume was lost");
                                          },
                                          [this](const kelvo::transfer::ProgressFigures& figures) {
                                              window->show_progress(figures);
                                          },
                                          {},
                                          [this](const kelvo::transfer::FetchActivity& activity) {
                                              window->show_activity(activity);
                                          }},
            catalogue, work.path(), work.path()};
    }
};

using kelvo::testing::live_230::live_main;

// Slow enough that a transfer of a few hundred kilobytes lasts seconds.
constexpr std::size_t slow_rate = 256 * 1024;

using kelvo::testing::live_230::serve_action_files;

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
public:
    // Counting starts with construction, so the counter has to exist before the event under test.
    // Qt drops the filter by itself when the counter is destroyed.
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        // Returning false passes the event on to the widget. With true it would be swallowed, and
        // the widget would never be painted while it is being watched.
        return false;
    }
};

// The buttons that are disabled while an action runs and enabled again afterwards. The Stop button
// is not among them because it behaves the other way round: it is shown just while something can
// be stopped.
const char* const action_buttons[] = {"download_files_button", "check_date_button", "download_manifest_button",
                                      "download_solidpkg_button", "select_directory_button"};

// True only if each listed button is in the asked state. Asking with false is thus not the
// opposite of asking with true: with one button enabled and the others disabled, both calls return
// false.
bool buttons_enabled(const QWidget& window, bool enabled) {
    for (const char* name : action_buttons) {
        if (child<QPushButton>(window, name).isEnabled() != enabled) return false;
    }
    return true;
}

}  // namespace

// Qt Test runs the private slots in the order of their declaration, with initTestCase once before
// them. A slot ending in _data is no test itself: it fills a table for the slot named without the
// ending, which then runs once for each row. Tests build their own window, and what they share is
// process-wide state such as the current folder and the interrupt flag.
class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void layout_data();
    void layout();
    void widgets_stay_inside_the_window_and_apart();
    void fonts();
    void menus_hold_exactly_their_values();
    void developer_mode_offers_the_four_test_channels();
    void window_cannot_be_resized();
    void presets_come_from_the_settings_file();
    void status_line_starts_ready_and_shows_two_lines();
    void the_window_has_the_program_icon();

    void select_directory_data();
    void select_directory();
    void a_failing_chooser_leaves_the_window_as_it_was();
    void each_button_runs_its_own_command();
    void an_error_escaping_a_command_leaves_the_window_usable();

    void download_files_fetches_the_whole_archive();
    void download_manifest_fetches_the_manifest_once();
    void download_solidpkg_resolves_a_version_number();
    void see_creation_date_reads_the_archive_date();
    void refusals_data();
    void refusals();
    void an_action_ending_in_an_error_report_leaves_the_window_usable();
    void the_status_line_tells_each_file_of_the_archive();
    void an_error_report_after_a_fetch_leaves_the_status_as_before_the_press();
    void return_in_the_version_field_presses_download_files();

    void a_slow_transfer_keeps_the_window_alive();
    void stopping_gives_what_ctrl_c_gives_data();
    void stopping_gives_what_ctrl_c_gives();
    void stop_and_escape_do_nothing_while_idle();
    void ending_mid_transfer_stops_it_then_closes_data();
    void ending_mid_transfer_stops_it_then_closes();
    void closing_while_idle_closes_at_once();

private:
    // Held by the test object, so the folder lasts until the last test has run. It is a pointer
    // because the folder is made in initTestCase and not with the object.
    std::unique_ptr<TempDir> current_folder_;
};

void MainWindowTest::initTestCase() {
    // Nothing the window does may write into the current folder.
    current_folder_ = std::make_unique<TempDir>("kelvo-window-cwd");
    // The current folder belongs to the whole process, worker threads included. A relative path
    // such as the preset's "downloads" therefore resolves below this temporary folder, and
    // select_directory can check that it has stayed empty.
    fs::current_path(current_folder_->path());
}

// Each row names one widget with the text it shows at the start and its top left corner in window
// coordinates. The texts are compared exactly, so the two leading blanks of the title count.
void MainWindowTest::layout_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::newRow("title") << "title_label" << "  KELVO Patch Downloader" << 110 << 5;
    QTest::newRow("channel") << "channel_menu" << "Live" << 155 << 35;
    QTest::newRow("file type label") << "file_type_label" << "Select the File Type: " << 23 << 115;
    QTest::newRow("file type") << "file_type_menu" << "main" << 250 << 100;
    QTest::newRow("patch variant label") << "patch_variant_label" << "Select the Patch Variant: " << 23 << 175;
    QTest::newRow("patch variant") << "patch_variant_menu" << "XtoY" << 250 << 165;
    QTest::newRow("version label") << "version_label" << "Type the version number Y: " << 23 << 240;
    QTest::newRow("version field") << "version_field" << "" << 275 << 240;
    QTest::newRow("folder label") << "folder_label" << "Choose the saving location: " << 23 << 270;
    QTest::newRow("select directory") << "select_directory_button" << "Select Directory" << 45 << 300;
    QTest::newRow("folder field") << "folder_field" << "downloads" << 155 << 303;
    QTest::newRow("download files") << "download_files_button" << "Download Files" << 40 << 355;
    QTest::newRow("see creation date") << "check_date_button" << "See creation date" << 275 << 355;
    QTest::newRow("download manifest") << "download_manifest_button" << "Download Manifest" << 40 << 400;
    QTest::newRow("download solidpkg") << "download_solidpkg_button" << "Download Solidpkg" << 275 << 400;
    QTest::newRow("status line") << "status_line" << "Ready!" << 40 << 440;
}

void MainWindowTest::layout() {
    QFETCH(QString, name);
    QFETCH(QString, text);
    QFETCH(int, x);
    QFETCH(int, y);
    // The empty commands are enough for a test that presses nothing. The preset is what puts Live,
    // XtoY, main and downloads into the rows of the table.
    MainWindow window(default_preset, false, {});
    show_and_wait(window);
    QCOMPARE(window.windowTitle(), QString("KELVO Patch Downloader"));
    auto* widget = window.findChild<QWidget*>(name);
    QVERIFY2(widget != nullptr, qPrintable(name));
    // A widget's position is relative to its parent, so the coordinates below mean what the table
    // says only if the window itself is that parent.
    QCOMPARE(widget->parentWidget(), &window);
    QCOMPARE(widget->pos(), QPoint(x, y));
    QVERIFY(widget->isVisible());
    // Labels, buttons and line edits have a "text" property, while a combo box calls it
    // "currentText". Reading the text through the property lets one test serve these different
    // widget classes.
    const char* text_property = qobject_cast<QComboBox*>(widget) != nullptr ? "currentText" : "text";
    QCOMPARE(widget->property(text_property).toString(), text);
}

void MainWindowTest::widgets_stay_inside_the_window_and_apart() {
    // Developer mode gives the channel menu longer entries such as "liveqatest". A combo box's
    // size hint normally follows its longest entry, so this is the tighter case for the layout.
    MainWindow window(default_preset, true, {});
    show_and_wait(window);
    // A two-line text makes the status label ask for more height than "Ready!" does, so the size
    // and overlap checks below run against the larger need.
    window.set_status("Please enter the location,\nwhere you want to save the files!");
    // Direct children only: widgets deeper down, such as the parts inside a combo box, have their
    // geometry in their parent's coordinates, which cannot be compared with the window's.
    const auto widgets = window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    // At rest the table's 16 show; Stop and the progress bar wait hidden in
    // their own strips, and must not overlap anything either.
    QCOMPARE(std::count_if(widgets.begin(), widgets.end(), [](const QWidget* w) { return w->isVisible(); }), 16);
    for (const QWidget* widget : widgets) {
        QVERIFY2(window.rect().contains(widget->geometry()), qPrintable(widget->objectName()));
        // Natural sizes: no text is cut off. The progress strip fits its band.
        if (qobject_cast<const QLineEdit*>(widget) == nullptr && qobject_cast<const QProgressBar*>(widget) == nullptr) {
            // Line edits are left out because their size hint is a general width of about
            // seventeen characters, while the version field is kept narrower than seven zeros, as
            // the fonts test checks.
            QVERIFY2(widget->width() >= widget->sizeHint().width(), qPrintable(widget->objectName()));
            QVERIFY2(widget->height() >= widget->sizeHint().height(), qPrintable(widget->objectName()));
        }
        for (const QWidget* other : widgets) {
            if (other == widget) continue;
            // Rectangles that just touch share no pixel and pass: one whose last column is 99 and
            // one that begins at 100 do not intersect. Hidden widgets take part too, since they
            // keep their geometry.
            QVERIFY2(!widget->geometry().intersects(other->geometry()),
                     qPrintable(widget->objectName() + " overlaps " + other->objectName()));
        }
    }
}

void MainWindowTest::fonts() {
    MainWindow window(default_preset, false, {});
    const QFont title = child<QLabel>(window, "title_label").font();
    // QFont reports the family that was asked for, not the face the system found for it. The
    // spelling in capitals is therefore compared as set, and the test does not need the font to be
    // installed.
    QCOMPARE(title.family(), QString("ARIAL"));
    QCOMPARE(title.pointSize(), 10);
    QVERIFY(title.bold());
    for (const char* name : {"channel_menu", "file_type_menu", "patch_variant_menu"}) {
        const QFont font = child<QComboBox>(window, name).font();
        QCOMPARE(font.family(), QString("Arial"));
        QCOMPARE(font.pointSize(), 25);
        QVERIFY(!font.bold());
        // The face only: the open list keeps the default font, and its rows,
        // as the list's delegate draws them, are sized for it.
        const auto& menu = child<QComboBox>(window, name);
        QCOMPARE(menu.view()->font(), QApplication::font());
        // sizeHintForRow asks the list's delegate for the row height. A row sized for the 25 point
        // font of the closed menu would come out at least as high as that font and fail here.
        QVERIFY(menu.view()->sizeHintForRow(0) < QFontMetrics(font).height());
        for (int i = 0; i < menu.count(); ++i)
            QCOMPARE(menu.itemData(i, Qt::FontRole).value<QFont>(), QApplication::font());
    }
    for (const char* name : {"file_type_label", "version_field", "folder_field", "select_directory_button",
                             "download_files_button", "status_line"}) {
        QCOMPARE(child<QWidget>(window, name).font(), QApplication::font());
    }
    // Five zeros fit in the version field; the folder field is 42 zeros wide
    // unless that would run past the window's edge.
    const auto& version = child<QLineEdit>(window, "version_field");
    // Measured with the field's own font, so the bounds below follow whatever default font the
    // machine has and not a fixed number of pixels.
    const int zero = version.fontMetrics().horizontalAdvance(QLatin1Char('0'));
    QVERIFY(version.width() >= 5 * zero);
    // Together with the line above this leaves a narrow range: with a zero 8 pixels wide, the
    // field must be 40 to 55 pixels wide.
    QVERIFY(version.width() < 7 * zero);
    const auto& folder = child<QLineEdit>(window, "folder_field");
    const int right_edge = folder.x() + folder.width();
    QVERIFY(right_edge <= window.width() - 10);
    // The window is 430 wide and the field begins at x 155, so it can be at most 265 wide before
    // the 10 pixel margin. With zeros of 6 pixels, 42 of them take 252 and fit. With 8 pixels they
    // would take 336, so the field must end exactly at 420.
    QVERIFY(folder.width() >= 42 * zero || right_edge == window.width() - 10);
}

// The menus must match in content and order, without the test channels, because developer mode is
// off here.
void MainWindowTest::menus_hold_exactly_their_values() {
    MainWindow window(default_preset, false, {});
    QCOMPARE(items(child<QComboBox>(window, "channel_menu")), QStringList({"Live", "PTS", "movies"}));
    QCOMPARE(items(child<QComboBox>(window, "file_type_menu")),
             QStringList({"main", "client", "en_us", "de_de", "fr_fr"}));
    QCOMPARE(items(child<QComboBox>(window, "patch_variant_menu")), QStringList({"XtoY", "0toY"}));
    for (const char* name : {"channel_menu", "file_type_menu", "patch_variant_menu"}) {
        QVERIFY(!child<QComboBox>(window, name).isEditable());
    }
    // Choosing an entry makes it the value the actions read.
    choose(window, "channel_menu", "movies");
    choose(window, "file_type_menu", "fr_fr");
    choose(window, "patch_variant_menu", "0toY");
    // The choices differ from the preset in all three menus, so a selection that still reported
    // the starting values would be noticed.
    const auto selection = window.read_selection();
    QCOMPARE(selection.channel, std::string("movies"));
    QCOMPARE(selection.file_type, std::string("fr_fr"));
    QCOMPARE(selection.patch_variant, std::string("0toY"));
}

void MainWindowTest::developer_mode_offers_the_four_test_channels() {
    // PTS is the second entry, so the check of the current text can tell a preset that was applied
    // from a menu left standing at its first entry.
    MainWindow window({"PTS", "XtoY", "main", ""}, true, {});
    const auto& channels = child<QComboBox>(window, "channel_menu");
    QCOMPARE(items(channels),
             QStringList({"Live", "PTS", "movies", "liveqatest", "betatest", "cstraining", "liveeptest"}));
    QCOMPARE(channels.currentText(), QString("PTS"));
    choose(window, "channel_menu", "cstraining");
    QCOMPARE(window.read_selection().channel, std::string("cstraining"));
}

void MainWindowTest::window_cannot_be_resized() {
    MainWindow window(default_preset, false, {});
    show_and_wait(window);
    QCOMPARE(window.minimumSize(), QSize(430, 480));
    QCOMPARE(window.maximumSize(), QSize(430, 480));
    // With minimum and maximum equal, QWidget clamps each resize to that one size. The attempts
    // cover both sides larger, both smaller, and just the height changed.
    for (const QSize& attempt : {QSize(800, 600), QSize(100, 100), QSize(430, 900)}) {
        window.resize(attempt);
        QCOMPARE(window.size(), QSize(430, 480));
    }
}

void MainWindowTest::presets_come_from_the_settings_file() {
    TempDir folder("kelvo-window-settings");
    // The path holds a backslash, a blank, an umlaut, a slash and quotes, characters that a
    // settings format may have to escape. It must come back unchanged. Its backslashes stay as
    // they are, unlike those of a path picked in the folder chooser.
    const std::string saved_folder = "D:\\Spiele\\Patches \u00e4/\"neu\"";
    kelvo::actions::save_selection("PTS", "0toY", "de_de", saved_folder, folder.path());
    const SavedSelection preset = kelvo::actions::read_settings(folder.path());
    MainWindow window(preset, false, {});
    QCOMPARE(child<QComboBox>(window, "channel_menu").currentText(), QString("PTS"));
    QCOMPARE(child<QComboBox>(window, "patch_variant_menu").currentText(), QString("0toY"));
    QCOMPARE(child<QComboBox>(window, "file_type_menu").currentText(), QString("de_de"));
    QCOMPARE(child<QLineEdit>(window, "folder_field").text(), QString::fromStdString(saved_folder));
    const auto selection = window.read_selection();
    QCOMPARE(selection.channel, std::string("PTS"));
    QCOMPARE(selection.patch_variant, std::string("0toY"));
    QCOMPARE(selection.file_type, std::string("de_de"));
    // The version is not among the values handed to save_selection, so the field starts empty
    // whatever the settings hold.
    QCOMPARE(selection.version, std::string(""));
    QCOMPARE(selection.folder, saved_folder);
}

void MainWindowTest::status_line_starts_ready_and_shows_two_lines() {
    MainWindow window(default_preset, false, {});
    show_and_wait(window);
    QCOMPARE(window.status_text(), std::string("Ready!"));
    const auto& status = child<QLabel>(window, "status_line");
    window.set_status("No connection.\nPlease try again!");
    QCOMPARE(window.status_text(), std::string("No connection.\nPlease try again!"));
    QCOMPARE(status.text(), QString("No connection.\nPlease try again!"));
    // Both lines fit into the label, and the label into the window.
    QVERIFY(status.height() >= 2 * status.fontMetrics().lineSpacing());
    QVERIFY(status.geometry().bottom() < window.height());
    // Markup is shown as it is, not interpreted.
    window.set_status("<b>x</b>");
    // A label left at its automatic format would take the text above for rich text and show a bold
    // x without the tags. File names and messages must appear letter for letter.
    QCOMPARE(status.textFormat(), Qt::PlainText);
    // A short text after longer ones must replace them completely, with no second line left over.
    window.set_status("Download finished!");
    QCOMPARE(window.status_text(), std::string("Download finished!"));
}

// An empty chosen path stands for a cancelled chooser. The field must then keep what was typed to
// the letter, double and trailing blanks included.
void MainWindowTest::select_directory_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("shown");
    QTest::newRow("cancel keeps typed text") << "d:/my  folder " << "" << "d:/my  folder ";
    QTest::newRow("cancel keeps an empty field") << "" << "" << "";
    // Each backslash is turned into a slash and the one at the end is kept as a slash too, so the
    // path still ends in a separator.
    QTest::newRow("backslashes become slashes") << "typed" << "C:\\Users\\me\\patches\\" << "C:/Users/me/patches/";
    QTest::newRow("a plain path replaces the text") << "old text" << "/home/me/kelvo" << "/home/me/kelvo";
}

void MainWindowTest::select_directory() {
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QFETCH(QString, shown);
    int asked = 0;
    // The fourth argument takes the place of the real folder dialog, which would wait for a user.
    // Counting the calls shows that one click asks exactly once.
    MainWindow window(default_preset, false, {}, [&] {
        ++asked;
        return chosen;
    });
    show_and_wait(window);
    type_into(window, "folder_field", typed);
    window.set_status("before");
    // A plain click is enough, without waiting for an action: the chooser is called while the
    // click is handled, so the count and the field can be checked right after it.
    click(window, "select_directory_button");
    QCOMPARE(asked, 1);
    QCOMPARE(child<QLineEdit>(window, "folder_field").text(), shown);
    QCOMPARE(window.status_text(), std::string("before"));
    // Choosing a folder saves nothing.
    QVERIFY(kelvo::testing::folder_entries(fs::current_path()).empty());
}

// Qt does not support exceptions passing through its event handling, so the window has to catch
// this one where it calls the chooser and turn it into a report. The field and the status must
// then look as if the button had not been pressed.
void MainWindowTest::a_failing_chooser_leaves_the_window_as_it_was() {
    MainWindow window(default_preset, false, {},
                      []() -> QString { throw std::runtime_error("the chooser broke"); });
    show_and_wait(window);
    CapturedErrors errors;
    click(window, "select_directory_button");
    QVERIFY2(is_one_error_line(errors.text()), errors.text().c_str());
    QVERIFY(errors.text().find("the chooser broke") != std::string::npos);
    QVERIFY(window.isVisible());
    QCOMPARE(window.status_text(), std::string("Ready!"));
    QCOMPARE(child<QLineEdit>(window, "folder_field").text(), QString("downloads"));
}

void MainWindowTest::each_button_runs_its_own_command() {
    std::vector<std::string> ran;
    // Makes a command that just notes its name. The names are added on the worker thread and read
    // here only after press has waited for the action to end, so the vector needs no lock.
    const auto record = [&ran](const char* name) {
        return [&ran, name](kelvo::transfer::Engine&) { ran.emplace_back(name); };
    };
    MainWindow window(default_preset, false,
                      WindowCommands{record("files"), record("manifest"), record("solidpkg"), record("date")},
                      [] { return QString(); });
    show_and_wait(window);
    // Five buttons are pressed but four names are expected: Select Directory calls the chooser and
    // runs no command. As no action starts for it, the wait in press ends at once.
    for (const char* button : {"download_files_button", "download_manifest_button", "download_solidpkg_button",
                               "check_date_button", "select_directory_button"}) {
        press(window, button);
    }
    QCOMPARE(ran, (std::vector<std::string>{"files", "manifest", "solidpkg", "date"}));
}

void MainWindowTest::an_error_escaping_a_command_leaves_the_window_usable() {
    int presses = 0;
    MainWindow window(default_preset, false,
                      WindowCommands{[&presses](kelvo::transfer::Engine&) {
                                         // The first press raises the count to 1 and throws, the
                                         // second raises it to 2 and returns normally. The second
                                         // press can only be counted if the window enabled the
                                         // button again after the error.
                                         if (++presses == 1) throw std::runtime_error("first press fails");
                                     },
                                     {}, {}, {}});
    show_and_wait(window);
    CapturedErrors errors;
    press(window, "download_files_button");
    QVERIFY2(is_one_error_line(errors.text()), errors.text().c_str());
    QVERIFY(window.isVisible());
    // The error goes to the error output alone. The status line still has its text from before the
    // press.
    QCOMPARE(window.status_text(), std::string("Ready!"));
    press(window, "download_files_button");
    QCOMPARE(presses, 2);
    QVERIFY2(is_one_error_line(errors.text()), errors.text().c_str());  // no second report
}

// The whole way of a successful press: typed version, archive volumes from the server, files in
// the save folder, console text and saved settings.
void MainWindowTest::download_files_fetches_the_whole_archive() {
    ActionRig rig;
    const auto archive = kelvo::testing::serve_split_archive(rig.root.path(), live_main, "229to230", 150000);
    // Makes sure that the archive really is split. With a single file, the comparisons below would
    // pass without showing that further volumes are fetched.
    QVERIFY(archive.files.size() >= 3);
    show_and_wait(*rig.window);
    type_into(*rig.window, "version_field", "230");
    CapturedErrors errors;
    press(*rig.window, "download_files_button");
    QCOMPARE(rig.window->status_text(), std::string("Download finished!"));
    QCOMPARE(errors.text(), std::string());
    // The equal number of entries rules out leftovers such as partial files. Together with the
    // comparison of each file below, it means that the folder holds the archive and nothing else.
    QCOMPARE(kelvo::testing::folder_entries(rig.save.path()).size(), archive.files.size());
    for (const auto& file : archive.files) {
        QVERIFY2(kelvo::testing::same_file_contents(archive.folder / file, rig.save.path() / file), file.c_str());
    }
    // With the variant XtoY the typed 230 becomes 229to230, the step from the version before it.
    // The console may be read here because press returned after the action's end.
    QVERIFY(rig.console.find("Download of Live main version 229to230 started!") != std::string::npos);
    // The press saved the selection for the next start.
    const SavedSelection saved = kelvo::actions::read_settings(rig.work.path());
    QCOMPARE(saved.channel, std::string("Live"));
    QCOMPARE(saved.folder, rig.save.str());
}

// The channel PTS and the file type de_de together give the file name with "test_de_de" in it. The
// manifest goes into the save folder under the same name it has on the server.
void MainWindowTest::download_manifest_fetches_the_manifest_once() {
    ActionRig rig;
    fs::create_directories(rig.root.path() / "patch");
    kelvo::testing::serve_file(rig.root.path(), "/patch/assets_kelvo_test_de_de.patchmanifest", "manifest");
    show_and_wait(*rig.window);
    choose(*rig.window, "channel_menu", "PTS");
    choose(*rig.window, "file_type_menu", "de_de");
    press(*rig.window, "download_manifest_button");
    QCOMPARE(rig.window->status_text(), std::string("Download finished!"));
    QCOMPARE(kelvo::testing::read_file(rig.save.path() / "assets_kelvo_test_de_de.patchmanifest"),
             std::string("manifest"));
    QCOMPARE(rig.server.request_count("/patch/assets_kelvo_test_de_de.patchmanifest"), 1);
    // The version field plays no part; a second press finds the file there.
    press(*rig.window, "download_manifest_button");
    // The file already in the save folder decides this outcome: the count of requests stays at 1,
    // so the server is not even asked.
    QCOMPARE(rig.window->status_text(), std::string("File already exists!"));
    QCOMPARE(rig.server.request_count("/patch/assets_kelvo_test_de_de.patchmanifest"), 1);
}

void MainWindowTest::download_solidpkg_resolves_a_version_number() {
    ActionRig rig;
    kelvo::testing::serve_file(rig.root.path(), "/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg",
                               "solid package");
    show_and_wait(*rig.window);
    // The catalogue turns 5.9.0 into 230, which gives the range 229to230 in the file name. The
    // console line keeps the typed form in parentheses at its end.
    type_into(*rig.window, "version_field", "5.9.0");
    press(*rig.window, "download_solidpkg_button");
    QCOMPARE(rig.window->status_text(), std::string("Download finished!"));
    QCOMPARE(kelvo::testing::read_file(rig.save.path() / "assets_kelvo_main_229to230.solidpkg"),
             std::string("solid package"));
    QVERIFY(rig.console.find("version 229to230 started! (5.9.0)") != std::string::npos);
}

void MainWindowTest::see_creation_date_reads_the_archive_date() {
    ActionRig rig;
    // A real archive whose version member is dated 5 March 2021.
    const fs::path folder = kelvo::testing::server_archive_folder(rig.root.path(), live_main, "0to300");
    // The variant 0toY with version 300 asks for 0to300, so the archive has to be stored under
    // that name. The member's date is the one the status line must report, not the time at which
    // the test made the archive.
    kelvo::testing::make_split_zip(folder, "assets_kelvo_main_0to300",
                                   {{"assets_kelvo_main.version", 64, "2021-03-05 12:00"}}, "64k");
    show_and_wait(*rig.window);
    choose(*rig.window, "patch_variant_menu", "0toY");
    type_into(*rig.window, "version_field", "300");
    type_into(*rig.window, "folder_field", "");  // the date check needs no folder
    press(*rig.window, "check_date_button");
    // Day, month and year without leading zeros: 2021-03-05 becomes 5.3.2021.
    QCOMPARE(rig.window->status_text(), std::string("File created on: 5.3.2021"));
    // The date check keeps its ".zip" in the working folder, so the user's save folder stays
    // empty.
    QVERIFY(fs::exists(rig.work.path() / "assets_kelvo_main_0to300.zip"));
    QVERIFY(kelvo::testing::folder_entries(rig.save.path()).empty());
}

void MainWindowTest::refusals_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("status");
    const QString ask_version = "Please enter the version number,\nyou want to download!";
    const QString ask_location = "Please enter the location,\nwhere you want to save the files!";
    // Both fields are empty here, but the message asks for the version, so the version is checked
    // before the folder.
    QTest::newRow("files, no version") << "download_files_button" << "" << "" << ask_version;
    QTest::newRow("files, no folder") << "download_files_button" << "230" << "" << ask_location;
    QTest::newRow("solidpkg, no version") << "download_solidpkg_button" << "" << "x" << ask_version;
    QTest::newRow("manifest, no folder") << "download_manifest_button" << "230" << "" << ask_location;
    // The date check has its own wording, "to see" instead of "to download". Its folder is filled
    // in so that the missing version is the one thing that can be refused.
    QTest::newRow("date, no version") << "check_date_button" << "" << "x"
                                      << "Please enter the version number,\nyou want to see!";
}

void MainWindowTest::refusals() {
    QFETCH(QString, button);
    QFETCH(QString, version);
    QFETCH(QString, folder);
    QFETCH(QString, status);
    ActionRig rig;
    show_and_wait(*rig.window);
    type_into(*rig.window, "version_field", version);
    type_into(*rig.window, "folder_field", folder);
    press(*rig.window, button.toUtf8().constData());
    QCOMPARE(QString::fromStdString(rig.window->status_text()), status);
    // A refusal comes before anything else happens: no request reaches the server, and the
    // selection is not saved, so the settings file is never made.
    QVERIFY(rig.server.requests().empty());
    QVERIFY(!fs::exists(rig.work.path() / kelvo::actions::settings_file_name));
}

void MainWindowTest::an_action_ending_in_an_error_report_leaves_the_window_usable() {
    ActionRig rig;
    kelvo::testing::serve_file(rig.root.path(), "/patch/assets_kelvo_main/assets_kelvo_main_229to230.solidpkg",
                               "solid package");
    show_and_wait(*rig.window);
    // This text is neither a number nor a version in the catalogue. Unlike an empty field, it is
    // not answered in the status line but ends the action with an error report.
    type_into(*rig.window, "version_field", "abc");
    {
        // The inner block ends the capture before the second press, so the check covers the errors
        // of the first press alone.
        CapturedErrors errors;
        press(*rig.window, "download_solidpkg_button");
        QVERIFY2(is_one_error_line(errors.text()), errors.text().c_str());
    }
    QVERIFY(rig.window->isVisible());
    QCOMPARE(rig.window->status_text(), std::string("Ready!"));
    type_into(*rig.window, "version_field", "230");
    press(*rig.window, "download_solidpkg_button");
    QCOMPARE(rig.window->status_text(), std::string("Download finished!"));
    QVERIFY(fs::exists(rig.save.path() / "assets_kelvo_main_229to230.solidpkg"));
}

void MainWindowTest::the_window_has_the_program_icon() {
    MainWindow window(default_preset, false, {});
    // Lists the sizes the icon really contains. A pixmap alone would prove less, because an icon
    // can scale another size to answer a request.
    const QList<QSize> sizes = window.windowIcon().availableSizes();
    QVERIFY(sizes.contains(QSize(48, 48)));
    QVERIFY(sizes.contains(QSize(128, 128)));
    QVERIFY(!window.windowIcon().pixmap(48, 48).isNull());
    // The application carries the desktop entry's name, by which a desktop
    // finds the entry and its icon for the window.
    kelvo::window::identify_application();
    QCOMPARE(QGuiApplication::desktopFileName(), QString("kelvo-patch"));
    QVERIFY(QApplication::windowIcon().availableSizes().contains(QSize(48, 48)));
}

// The status line's texts as the event loop sees them, each once, in order.
class StatusWatch {
public:
    // Begins with the text shown at this moment, then samples it every 5 ms on the GUI thread. A
    // text that stands for less than that can be missed, so the transfer must be slow. The window
    // must outlive the watch, which holds a reference to it.
    explicit StatusWatch(const MainWindow& window) : texts{QString::fromStdString(window.status_text())} {
        QObject::connect(&timer_, &QTimer::timeout, [this, &window] {
            const QString text = QString::fromStdString(window.status_text());
            // Only repeats in a row are dropped. A text that returns after another one is listed
            // again, so the list shows the true sequence.
            if (texts.isEmpty() || texts.back() != text) texts << text;
        });
        timer_.start(5);
    }
    QStringList texts;

private:
    QTimer timer_;
};

void MainWindowTest::the_status_line_tells_each_file_of_the_archive() {
    ActionRig rig;
    const auto archive = kelvo::testing::serve_split_archive(rig.root.path(), live_main, "229to230", 150000);
    QCOMPARE(archive.files.size(), std::size_t(3));
    // The ".z01" is there already: it is not fetched, and not told.
    fs::copy_file(archive.folder / archive.files[1], rig.save.path() / archive.files[1]);
    // Slow enough that each text stands for a good part of a second.
    rig.server.set_body_rate(slow_rate / 4);
    MainWindow& window = *rig.window;
    show_and_wait(window);
    type_into(window, "version_field", "230");
    // Differs from the usual "Ready!", so the first entry of the watch can be recognised as the
    // text from before the press.
    window.set_status("before");
    StatusWatch watch(window);
    // While the second of the two volumes comes, half of the archive's volumes are in.
    const QString second = "Downloading assets_kelvo_main_229to230.z02 (2 of 2)";
    const auto& bar = child<QProgressBar>(window, "progress_bar");
    QList<int> fill;
    QTimer fill_watch;
    QObject::connect(&fill_watch, &QTimer::timeout, [&] {
        // A value counts only while the bar is visible and the status names the second volume, so
        // figures from the ".zip" stay out of the list.
        if (bar.isVisible() && QString::fromStdString(window.status_text()) == second) fill << bar.value();
    });
    fill_watch.start(5);
    press(window, "download_files_button");
    // The loop below would pass on an empty list without checking anything, so at least one value
    // must have been seen.
    QVERIFY(!fill.isEmpty());
    // One of two volumes is already in the folder, which makes 1 / 2 = 50 percent before the
    // second begins. A bar that counted just the current file would start again near 0.
    for (const int value : fill) QVERIFY2(value >= 50, qPrintable(QString::number(value)));
    QCOMPARE(watch.texts.front(), QString("before"));
    QCOMPARE(watch.texts.back(), QString("Download finished!"));
    const QStringList told = watch.texts.filter(QRegularExpression("^Downloading "));
    // The ".zip" is told without a count, and the missing volume is told as 2 of 2: the existing
    // one is counted although it is not fetched.
    QCOMPARE(told, QStringList({"Downloading assets_kelvo_main_229to230.zip", second}));
    QVERIFY(!child<QProgressBar>(window, "progress_bar").isVisible());
}

void MainWindowTest::an_error_report_after_a_fetch_leaves_the_status_as_before_the_press() {
    ActionRig rig;
    // A ".zip" without the version member: the date check fetches it, then
    // ends in an error report.
    serve_action_files(rig.root.path(), 1000);
    show_and_wait(*rig.window);
    type_into(*rig.window, "version_field", "230");
    rig.window->set_status("before");
    CapturedErrors errors;
    press(*rig.window, "check_date_button");
    QVERIFY2(is_one_error_line(errors.text()), errors.text().c_str());
    // One request proves that the fetch took place, so the status line had a reason to change
    // before the error came.
    QCOMPARE(rig.server.request_count("/patch/assets_kelvo_main/assets_kelvo_main_229to230/assets_kelvo_main_229to230.zip"), 1);
    // The text of the fetch must not stay behind. The window puts back what stood there before the
    // press, here "before" and not "Ready!".
    QCOMPARE(rig.window->status_text(), std::string("before"));
}

void MainWindowTest::return_in_the_version_field_presses_download_files() {
    ActionRig rig;
    serve_action_files(rig.root.path(), 1000);
    show_and_wait(*rig.window);
    type_into(*rig.window, "version_field", "230");
    QTest::keyClick(&child<QLineEdit>(*rig.window, "version_field"), Qt::Key_Return);
    // The key starts the action at once, before control returns to the test, so no waiting is
    // needed to see it running.
    QVERIFY(rig.window->action_running());
    QTRY_VERIFY_WITH_TIMEOUT(!rig.window->action_running(), action_timeout_ms);
    QCOMPARE(rig.window->status_text(), std::string("Download finished!"));
    QVERIFY(fs::exists(rig.save.path() / "assets_kelvo_main_229to230.zip"));
    QVERIFY(rig.console.find("Download of Live main version 229to230 started! (230)") != std::string::npos);
    // Return in the folder field starts nothing.
    const std::size_t asked = rig.server.requests().size();
    QTest::keyClick(&child<QLineEdit>(*rig.window, "folder_field"), Qt::Key_Return);
    // Checked right after the key because a start would already show, as it did for the version
    // field above.
    QVERIFY(!rig.window->action_running());
    QCOMPARE(rig.server.requests().size(), asked);
}

void MainWindowTest::a_slow_transfer_keeps_the_window_alive() {
    ActionRig rig;
    // At 262144 bytes a second, a million bytes take nearly four seconds, long enough for the
    // checks made during the transfer.
    constexpr std::size_t size = 1000 * 1000;
    serve_action_files(rig.root.path(), size);
    rig.server.set_body_rate(slow_rate);
    MainWindow& window = *rig.window;
    show_and_wait(window);
    type_into(window, "version_field", "230");
    const auto& bar = child<QProgressBar>(window, "progress_bar");
    const auto& stop = child<QPushButton>(window, "stop_button");
    QVERIFY(!bar.isVisible());
    QVERIFY(!stop.isVisible());

    // What the event loop does while the action runs: a timer's ticks, the
    // bar's repaints, and the figures it shows.
    int ticks_while_running = 0;
    // A set keeps different values only, so its size tells how many positions the bar was seen in.
    QSet<int> values;
    QStringList texts;
    QString tooltip;
    QTimer timer;
    // Runs in the event loop, so it ticks only if the GUI thread is free. If the transfer blocked
    // that thread, the count would stay near zero. Figures are read just while the bar is shown,
    // since a hidden bar may hold old ones.
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (!window.action_running()) return;
        ++ticks_while_running;
        if (bar.isVisible()) {
            values.insert(bar.value());
            if (texts.isEmpty() || texts.back() != bar.text()) texts << bar.text();
            tooltip = bar.toolTip();
        }
    });
    timer.start(20);
    // Made before the click, so the first paint of the bar is counted too.
    const PaintCounter bar_paints(child<QProgressBar>(window, "progress_bar"));

    CapturedErrors errors;
    // A click without waiting for the end, because the following checks look at the window while
    // the transfer is still going on.
    click(window, "download_files_button");
    QVERIFY(window.action_running());
    QVERIFY(buttons_enabled(window, false));
    QVERIFY(stop.isVisible());
    // The bar does not have to be there right after the click, unlike the Stop button, so the test
    // waits for it before it reads the status and the layout.
    QTRY_VERIFY_WITH_TIMEOUT(bar.isVisible(), action_timeout_ms);
    // The status line says what comes in; the strip is readable: the
    // default font with room for its text, clear of every widget shown and
    // of the window's edge.
    QCOMPARE(window.status_text(), std::string("Downloading assets_kelvo_main_229to230.zip"));
    QCOMPARE(bar.font(), QApplication::font());
    QVERIFY2(bar.height() >= bar.fontMetrics().height() + 2, qPrintable(QString::number(bar.height())));
    for (const QWidget* other : window.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (other != &bar && other->isVisible())
            QVERIFY2(!bar.geometry().intersects(other->geometry()), qPrintable(other->objectName()));
    }
    QVERIFY(bar.geometry().bottom() < child<QLabel>(window, "status_line").y());
    // The window shows what is typed meanwhile, and another press waits.
    type_into(window, "version_field", "231");
    QCOMPARE(child<QLineEdit>(window, "version_field").text(), QString("231"));
    // The button is disabled now, so this click must have no effect. The request count at the end
    // of the test confirms that no manifest was asked for.
    click(window, "download_manifest_button");
    QTRY_VERIFY_WITH_TIMEOUT(!window.action_running(), action_timeout_ms);

    // Far fewer than a timer of 20 ms would give in this time, so a busy machine passes while a
    // blocked event loop does not.
    QVERIFY2(ticks_while_running >= 5, qPrintable(QString::number(ticks_while_running)));
    QVERIFY(bar_paints.paints >= 2);
    QVERIFY2(values.size() >= 2, "the bar never moved");
    // The file's name, then its percent (the whole archive's, which is this
    // one file) and the rate; the tooltip has the figures of the console's line.
    const QRegularExpression figures(R"(^assets_kelvo_main_229to230\.zip  (\d+)% \[\d+(\.\d\d)?mb/s\]$)");
    // A matching text is "assets_kelvo_main_229to230.zip  42% [0.25mb/s]": two blanks after the
    // name, and a rate that is either whole or has exactly two decimals.
    for (const QString& text : texts) QVERIFY2(figures.match(text).hasMatch(), qPrintable(text));
    QVERIFY(QRegularExpression(R"(^(\d+)% (\d+) / 1000000 \[\d+(\.\d\d)?mb/s\]$)").match(tooltip).hasMatch());
    QVERIFY(texts.size() >= 2);

    // At the end all is back as at rest, and the action did what it does.
    QVERIFY(buttons_enabled(window, true));
    QVERIFY(!stop.isVisible());
    QVERIFY(!bar.isVisible());
    QCOMPARE(window.status_text(), std::string("Download finished!"));
    QCOMPARE(errors.text(), std::string());
    QVERIFY(kelvo::testing::same_file_contents(
        kelvo::testing::server_archive_folder(rig.root.path(), live_main, "229to230") / "assets_kelvo_main_229to230.zip",
        rig.save.path() / "assets_kelvo_main_229to230.zip"));
    // The action read the selection of its press, and the second press did nothing.
    QVERIFY(rig.console.find("version 229to230 started! (230)") != std::string::npos);
    QCOMPARE(rig.server.request_count("/patch/assets_kelvo_main.patchmanifest"), 0);
}

// Pairs each action with Stop or Esc. An empty console text means that the console is not checked,
// while an empty error is compared, so nothing at all may be reported there. Files and solidpkg
// tell the stop on the console, while manifest and date end with the error report.
void MainWindowTest::stopping_gives_what_ctrl_c_gives_data() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("escape");  // the Esc key, else the Stop button
    QTest::addColumn<QString>("console");  // a line the console shows, or ""
    QTest::addColumn<QString>("error");    // the error report, or ""
    const QString stopped = "\nYou stopped the download!\n";
    const QString interrupted = "kelvo-patch: error: interrupted by the user (Ctrl+C)\n";
    QTest::newRow("files, Stop") << "download_files_button" << false << stopped << "";
    QTest::newRow("files, Esc") << "download_files_button" << true << stopped << "";
    QTest::newRow("solidpkg, Stop") << "download_solidpkg_button" << false << stopped << "";
    QTest::newRow("manifest, Esc") << "download_manifest_button" << true << "" << interrupted;
    QTest::newRow("date, Stop") << "check_date_button" << false << "" << interrupted;
}


namespace {

// A shown window whose version field names 230, against a server that sends
// the archive's 4 MB slowly: a press starts a transfer that lasts.
MainWindow& slow_download_ready(ActionRig& rig) {
    // Four million bytes at 262144 a second take about fifteen seconds, so a stop soon after the
    // start comes well before the end. The returned window belongs to the rig, which must outlive
    // the reference.
    serve_action_files(rig.root.path(), 4 * 1000 * 1000);
    rig.server.set_body_rate(slow_rate);
    MainWindow& window = *rig.window;
    show_and_wait(window);
    type_into(window, "version_field", "230");
    return window;
}

}  // namespace

void MainWindowTest::stopping_gives_what_ctrl_c_gives() {
    QFETCH(QString, button);
    QFETCH(bool, escape);
    QFETCH(QString, console);
    QFETCH(QString, error);
    ActionRig rig;
    MainWindow& window = slow_download_ready(rig);
    window.set_status("before");
    CapturedErrors errors;
    click(window, button.toUtf8().constData());
    // The bar is the sign that data is coming in. Stopping earlier could hit the time before the
    // transfer, which is a different case.
    QTRY_VERIFY_WITH_TIMEOUT(child<QProgressBar>(window, "progress_bar").isVisible(), action_timeout_ms);
    if (escape) {
        // Typed with the focus in a field, as a user would.
        child<QLineEdit>(window, "version_field").setFocus();
        // The key goes to the line edit and not to the window, so Esc has to take effect from
        // inside a field as well.
        QTest::keyClick(&child<QLineEdit>(window, "version_field"), Qt::Key_Escape);
    } else {
        click(window, "stop_button");
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.action_running(), action_timeout_ms);
    // Long before the body's end.
    QVERIFY(rig.server.requests_seen().back().sent < 4 * 1000 * 1000);
    if (!console.isEmpty())
        QVERIFY2(rig.console.find(console.toStdString()) != std::string::npos, rig.console.c_str());
    // The whole error text is compared, so a second report or any other output would fail the
    // test.
    QCOMPARE(QString::fromStdString(errors.text()), error);
    // Whatever the action makes of the stop on the console, the status line says it.
    QCOMPARE(window.status_text(), std::string("You stopped the download!"));
    // Nothing under a final name, in the save folder or the working folder;
    // at most the partial file that a later press continues.
    QVERIFY(kelvo::testing::entries_but_kept_partial(rig.save.path()).empty());
    // The settings file is expected here because a press may save the selection before its
    // transfer starts. Any other finished file would be a download that was stopped but kept.
    for (const auto& name : kelvo::testing::entries_but_kept_partial(rig.work.path()))
        QVERIFY2(name == kelvo::actions::settings_file_name, name.c_str());
    QVERIFY(buttons_enabled(window, true));
    QVERIFY(!child<QPushButton>(window, "stop_button").isVisible());
    // The next press runs as usual and asks the server again.
    rig.server.set_body_rate(0);
    const std::size_t asked = rig.server.requests().size();
    press(window, button.toUtf8().constData());
    // A stop that stayed set would end the next action before it asked for anything. More requests
    // than before show that the stop applied to one action only.
    QVERIFY(rig.server.requests().size() > asked);
}

void MainWindowTest::stop_and_escape_do_nothing_while_idle() {
    ActionRig rig;
    show_and_wait(*rig.window);
    // The interrupt flag is shared by the whole process and earlier tests stop actions, so it is
    // cleared first. Otherwise the check below could find an old request.
    kelvo::platform::clear_interrupt();
    rig.window->stop_action();
    QTest::keyClick(rig.window.get(), Qt::Key_Escape);
    // A request left behind while idle would stop the next action the user starts.
    QVERIFY(!kelvo::platform::interrupt_requested());
    QVERIFY(rig.window->isVisible());
    QCOMPARE(rig.window->status_text(), std::string("Ready!"));
}

// The first column is the status asked for by a signal, with 0 for a user who closes the window.
// The second is what the program must end with. 143 is 128 plus 15, the number of SIGTERM, as
// shells report it.
void MainWindowTest::ending_mid_transfer_stops_it_then_closes_data() {
    QTest::addColumn<int>("run_end");  // 0: the user closes the window
    QTest::addColumn<int>("status");
    QTest::newRow("close") << 0 << 0;
    // What the handler does for SIGTERM during an action.
    QTest::newRow("SIGTERM") << 143 << 143;
}

// The transfer stops as for Ctrl+C, then the window closes and the program
// ends with the status.
void MainWindowTest::ending_mid_transfer_stops_it_then_closes() {
    QFETCH(int, run_end);
    QFETCH(int, status);
    ActionRig rig;
    MainWindow& window = slow_download_ready(rig);
    CapturedErrors errors;
    click(window, "download_files_button");
    QTRY_VERIFY_WITH_TIMEOUT(child<QProgressBar>(window, "progress_bar").isVisible(), action_timeout_ms);
    if (run_end == 0) {
        // The close waits for the action, which it stops.
        QVERIFY(!window.close());
    } else {
        // Only makes the request, without touching the window. The window has to notice it by
        // itself, stop the transfer and close.
        kelvo::platform::request_run_end(run_end);
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), action_timeout_ms);
    // The request is process-wide like the interrupt flag. It is cleared before the checks below,
    // because a failing one leaves the function at once and the request would then reach the tests
    // that follow.
    kelvo::platform::clear_run_end();
    // By the time the window disappears the action must have ended, so the worker does not go on
    // behind a closed window.
    QVERIFY(!window.action_running());
    QCOMPARE(window.exit_status(), status);
    QVERIFY2(rig.console.find("\nYou stopped the download!\n") != std::string::npos, rig.console.c_str());
    QCOMPARE(errors.text(), std::string());
    QVERIFY(kelvo::testing::entries_but_kept_partial(rig.save.path()).empty());
}

void MainWindowTest::closing_while_idle_closes_at_once() {
    ActionRig rig;
    show_and_wait(*rig.window);
    // close() returns true when the window accepts it. During a transfer the same call returns
    // false and the window goes later, so this also shows that no wait is left over when idle.
    QVERIFY(rig.window->close());
    QVERIFY(!rig.window->isVisible());
}

int main(int argc, char** argv) {
    // Runs anywhere, display or not, unless a platform is chosen.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // The platform is chosen while this object is built, so the variable has to be set before it.
    // The last argument of setenv, 0, keeps a value that is already there.
    QApplication application(argc, argv);
    // Comes after the application because widgets need one, and is therefore also destroyed before
    // it.
    MainWindowTest test;
    // Returns the number of failed tests, so the exit status is 0 only if none failed. Passing on
    // the arguments allows single tests to be chosen on the command line.
    return QTest::qExec(&test, argc, argv);
}

#include "main_window_qtest.moc"
