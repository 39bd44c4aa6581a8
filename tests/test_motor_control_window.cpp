// The motor control page on the simulated bus: what each control sends, what
// a read shows, and how the status monitor follows the node.
#include "bus_simulator.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "support/gui_helpers.h"
#include "views/log_view.h"
#include "views/main_window.h"
#include "views/axis_param_panel.h"
#include "views/motor_control_window.h"
#include "views/status_monitor.h"
#include "views/node_config_window.h"
#include "views/offline_program_window.h"
#include "views/position_plot.h"
#include "views/station_info.h"
#include "views/status_light.h"
#include "views/strict_int_validator.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTabBar>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTranslator>

#include <memory>

namespace {

using Frames = QList<QByteArray>;

// Builds the description of one simulated node. The defaults give a KVX208-B4 that has a motor 5,
// switched off, so node_setup(1) is the plain four-axis case. A test that needs motor 5 running
// passes true, true for the last two arguments, and one that needs a node without it passes false
// for the third.
NodeSetup node_setup(int address, const QString& product = QStringLiteral("KVX208-B4"),
                     bool motor5_present = true, bool motor5_enabled = false) {
    NodeSetup spec;
    spec.address = address;
    spec.product = product;
    spec.motor5_present = motor5_present;
    spec.motor5_enabled = motor5_enabled;
    return spec;
}

// The frames of reading all parameters of node 1, with the motor 5 query.
Frames read_frames(int axes) {
    // Five questions about the node as a whole come first, and the motor 5 query closes the list.
    // Between them each axis gives one selecting frame and four questions, axes 1 and 2 three
    // more. Four axes therefore make 5 + 4*5 + 2*3 + 1 = 32 frames and five axes 37. Tests compare
    // the journal with this list in order, so a reordered read fails them just as a missing
    // question does.
    Frames frames{"/1?aA", "/1?1", "/1?3", "/1?aV", "/1?9"};
    for (int axis = 1; axis <= axes; ++axis) {
        // The questions after this carry no axis number. They follow the frame that selects the
        // axis, so this frame has to come first in the axis's group.
        frames << "/1aM" + QByteArray::number(axis) + "R"
               << "/1?6"
               << "/1?5"
               << "/1?7"
               << "/1?a8";
        // Axes 1 and 2 are the ones whose tabs have encoder fields, and these three extra
        // questions are expected for them alone.
        if (axis <= 2)
            frames << "/1?8"
                   << "/1?aE"
                   << "/1?aC";
    }
    return frames << "/1?aN";
}

// Chains one block per axis into a single frame with one closing R. For example pp_blocks(2,
// "dV9") gives "/1aM1dV9aM2dV9R". A multi-axis PP or PV start is expected as this one frame, not
// as one frame for each axis.
QByteArray pp_blocks(int axes, const QByteArray& block) {
    QByteArray frame = "/1";
    for (int axis = 1; axis <= axes; ++axis)
        frame += "aM" + QByteArray::number(axis) + block;
    return frame + "R";
}

// Copies out the visible entries in their order, so that one comparison checks the texts, the
// count and the sequence. The sequence matters because other tests choose entries by index.
QStringList combo_items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

} // namespace

// Drives the real main window against a simulated bus. A test calls ready(), or open_bus() and
// select_station(), then works the widgets and checks three outlets: the frames the bus
// journalled, the lines the log view shows, and the records in the error log file. Requests run on
// the AsyncLoop while the widgets live on the GUI thread, so effects are waited for with QTRY
// macros, and settle() comes before a check that nothing more happened. The loop lasts for the
// whole run; window and bus are made anew for each test that needs them.
class TestMotorControlWindow : public QObject {
    Q_OBJECT

private:
    // Shared between the loop and the windows: initTestCase() hands it to the loop's start and
    // make_test_window() receives the same pointer.
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    // Started once in initTestCase() and stopped in cleanupTestCase(). Work still queued at the
    // end of one test would run into the next, which is why cleanup() winds the window down and
    // settles before it lets go of the bus.
    std::unique_ptr<AsyncLoop> loop;
    // Holds app.log, the file that init() opens and error_records() reads back. The directory is
    // removed with the test object.
    QTemporaryDir dir;
    // Null until a test calls open_bus() or makes the bus itself. sent() dereferences it without a
    // check, so a test without a bus must not call it.
    std::unique_ptr<BusSimulator> bus;
    // Declared after the bus, so it would be destroyed before it. cleanup() keeps the same order
    // explicitly.
    std::unique_ptr<MainWindowApp> window;
    // Borrowed from the window and valid only as long as that window. A test that replaces the
    // window has to fetch the page again, as building_the_page_sends_and_logs_nothing() does.
    MotorControlWindow* page = nullptr;

    // Used in two places: before clearing the journal or the log, so that late output of the setup
    // is not taken for the test's own, and before asserting that nothing was sent, since an
    // immediate check could pass merely because the work had not run yet.
    void settle() { settle_tasks(*loop); }

    // Reads what the user would see in the log view, not the frames on the bus. Lines reach the
    // view a little after the action, so a test settles or retries before it compares them.
    QStringList log_lines() const { return shown_log_lines(*window); }

    // Reads the file that init() opened. Tests use its size as the signal that a failure has been
    // reported, and an empty list as proof that an action ended without one.
    QStringList error_records() const { return error_log_records(dir.filePath("app.log")); }

    // The texts of the frames the simulator has journalled since the last clear_journal(), oldest
    // first. It is a copy made at the time of the call, so QTRY macros have to call it anew on
    // each try instead of testing a stored list.
    Frames sent() const {
        Frames frames;
        for (const JournalEntry& entry : bus->journal())
            frames << entry.text;
        return frames;
    }

    // A bus with these nodes, the line open, and nothing scanned.
    void open_bus(const QList<NodeSetup>& nodes) {
        // The nodes are added before the bus starts. A test may still add one later, as
        // live_positions_of_another_node_are_dropped() does for its node 2.
        bus = std::make_unique<BusSimulator>();
        for (const NodeSetup& spec : nodes)
            bus->add_node(spec);
        bus->start();
        const QString path = bus->device_path();
        // The connection is opened on the loop, where the request service does its work, and
        // result() blocks until that is done. The path is captured by value, and the line is
        // certainly open when the window is told about it.
        loop->submit([this, path] {
                window->request_service()->connect_serial(path, 9600, QStringLiteral("N"), 8, 1.0);
            })
            .result();
        // The request service was connected directly, without the window's own connect action, so
        // the window has to be told that a line is open. Without this step it would still behave
        // as disconnected.
        window->adopt_open_line();
    }

    // Lists a station and clicks it, as after a scan.
    void select_station(const QString& node, const QString& product) {
        // The list takes ownership of the item. Each call appends an entry, so choosing node 1,
        // node 2 and node 1 again leaves three entries; the click goes to the newest one.
        station_list_of(*window)->addItem(
            new StationInfo(KVX208_version{node, product, product + " V2 0 4", "2024", false}));
        QListWidget* list = station_list_of(*window);
        const QRect rect = list->visualItemRect(list->item(list->count() - 1));
        // The choice is made with a real mouse click in the viewport, so it runs through the same
        // signals as a user's. If the page holds unsaved edits, this click opens a modal box and
        // does not return until the box is answered.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Node 1 on the bus and selected; the page entered with the monitor off,
    // its first read done, the journal and the log emptied.
    void ready(const NodeSetup& spec = node_setup(1)) {
        // The station chosen next is node "1", so a spec passed in must have address 1, or the
        // page would talk to an address without a node.
        open_bus({spec});
        select_station(QStringLiteral("1"), spec.product);
        // Switched off before the page is entered. A running monitor would mix its polls into the
        // journal, and tests that compare the whole list of sent frames could not hold.
        w<QCheckBox>("port_status_monitor")->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // The read button is disabled while a read runs, so its return to enabled marks the end of
        // the first read. If this times out, the macro leaves ready() only: the test is marked
        // failed, but its body goes on.
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        settle();
        // Cleared after settling, so the frames of the first read and their log lines are gone and
        // a test can compare with the exact list it expects.
        bus->clear_journal();
        window->clear_log_viewer();
    }

    // The axis counts from 1, as in the object names, while show_tab() takes the tab index from 0.
    // The temporary byte array lives until w() has returned, which is long enough for the lookup.
    QWidget* tab(int axis) const { return w(QStringLiteral("motor_tab_%1").arg(axis).toLatin1()); }

    // Aborts the whole run when the widget is missing, so callers may use the result without a
    // null check. A test that wants to show that a widget is absent has to call findChild()
    // itself.
    template <typename T = QWidget> T* child(QWidget* parent, const char* name) const {
        T* widget = parent->findChild<T*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }

    // Types as the user does: replaces the field's text key by key.
    void type_into(QLineEdit* edit, const QString& text) {
        // Key clicks raise the signals of user editing, which setText() does not: QLineEdit emits
        // textEdited for typed changes only. The page makes the same difference for a typed motor
        // position, so tests of that must come through here. An empty text is entered with Delete
        // on the selection, because sending no keys would leave the old text in place.
        edit->setFocus();
        edit->selectAll();
        if (text.isEmpty())
            QTest::keyClick(edit, Qt::Key_Delete);
        else
            QTest::keyClicks(edit, text);
    }

    // A widget of the page, found by its object name.
    // The page is built on demand; a test may look before it was shown.
    template <typename T = QWidget> T* w(const char* name) const {
        // Makes sure the widgets exist before the search, which would otherwise end in the fatal
        // branch of child(). A test that checks the unbuilt state must therefore use the page
        // pointer directly.
        page->ensure_built();
        return child<T>(page, name);
    }

    // Looks inside the tab of one axis, because the axis tabs repeat the same object names. A
    // search from the page for "max_speed" could return the field of another axis.
    QLineEdit* field(int axis, const char* name) const { return child<QLineEdit>(tab(axis), name); }

    // Takes the index from 0: axis 1 is index 0, axis 5 is index 4, and the factory debug tab is
    // index 5. The click goes through the tab bar, so the page's own handling of a tab change runs
    // as well.
    void show_tab(int index) {
        QTabBar* bar = w<QTabWidget>("motor_tabs")->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QCOMPARE(w<QTabWidget>("motor_tabs")->currentIndex(), index);
    }

    // The visibility check catches a test that forgot to open the tab or mode holding the button.
    // When it fails, it leaves this helper before clicking. Tests that press a hidden button on
    // purpose call the button's own click() instead.
    void click(QAbstractButton* button) {
        QVERIFY(button->isVisible());
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    }

    // Checks motor 5 on the node and waits for the node's answer.
    void enable_motor5() {
        // Expects ready() to have run. The click makes the page send the change and read the state
        // back, so both the page's state and an axis 5 field are awaited before going on.
        // Afterwards axis 1 is shown again and the journal and log are emptied, so the switching
        // leaves no trace in what the test compares.
        show_tab(4);
        click(child<QCheckBox>(tab(5), "motor5_enable"));
        QTRY_VERIFY(page->motor5_enabled());
        QTRY_VERIFY(field(5, "work_current_ratio")->isEnabled());
        show_tab(0);
        bus->clear_journal();
        window->clear_log_viewer();
    }

    // The twelve lights that are known as soon as the monitor gets an answer. The three lights of
    // axis 5 are left out, because they stay unknown while motor 5 is off and would blur a check
    // for "all unknown" or "known again".
    QList<StatusLight*> axis1_to_4_lights() const {
        return {w<StatusLight>("exti1_up_led"),    w<StatusLight>("exti2_up_led"),
                w<StatusLight>("exti3_up_led"),    w<StatusLight>("exti4_up_led"),
                w<StatusLight>("exti1_down_led"),  w<StatusLight>("exti2_down_led"),
                w<StatusLight>("exti3_down_led"),  w<StatusLight>("exti4_down_led"),
                w<StatusLight>("motor1_busy_led"), w<StatusLight>("motor2_busy_led"),
                w<StatusLight>("motor3_busy_led"), w<StatusLight>("motor4_busy_led")};
    }

    // Names of the lights that are known and on. An unknown light has no state and counts as not
    // lit, so an empty list does not say that the lights are off. The names are sorted, so
    // expected lists must be alphabetical: exti1_down_led comes before exti1_up_led.
    QStringList lit() const {
        QStringList names;
        for (StatusLight* led : page->findChildren<StatusLight*>()) {
            if (led->state().value_or(false))
                names << led->objectName();
        }
        names.sort();
        return names;
    }

    // True when none of the twelve lights claims a state. This is stricter than an empty lit(),
    // which would also hold when they are all known to be off.
    bool all_axis1_to_4_lights_unknown() const {
        for (StatusLight* led : axis1_to_4_lights()) {
            if (!led->is_unknown())
                return false;
        }
        return true;
    }

    // The text of the live row: a number, or "?" while the position is not known.
    QString live_position(int axis) const {
        return w<QLabel>(QStringLiteral("live_position_%1").arg(axis).toLatin1())->text();
    }

    // Covers five axes, so with motor 5 off the last entry is expected to be "?" even when the
    // other four are known.
    QStringList live_positions() const {
        QStringList texts;
        for (int axis = 1; axis <= 5; ++axis)
            texts << live_position(axis);
        return texts;
    }

    // Found anew through w() on each call, so it follows a replaced window.
    PositionPlot* plot() const { return w<PositionPlot>("position_plot"); }

    // Joins the separate runs of a curve into one list of points. A curve is broken where a poll
    // failed, so a test interested in the gaps counts position_series() itself.
    QList<QPointF> plotted(int axis) const {
        QList<QPointF> points;
        for (const QLineSeries* run : plot()->position_series(axis))
            points << run->points();
        return points;
    }

    // Ends a running monitor: the page must outlive its polling task.
    void leave_page() {
        // Page 0 is another page, and leaving this one ends its monitor. The wait for zero pollers
        // matters because the polling task uses the page's monitor and must be gone before the
        // window is destroyed.
        window->switch_window(0);
        QTRY_COMPARE(page->status_monitor()->pollers(), 0);
    }

private slots:
    // One loop serves the whole run; init() passes the same loop to each new window.
    void initTestCase() {
        QVERIFY(dir.isValid());
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
    }

    // Gives each test a fresh window with the page already built and, save for one test, a faster
    // poll pause. No bus exists yet and nothing is connected; the test decides that itself.
    void init() {
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        window = make_test_window(loop.get(), running);
        page = window->motor_control_page();
        // Built and styled with the window: built on entry, the page's first
        // show would compete with its first read for a loaded machine's
        // processors, and the read waits only 0.2 s for a reply.
        page->ensure_built();
        // The test of the monitor's pace keeps the page's own.
        if (qstrcmp(QTest::currentTestFunction(), "polls_twice_a_second") != 0)
            page->status_monitor()->set_poll_timing(std::chrono::milliseconds(test_timing::poll_pause_ms));
        // The window has to be exposed before the test starts, because the mouse clicks need
        // visible widgets with a final layout.
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The order is what counts. First the poller ends, then the window's tasks are wound down,
    // then the window goes, and only after settling does the bus go, so nothing is still talking
    // to a simulator that no longer exists. The null checks cover an init() that returned before
    // it had made a window.
    void cleanup() {
        if (window)
            leave_page();
        if (window)
            wind_down(*window, *loop);
        // Also ends the life of the page pointer, which stays unusable until the next init() sets
        // it.
        window.reset();
        settle();
        bus.reset();
        ErrorLog::close();
    }

    // Runs after the last cleanup(), when no window or bus is left that could need the loop.
    void cleanupTestCase() { loop->stop(); }

    // Replaces the window from init(), whose page is already built, with a new one, to watch the
    // page before, during and after its build. The checks on the unbuilt page use the page
    // pointer, because w() would build it.
    void building_the_page_sends_and_logs_nothing() {
        open_bus({node_setup(1)});
        settle();
        // The new window is created before the assignment destroys the old one. From here on the
        // old page pointer is dangling, so the next statement fetches the new page at once.
        window = make_test_window(loop.get(), running);
        page = window->motor_control_page();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        // Built when first asked for, not with the window; the build sends
        // and logs nothing either.
        QVERIFY(page->findChildren<StatusLight*>().isEmpty());
        // The bus is open but no station is chosen, so building must leave the journal empty. The
        // settling that follows gives a wrongly queued request time to show up.
        page->ensure_built();
        settle();
        QVERIFY(sent().isEmpty());
        QVERIFY(log_lines().isEmpty());
        QCOMPARE(page_stack_of(*window)->widget(1), page);

        // Twelve lights for axes 1 to 4 and three for axis 5.
        QCOMPARE(page->findChildren<StatusLight*>().size(), 15);
        // Nothing has been read: every light says unknown, none says off.
        for (StatusLight* led : page->findChildren<StatusLight*>()) {
            // State, text and size are checked together: a light that has had no reading must be
            // told apart from one that is off by its "?", not by colour alone.
            QVERIFY(led->is_unknown());
            QCOMPARE(led->text(), QStringLiteral("?"));
            QCOMPARE(led->size(), QSize(16, 16));
        }
        // The monitor box starts ticked, so entering the page with a node chosen starts polling.
        // This is why ready() unticks it first.
        QVERIFY(w<QCheckBox>("port_status_monitor")->isChecked());
        QCOMPARE(page->current_axis(), 1);
        // Five axis tabs and the factory debug tab behind them.
        QCOMPARE(w<QTabWidget>("motor_tabs")->count(), 6);
        for (int axis = 1; axis <= 5; ++axis) {
            QCOMPARE(w<QTabWidget>("motor_tabs")->tabText(axis - 1),
                     QStringLiteral("轴%1").arg(axis));
            for (const char* name :
                 {"work_current_ratio", "start_speed", "idle_current_ratio", "stop_speed",
                  "motor_position", "max_speed", "acceleration_factor"}) {
                QVERIFY(field(axis, name)->text().isEmpty());
                // The cast checks that the field uses the strict validator and not a stock Qt one,
                // whose idea of an acceptable number is different. The lower bound must be that of
                // a signed 32-bit integer, so negative numbers are within the range.
                const auto* strict =
                    qobject_cast<const StrictIntValidator*>(field(axis, name)->validator());
                QVERIFY(strict);
                QCOMPARE(strict->range().min, qint64(std::numeric_limits<qint32>::min()));
            }
            QCOMPARE(combo_items(child<QComboBox>(tab(axis), "microstep")),
                     (QStringList{"0", "2", "4", "8", "16", "32", "64", "128"}));
            QVERIFY(child<QCheckBox>(tab(axis), "motor_enable")->isChecked());
            // Only axes 1 and 2 have encoder fields. On the others the search has to come back
            // empty, so findChild() is used directly; child() would abort.
            const bool encoder = axis <= 2;
            QCOMPARE(tab(axis)->findChild<QLineEdit*>("encoder_ratio") != nullptr, encoder);
            if (encoder) {
                QCOMPARE(field(axis, "retry_times")->text(), QStringLiteral("0"));
                // The encoder fields and their button start disabled and wait for the encoder edit
                // box to be ticked, while the retry count already shows 0.
                QVERIFY(!field(axis, "encoder_ratio")->isEnabled());
                QVERIFY(!child(tab(axis), "encoder_position_button")->isEnabled());
            }
            QCOMPARE(tab(axis)->findChild<QCheckBox*>("motor5_enable") != nullptr, axis == 5);
        }
        QCOMPARE(w<QTabWidget>("motor_tabs")->tabText(5), QStringLiteral("工厂调试"));
        QCOMPARE(combo_items(w<QComboBox>("global_exti1")),
                 (QStringList{"上升沿，内部上拉", "上升沿，内部下拉", "下降沿，内部上拉",
                              "下降沿，内部下拉"}));
        QCOMPARE(combo_items(w<QComboBox>("solenoid_direction")),
                 (QStringList{"1反，2反", "1正，2正", "1反，2正", "1正，2反"}));
        QVERIFY(w<QPushButton>("normal_mode_btn")->isChecked());
        QCOMPARE(w<QStackedWidget>("mode_stack")->currentWidget(), w<QWidget>("normal_mode_tab"));

        // The 60/40 start, applied at the first turn of the event loop; where
        // the fonts make the left side need more, it keeps its minimum.
        const QList<int> sizes = w<QSplitter>("control_splitter")->sizes();
        // Rebuilt from the two sizes, so the splitter handle is not counted. With 1000 pixels to
        // share, the left side gets int(1000 * 0.6) = 600, unless its own minimum is larger, say
        // 640, in which case 640 is expected.
        const int width = sizes[0] + sizes[1];
        const QWidget* left = w<QSplitter>("control_splitter")->widget(0);
        const int left_minimum = qMax(left->minimumWidth(), left->minimumSizeHint().width());
        QCOMPARE(sizes[0], qMax(int(width * 0.6), left_minimum));
    }

    // The mode buttons must behave as an exclusive group that cannot be emptied. The sequence
    // presses modes 1 and 0 twice in a row, since a second press on a checked button is the case
    // that could uncheck it. Entering the page again before each press must not disturb the group
    // either.
    void mode_buttons_keep_one_checked() {
        for (int index : {1, 1, 2, 0, 0}) {
            QPushButton* const buttons[] = {w<QPushButton>("normal_mode_btn"),
                                            w<QPushButton>("pp_mode_btn"),
                                            w<QPushButton>("pv_mode_btn")};
            QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
            QTest::mouseClick(buttons[index], Qt::LeftButton);
            QCOMPARE(w<QStackedWidget>("mode_stack")->currentIndex(), index);
            for (int other = 0; other < 3; ++other)
                QCOMPARE(buttons[other]->isChecked(), other == index);
        }
    }

    // Follows the chosen station into the page. A product without "B4" greys out PP and PV and
    // gives the reason, a B4 product enables them again and clears the reason, and a disconnect
    // leaves the page without a node.
    void selection_reaches_the_page() {
        open_bus({node_setup(1), node_setup(2, QStringLiteral("KVX208"))});
        select_station(QStringLiteral("2"), QStringLiteral("KVX208"));
        QCOMPARE(page->node().get(), QStringLiteral("2"));
        // Chosen before the page was built: the build applies it.
        page->ensure_built();
        // Only PP and PV depend on the product; the normal mode must stay usable for the same
        // node.
        QVERIFY(!w("pp_mode_tab")->isEnabled());
        QVERIFY(!w("pv_mode_tab")->isEnabled());
        QVERIFY(w<QWidget>("normal_mode_tab")->isEnabled());
        // Grey, and saying why.
        const QString why =
            QStringLiteral("KVX208 没有 PP、PV 模式和离线编程：只有型号名含“B4”的节点有。");
        // The same sentence is expected as tool tip, as accessible description and on the offline
        // program page, so the reason reaches a screen reader and the other page too.
        QCOMPARE(w("pp_mode_tab")->toolTip(), why);
        QCOMPARE(w("pv_mode_tab")->accessibleDescription(), why);
        QCOMPARE(window->offline_program_page()->toolTip(), why);

        // The disabled tab can be shown; its buttons do not react.
        w<QCheckBox>("port_status_monitor")->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        settle();
        bus->clear_journal();
        QTest::mouseClick(w<QPushButton>("pp_mode_btn"), Qt::LeftButton);
        QCOMPARE(w<QStackedWidget>("mode_stack")->currentWidget(), w("pp_mode_tab"));
        // Pressed with a bare mouse click on a button whose parent is disabled. The empty journal
        // after settling shows that the press had no effect.
        QTest::mouseClick(child<QPushButton>(w("pp_mode_tab"), "start_btn"), Qt::LeftButton);
        settle();
        QVERIFY(sent().isEmpty());

        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QCOMPARE(page->node().get(), QStringLiteral("1"));
        QVERIFY(w("pp_mode_tab")->isEnabled());
        QVERIFY(w("pv_mode_tab")->isEnabled());
        QCOMPARE(w("pp_mode_tab")->toolTip(), QString());

        // The page learns of the disconnect a little later, so the loss of its node is waited for.
        window->disconnect_serial();
        QTRY_VERIFY(!page->node().has_value());
    }

    // The first visit reads the node, a later visit does not. The exact comparison with
    // read_frames(4) after the second visit would fail on one extra question.
    void first_entry_reads_once() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        w<QCheckBox>("port_status_monitor")->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // Checked straight after the click: the button must be disabled as soon as the read is
        // asked for, not when its first frame goes out, so a second read cannot be started on top.
        QVERIFY(!w<QPushButton>("read_btn")->isEnabled());
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        settle();
        QCOMPARE(sent(), read_frames(4));
        // Goes to another page and back, with no change of node in between.
        QTest::mouseClick(page_button_of(*window, "node_config_btn"), Qt::LeftButton);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        settle();
        QCOMPARE(sent(), read_frames(4));
    }

    // The page is opened first and the node chosen afterwards. With no node, the ticked monitor
    // box must start no poller and send no frame; the choice then has to trigger both the read and
    // the polling.
    void picking_a_node_on_the_open_page_reads_it_and_monitors() {
        open_bus({node_setup(1)});
        // Bit 16 is the upper limit input of axis 1. It gives the monitor one light to show, so a
        // lit exti1_up_led proves that a poll was answered and displayed.
        bus->set_limit_inputs(1, 1u << 16);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        settle();
        QVERIFY(sent().isEmpty());
        QVERIFY(log_lines().isEmpty());
        QCOMPARE(page->status_monitor()->pollers(), 0);
        QCOMPARE(w<QLabel>("node_header")->text(), QStringLiteral("未选择节点"));

        // The box stayed ticked: the node is read as on a first entry, and
        // the monitor comes alive for it.
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTRY_COMPARE(lit(), QStringList{"exti1_up_led"});
        QCOMPARE(page->status_monitor()->pollers(), 1);
        // Only the first 32 frames are compared, because polls follow the read. The comparison
        // also shows that no poll slipped in between the frames of the read.
        QCOMPARE(sent().mid(0, read_frames(4).size()), read_frames(4));
        QVERIFY(sent().contains("/1?4"));
        QVERIFY(page->holds_node_values());
        QCOMPARE(w<QLabel>("node_header")->text(), QStringLiteral("节点 1（地址 1）"));
    }

    // One row for each kind of start, stop, zero or speed click. A row gives the settings of the
    // tab under test, the axis and the one frame the click may send. The numbers in the frames
    // come from the field values motion_frames() fills in: 100 for normal mode, 7, 300 and 50 for
    // PP, 5 and 200 for PV.
    void motion_frames_data() {
        QTest::addColumn<int>("mode"); // 0 normal, 1 PP, 2 PV
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("absolute");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<bool>("together");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("motor5");
        QTest::addColumn<int>("axis");
        QTest::addColumn<bool>("via_debug_tab"); // the debug tab shown after the axis tab
        QTest::addColumn<QByteArray>("frame");

        // The PP and PV blocks without the axis part and the closing R, so single-axis and
        // all-axis rows can share them. In the PP rows the number after dM follows the control
        // box: 1 when it is ticked, 0 when it is not. C, E and B stand for relative forward,
        // relative reverse and absolute, as in the normal mode frames.
        const QByteArray pp_rel_fwd = "dL7dV300dM1dC50";
        const QByteArray pv_rev = "dL5dV200dM0dE0";
        // clang-format off
        QTest::newRow("normal zero, axis 2")
            << 0 << "to_zero_btn" << false << true << false << false << false << 2 << false
            << QByteArray("/1aM2Z100R");
        // With motor 5 on, a zero for all axes still carries four values, while the position moves
        // for all axes below carry five. The PV speed change for all axes is likewise limited to
        // four.
        QTest::newRow("normal zero, all axes, motor 5 on: four values")
            << 0 << "to_zero_btn" << true << false << true << false << true << 1 << false
            << QByteArray("/1Z100,100,100,100R");
        QTest::newRow("normal relative forward, axis 1")
            << 0 << "start_btn" << false << true << false << false << false << 1 << false
            << QByteArray("/1aM1C100R");
        QTest::newRow("normal relative reverse, axis 3")
            << 0 << "start_btn" << false << false << false << false << false << 3 << false
            << QByteArray("/1aM3E100R");
        // The debug tab belongs to no axis, so showing it after axis 3 must leave axis 3 as the
        // target.
        QTest::newRow("normal relative, debug tab shown after axis 3")
            << 0 << "start_btn" << false << true << false << false << false << 3 << true
            << QByteArray("/1aM3C100R");
        QTest::newRow("normal absolute ignores direction, axis 4")
            << 0 << "start_btn" << true << false << false << false << false << 4 << false
            << QByteArray("/1aM4B100R");
        QTest::newRow("normal absolute, all axes")
            << 0 << "start_btn" << true << true << true << false << false << 1 << false
            << QByteArray("/1B100,100,100,100R");
        QTest::newRow("normal absolute, all axes, motor 5 on")
            << 0 << "start_btn" << true << true << true << false << true << 1 << false
            << QByteArray("/1B100,100,100,100,100R");
        QTest::newRow("normal relative reverse, all axes, motor 5 on")
            << 0 << "start_btn" << false << false << true << false << true << 1 << false
            << QByteArray("/1E100,100,100,100,100R");
        // A stop names its axis after the T, and a stop for all axes leaves the number out. The
        // other modes expect the same frames.
        QTest::newRow("normal stop, axis 2")
            << 0 << "stop_btn" << false << true << false << false << false << 2 << false
            << QByteArray("/1T2R");
        QTest::newRow("normal stop, all axes")
            << 0 << "stop_btn" << false << true << true << false << false << 2 << false
            << QByteArray("/1TR");
        QTest::newRow("PP relative forward at once, axis 1")
            << 1 << "start_btn" << false << true << false << true << false << 1 << false
            << QByteArray("/1aM1" + pp_rel_fwd + "R");
        QTest::newRow("PP absolute, axis 2")
            << 1 << "start_btn" << true << false << false << false << false << 2 << false
            << QByteArray("/1aM2dL7dV300dM0dB50R");
        QTest::newRow("PP relative forward, all axes")
            << 1 << "start_btn" << false << true << true << true << false << 1 << false
            << pp_blocks(4, pp_rel_fwd);
        QTest::newRow("PP relative forward, all axes, motor 5 on")
            << 1 << "start_btn" << false << true << true << true << true << 1 << false
            << pp_blocks(5, pp_rel_fwd);
        QTest::newRow("PP absolute, all axes, motor 5 on")
            << 1 << "start_btn" << true << false << true << false << true << 1 << false
            << pp_blocks(5, "dL7dV300dM0dB50");
        QTest::newRow("PP stop, axis 3")
            << 1 << "stop_btn" << false << true << false << false << false << 3 << false
            << QByteArray("/1T3R");
        QTest::newRow("PP stop, all axes")
            << 1 << "stop_btn" << false << true << true << false << false << 3 << false
            << QByteArray("/1TR");
        QTest::newRow("PV forward, axis 1")
            << 2 << "start_btn" << false << true << false << false << false << 1 << false
            << QByteArray("/1aM1dL5dV200dM0dC0R");
        QTest::newRow("PV reverse, axis 4")
            << 2 << "start_btn" << false << false << false << false << false << 4 << false
            << QByteArray("/1aM4" + pv_rev + "R");
        QTest::newRow("PV reverse, all axes")
            << 2 << "start_btn" << false << false << true << false << false << 1 << false
            << pp_blocks(4, pv_rev);
        QTest::newRow("PV reverse, all axes, motor 5 on")
            << 2 << "start_btn" << false << false << true << false << true << 1 << false
            << pp_blocks(5, pv_rev);
        QTest::newRow("PV speed, axis 2")
            << 2 << "update_speed_button" << false << true << false << false << false << 2 << false
            << QByteArray("/1aM2dV200R");
        QTest::newRow("PV speed, all axes, motor 5 on: four axes")
            << 2 << "update_speed_button" << false << true << true << false << true << 2 << false
            << QByteArray("/1aM1dV200aM2dV200aM3dV200aM4dV200R");
        // Motor 5 is switched on for this row, because axis 5 is the target.
        QTest::newRow("PV stop, axis 5")
            << 2 << "stop_btn" << false << true << false << false << true << 5 << false
            << QByteArray("/1T5R");
        QTest::newRow("PV stop, all axes")
            << 2 << "stop_btn" << false << true << true << false << false << 1 << false
            << QByteArray("/1TR");
        // clang-format on
    }

    // Checks that a click sends exactly one frame, built from its own mode's settings and the
    // chosen axis. The other modes are filled with contrary settings, so a handler that reads a
    // widget of the wrong tab produces a visibly different frame.
    void motion_frames() {
        QFETCH(int, mode);
        QFETCH(QString, button);
        QFETCH(bool, absolute);
        QFETCH(bool, forward);
        QFETCH(bool, together);
        QFETCH(bool, control);
        QFETCH(bool, motor5);
        QFETCH(int, axis);
        QFETCH(bool, via_debug_tab);
        QFETCH(QByteArray, frame);
        ready();
        if (motor5)
            enable_motor5();

        // This array and the ones below are indexed by mode: 0 normal, 1 PP, 2 PV. Their order has
        // to stay the same in all of them.
        QWidget* const mode_tabs[] = {w<QWidget>("normal_mode_tab"), w("pp_mode_tab"),
                                      w("pv_mode_tab")};
        const char* const together_boxes[] = {"four_motor_together", "pp_four_motor_together",
                                              "pp_pv_four_motor_together"};
        QRadioButton* const forwards[] = {w<QRadioButton>("posi_forward_direction"),
                                          w<QRadioButton>("pp_forward_direction"),
                                          w<QRadioButton>("pv_forward_direction")};
        QRadioButton* const reverses[] = {w<QRadioButton>("posi_reverse_direction"),
                                          w<QRadioButton>("pp_reverse_direction"),
                                          w<QRadioButton>("pv_reverse_direction")};
        // Every other tab holds the opposite settings: a click must read its own tab only.
        for (int m = 0; m < 3; ++m) {
            const bool own = m == mode;
            // The tab under test gets the row's settings and the others the reverse. The radio
            // choice works the same way: with forward true, the own tab compares true == true and
            // picks forward, another tab compares false == true and picks reverse.
            child<QCheckBox>(mode_tabs[m], together_boxes[m])
                ->setChecked(own ? together : !together);
            (own == forward ? forwards[m] : reverses[m])->setChecked(true);
        }
        // The normal and PP tabs have an absolute box and PV has none, so these two are set
        // separately, again contrary in the mode that is not under test.
        w<QCheckBox>("posi_isabsolute")->setChecked(mode == 0 ? absolute : !absolute);
        w<QCheckBox>("pp_isabsolute")->setChecked(mode == 1 ? absolute : !absolute);
        w<QCheckBox>("pp_control")->setChecked(control);
        // The values differ between the modes and fields, so a number in the frame can be traced
        // to the field it was read from.
        w<QLineEdit>("posi_target_position")->setText("100");
        w<QLineEdit>("pp_accel_coef")->setText("7");
        w<QLineEdit>("pp_max_speed")->setText("300");
        w<QLineEdit>("pp_target_position")->setText("50");
        w<QLineEdit>("pv_accel_coef")->setText("5");
        w<QLineEdit>("pv_max_speed")->setText("200");

        // Showing the tab is what chooses the axis. The debug tab may be shown afterwards and must
        // not change that choice.
        show_tab(axis - 1);
        if (via_debug_tab)
            show_tab(5);
        QPushButton* const mode_buttons[] = {w<QPushButton>("normal_mode_btn"),
                                             w<QPushButton>("pp_mode_btn"),
                                             w<QPushButton>("pv_mode_btn")};
        click(mode_buttons[mode]);
        // Choosing a tab writes a line such as "选择轴2" to the log a little later. It has to arrive
        // before the log is cleared, because the check below expects the sent frame to be the
        // first line.
        settle();
        window->clear_log_viewer();
        bus->clear_journal();
        click(child<QPushButton>(mode_tabs[mode], button.toLatin1().constData()));
        // Compared twice: the retrying check waits for the frame, and the second one after
        // settling catches a further frame that arrives late.
        QTRY_COMPARE(sent(), Frames{frame});
        settle();
        QCOMPARE(sent(), Frames{frame});
        QCOMPARE(log_lines().first(), QString::fromLatin1(">>>" + frame));
        QVERIFY(error_records().isEmpty());
    }

    // Two quick clicks must not be merged into one or refused while the first is under way. The
    // frames show the start defaults: axis 1, relative forward, target 0.
    void clicking_twice_sends_twice() {
        ready();
        click(child<QPushButton>(w<QWidget>("normal_mode_tab"), "start_btn"));
        click(child<QPushButton>(w<QWidget>("normal_mode_tab"), "start_btn"));
        QTRY_COMPARE(sent(), (Frames{"/1aM1C0R", "/1aM1C0R"}));
    }

    void debug_tab_sends_the_typed_frame_and_keeps_a_history() {
        ready();
        show_tab(5);
        // The debug widgets are not in an axis tab. The parent of an axis tab is the stack inside
        // the tab widget, which holds the debug page too, so the search starts there.
        auto* code = child<QLineEdit>(tab(1)->parentWidget(), "code_edit");
        auto* send = child<QPushButton>(tab(1)->parentWidget(), "send_button");
        QCOMPARE(send->width(), 80);
        // The last frame is sent twice on purpose. Both go out on the bus, but the history below
        // shows them as a single step.
        for (const char* frame : {"/1aM2j8R", "/1?aA", "/1?aA"}) {
            code->setText(QString::fromLatin1(frame));
            click(send);
        }
        QTRY_COMPARE(sent(), (Frames{"/1aM2j8R", "/1?aA", "/1?aA"}));
        // The axes are indexed from 0, so entry 1 is axis 2, the one the typed frame addressed.
        QCOMPARE(bus->snapshot(1)->settings.axes[1].microstep, 8);
        // Up and Down walk the frames sent, as in a terminal; a repeat is
        // one step, and the line being typed comes back at the end.
        code->setFocus();
        // An unsent draft. The first Up must put it aside and the last Down bring it back. At
        // either end of the history a further key press leaves the text as it is.
        code->setText("/1T");
        QTest::keyClick(code, Qt::Key_Up);
        QCOMPARE(code->text(), QStringLiteral("/1?aA"));
        QTest::keyClick(code, Qt::Key_Up);
        QCOMPARE(code->text(), QStringLiteral("/1aM2j8R"));
        QTest::keyClick(code, Qt::Key_Up);
        QCOMPARE(code->text(), QStringLiteral("/1aM2j8R"));
        QTest::keyClick(code, Qt::Key_Down);
        QCOMPARE(code->text(), QStringLiteral("/1?aA"));
        QTest::keyClick(code, Qt::Key_Down);
        QCOMPARE(code->text(), QStringLiteral("/1T"));
        QTest::keyClick(code, Qt::Key_Down);
        QCOMPARE(code->text(), QStringLiteral("/1T"));
        // From the draft, Up recalls "/1?aA". A recalled frame can be sent like a typed one, which
        // makes it the fourth frame in the journal.
        QTest::keyClick(code, Qt::Key_Up);
        click(send);
        QTRY_COMPARE(sent().size(), 4);
        QCOMPARE(sent().last(), QByteArray("/1?aA"));
    }

    // Each row is an action that would send a frame if a node were chosen. The test function maps
    // the names to widgets, and its last branch takes whatever is left, so a new row needs a
    // branch of its own before that one.
    void without_a_node_nothing_is_sent_data() {
        QTest::addColumn<QString>("action");
        for (const char* action : {"start", "to zero", "stop", "pp start", "pv start", "pv speed",
                                   "write all", "write global", "save", "limit", "position",
                                   "clear limit 5", "motor enable", "motor 5 enable"})
            QTest::newRow(action) << action;
    }

    void without_a_node_nothing_is_sent() {
        QFETCH(QString, action);
        // The line is open and a node is on the bus, so only the missing choice of a station can
        // hold the frames back.
        open_bus({node_setup(1)});
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        settle();
        window->clear_log_viewer();
        // Switches to the mode first, because click() requires the button to be visible and only
        // the chosen mode's buttons are.
        const auto in_mode = [this](int mode, QWidget* mode_tab, const char* name) {
            QPushButton* const buttons[] = {w<QPushButton>("normal_mode_btn"),
                                            w<QPushButton>("pp_mode_btn"),
                                            w<QPushButton>("pv_mode_btn")};
            click(buttons[mode]);
            click(child<QPushButton>(mode_tab, name));
        };
        if (action == u"start")
            in_mode(0, w<QWidget>("normal_mode_tab"), "start_btn");
        else if (action == u"to zero")
            in_mode(0, w<QWidget>("normal_mode_tab"), "to_zero_btn");
        else if (action == u"stop")
            in_mode(0, w<QWidget>("normal_mode_tab"), "stop_btn");
        else if (action == u"pp start")
            in_mode(1, w("pp_mode_tab"), "start_btn");
        else if (action == u"pv start")
            in_mode(2, w("pv_mode_tab"), "start_btn");
        else if (action == u"pv speed")
            in_mode(2, w("pv_mode_tab"), "update_speed_button");
        else if (action == u"write all")
            click(w<QPushButton>("write_btn"));
        else if (action == u"write global")
            click(w<QPushButton>("write_global_btn"));
        else if (action == u"save")
            click(w<QPushButton>("save_btn"));
        else if (action == u"limit")
            click(child<QPushButton>(tab(1), "limit_button"));
        else if (action == u"position")
            click(child<QPushButton>(tab(1), "motor_position_button"));
        else if (action == u"motor enable")
            click(child<QCheckBox>(tab(1), "motor_enable"));
        else if (action == u"clear limit 5") {
            // Motor 5's state is unknown without a node: its tab is disabled.
            QVERIFY(!child<QPushButton>(tab(5), "clear_limit5_button")->isEnabled());
            // The button cannot be pressed while the tab is disabled, so the handler is called
            // directly to show that it refuses by itself as well.
            page->axis_params()->clear_limit5();
        } else {
            // Uses the box's own click(), since the tab of axis 5 is not shown and the click()
            // helper would fail on the visibility check.
            child<QCheckBox>(tab(5), "motor5_enable")->click();
            // No node was told anything: motor 5 stays unknown.
            QCOMPARE(child<QCheckBox>(tab(5), "motor5_enable")->checkState(), Qt::PartiallyChecked);
        }
        settle();
        QVERIFY(sent().isEmpty());
        // One line and no more: an action that asks for the node in two places would show the
        // message twice. The missing node is a hint to the user, not an error, so the error log
        // stays empty.
        QCOMPARE(log_lines(), QStringList{"请先选择站点。"});
        // The write buttons are disabled while a write runs. Finding them enabled shows that
        // nothing was started that might leave them grey.
        QVERIFY(w<QPushButton>("write_btn")->isEnabled());
        QVERIFY(w<QPushButton>("write_global_btn")->isEnabled());
        QVERIFY(error_records().isEmpty());
    }

    // The two cases differ in whether the node has motor 5 on at the time of the read, which
    // decides whether four or five tabs are filled and which group of controls is enabled.
    void read_fills_the_tabs_data() {
        QTest::addColumn<bool>("five_axes");
        QTest::newRow("four axes") << false;
        QTest::newRow("five axes, motor 5 found enabled") << true;
    }

    void read_fills_the_tabs() {
        QFETCH(bool, five_axes);
        ready();
        // Motor 5 enabled on the node behind the page's back.
        if (five_axes)
            loop->submit([this] { window->request_service()->send_code("/1N1R"); }).result();
        // The change was made directly on the node, so the page must not know of it yet. Otherwise
        // the read would not be what brings the news.
        QVERIFY(!child<QCheckBox>(tab(5), "motor5_enable")->isChecked());
        // Distinct values on every axis; axis 3's microstep is not an item.
        const int microsteps[] = {2, 4, 256, 128, 64};
        // Values are composed from a fixed prefix and the axis number. For axis 2 the frame is
        // "/1aM2m62h32j4v122c152L12V802z-42R", so work current 62 in any other tab or field would
        // show at once. The array is captured by reference, which works because result() waits for
        // the task.
        loop->submit([this, &microsteps] {
                RequestService* service = window->request_service();
                for (int axis = 1; axis <= 5; ++axis)
                    service->send_code(QStringLiteral("/1aM%1m6%1h3%1j%2v12%1c15%1L1%1V80%1z-4%1R")
                                           .arg(axis)
                                           .arg(microsteps[axis - 1]));
                // Gives axis 2 encoder values of its own. Axis 1 keeps ratio 4 and allowed error
                // 10, so a mix-up of the two encoder tabs is visible.
                service->send_code(QStringLiteral("/1aM2aE6aC8R"));
            })
            .result();
        // The node will report 256 for axis 3, which the list does not offer. The box is set to 8
        // first, and after the read it is expected to show 8 still.
        child<QComboBox>(tab(3), "microstep")->setCurrentText("8");
        // A marker in a field of axis 5. It must survive a read of four axes, which has no
        // business in that tab, and be overwritten by a read of five.
        field(5, "work_current_ratio")->setText("777");
        bus->clear_journal();

        click(w<QPushButton>("read_btn"));
        QVERIFY(!w<QPushButton>("read_btn")->isEnabled());
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        const int axes = five_axes ? 5 : 4;
        if (five_axes) {
            // The box shows the node's state; a read sends nothing back.
            QTRY_VERIFY(page->motor5_enabled());
            settle();
            // The exact list rules out a stray "/1N1R": ticking the box from the read's result
            // must not act like a click by the user.
            QCOMPARE(sent(), read_frames(5));
        } else {
            settle();
            QCOMPARE(sent(), read_frames(4));
        }
        QCOMPARE(child<QCheckBox>(tab(5), "motor5_enable")->isChecked(), five_axes);
        for (int axis = 1; axis <= axes; ++axis) {
            const QString a = QString::number(axis);
            QCOMPARE(field(axis, "work_current_ratio")->text(), "6" + a);
            QCOMPARE(field(axis, "idle_current_ratio")->text(), "3" + a);
            QCOMPARE(field(axis, "start_speed")->text(), "12" + a);
            QCOMPARE(field(axis, "stop_speed")->text(), "15" + a);
            QCOMPARE(field(axis, "max_speed")->text(), "80" + a);
            QCOMPARE(field(axis, "acceleration_factor")->text(), "1" + a);
            QCOMPARE(field(axis, "motor_position")->text(), "-4" + a);
            QCOMPARE(child<QComboBox>(tab(axis), "microstep")->currentText(),
                     axis == 3 ? QStringLiteral("8") : QString::number(microsteps[axis - 1]));
        }
        // The encoder position is expected to equal the motor position set above, -41 and -42. The
        // retry count is not part of the read and stays 0.
        QCOMPARE(field(1, "encoder_ratio")->text(), QStringLiteral("4"));
        QCOMPARE(field(1, "allow_error")->text(), QStringLiteral("10"));
        QCOMPARE(field(1, "encoder_position")->text(), QStringLiteral("-41"));
        QCOMPARE(field(2, "encoder_ratio")->text(), QStringLiteral("6"));
        QCOMPARE(field(2, "allow_error")->text(), QStringLiteral("8"));
        QCOMPARE(field(2, "encoder_position")->text(), QStringLiteral("-42"));
        QCOMPARE(field(1, "retry_times")->text(), QStringLiteral("0"));
        if (!five_axes)
            QCOMPARE(field(5, "work_current_ratio")->text(), QStringLiteral("777"));

        // Motor 5 state: the axis 5 tab, bar its box, and the solenoids opposite.
        QTRY_COMPARE(field(5, "max_speed")->isEnabled(), five_axes);
        // Walks through whatever widgets the tab holds, so a field added to it later is covered as
        // well. The motor 5 box itself is the exception: it must stay usable, or motor 5 could not
        // be switched on.
        for (QWidget* widget : tab(5)->findChildren<QWidget*>()) {
            if (widget->objectName() != u"motor5_enable")
                QCOMPARE(widget->isEnabled(), five_axes);
        }
        QVERIFY(child(tab(5), "motor5_enable")->isEnabled());
        for (QWidget* widget : std::initializer_list<QWidget*>{
                 w<QCheckBox>("solenoid1_checkbox"), w<QLineEdit>("solenoid1"),
                 w<QCheckBox>("solenoid2_checkbox"), w<QLineEdit>("solenoid2"),
                 w<QComboBox>("solenoid_direction")})
            QCOMPARE(widget->isEnabled(), !five_axes);
        QVERIFY(error_records().isEmpty());
    }

    // With every reply dropped, the read must give up at its first question, report one error and
    // leave the fields alone, so a failed read does not wipe what the user had typed.
    void failed_read_changes_nothing() {
        ready();
        field(1, "work_current_ratio")->setText("5");
        field(2, "max_speed")->setText("123");
        FaultOptions faults;
        faults.drop = 1.0;
        bus->set_faults(faults);
        click(w<QPushButton>("read_btn"));
        QTRY_COMPARE(error_records().size(), 1);
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        QVERIFY(error_records().first().contains(" - ERROR - An unexpected error occurred: "));
        // One frame only: the question is not repeated, and the read does not go on to the next
        // one.
        QCOMPARE(sent(), Frames{"/1?aA"});
        QCOMPARE(field(1, "work_current_ratio")->text(), QStringLiteral("5"));
        QCOMPARE(field(2, "max_speed")->text(), QStringLiteral("123"));
    }

    // Each row gives the complete list of frames for a press of the write button. The position
    // counter z and the encoder frame are optional parts, and the rows show what brings each of
    // them in.
    void write_axis_parameters_data() {
        QTest::addColumn<bool>("motor5_box"); // motor 5 on the node, and the box after the read
        QTest::addColumn<QString>("retry_axis1");
        QTest::addColumn<int>("typed_position_axis"); // 0: no position typed
        QTest::addColumn<Frames>("frames");
        // No position counter: the field is stale once the axis has moved.
        const auto axis_frame = [](int axis, const char* work) {
            // For axis 2 with work current 66 this gives "/1aM2m66h20j16v100c100L10V1000R". The
            // other numbers are what the fields hold after reading a freshly set up node.
            return QByteArray("/1aM") + QByteArray::number(axis) + "m" + work +
                   "h20j16v100c100L10V1000R";
        };
        QTest::newRow("four axes") << false << "0" << 0
                                   << Frames{axis_frame(1, "50"), axis_frame(2, "66"),
                                             axis_frame(3, "50"), axis_frame(4, "50")};
        QTest::newRow("motor 5 on")
            << true << "0" << 0
            << Frames{axis_frame(1, "50"), axis_frame(2, "66"), axis_frame(3, "50"),
                      axis_frame(4, "50"), axis_frame(5, "50")};
        // A retry count other than 0 adds an encoder frame directly after the frame of its axis.
        // Axis 2 keeps its count of 0, so no such frame follows for it although the encoder fields
        // are open for editing.
        QTest::newRow("retry count given: encoder frame")
            << false << "3" << 0
            << Frames{axis_frame(1, "50"), "/1aM1aE4aC10au3R", axis_frame(2, "66"),
                      axis_frame(3, "50"), axis_frame(4, "50")};
        // The typed position adds z-250 to the frame of axis 3 alone. The other frames must not
        // carry the positions their fields happen to show.
        QTest::newRow("position typed on axis 3: its counter alone")
            << false << "0" << 3
            << Frames{axis_frame(1, "50"), axis_frame(2, "66"),
                      "/1aM3m50h20j16v100c100L10V1000z-250R", axis_frame(4, "50")};
    }

    void write_axis_parameters() {
        QFETCH(bool, motor5_box);
        QFETCH(QString, retry_axis1);
        QFETCH(int, typed_position_axis);
        QFETCH(Frames, frames);
        ready(node_setup(1, "KVX208-B4", true, motor5_box));
        // Every axis has moved since the read: the fields show old positions.
        loop->submit([this] {
                window->request_service()->send_code("/1aM1z11R");
                window->request_service()->send_code("/1aM3z33R");
            })
            .result();
        bus->clear_journal();
        if (typed_position_axis) {
            show_tab(typed_position_axis - 1);
            // Entered by key, because the page sends a position only when it was typed.
            type_into(field(typed_position_axis, "motor_position"), "-250");
        }
        auto* box = child<QCheckBox>(tab(5), "motor5_enable");
        QCOMPARE(box->isChecked(), motor5_box);
        // The node's known motor 5 decides, not a box showing something else.
        box->setChecked(!motor5_box);
        // Opens the encoder fields for editing, so the retry count below can be given as a user
        // would.
        click(w<QCheckBox>("encoder_edit_enable"));
        QVERIFY(field(1, "retry_times")->isEnabled());
        field(1, "retry_times")->setText(retry_axis1);
        field(2, "work_current_ratio")->setText("66");
        click(w<QPushButton>("write_btn"));
        QVERIFY(!w<QPushButton>("write_btn")->isEnabled());
        QTRY_VERIFY(w<QPushButton>("write_btn")->isEnabled());
        settle();
        QCOMPARE(sent(), frames);
        QCOMPARE(bus->snapshot(1)->settings.axes[1].work_current_ratio, 66);
        // The node still stands at 11, though the page read an older position. A write that
        // included the field's content would have set the counter back. Axis 3 likewise keeps 33
        // unless its position was typed.
        QCOMPARE(bus->snapshot(1)->position(1), 11);
        QCOMPARE(bus->snapshot(1)->position(3), typed_position_axis == 3 ? -250 : 33);
        // A second write sends no counter: the typed one has been written.
        bus->clear_journal();
        click(w<QPushButton>("write_btn"));
        QTRY_VERIFY(w<QPushButton>("write_btn")->isEnabled());
        settle();
        for (const QByteArray& frame : sent())
            QVERIFY2(!frame.contains('z'), frame.constData());

        // The write changes the node's working settings, and this button stores them. The snapshot
        // keeps the two apart: settings for the working values, memory.settings for the stored
        // copy.
        click(w<QPushButton>("save_btn"));
        QTRY_COMPARE(sent().last(), QByteArray("/1!"));
        QCOMPARE(bus->snapshot(1)->memory.settings->axes[1].work_current_ratio, 66);
        QVERIFY(error_records().isEmpty());
    }

    // One unusable field anywhere must stop the whole write. The rows spread the fault over
    // different axes, fields and kinds of text, and the caption column holds the name under which
    // the message has to report the field.
    void unreadable_field_sends_nothing_data() {
        QTest::addColumn<bool>("read_first");
        QTest::addColumn<int>("axis");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("typed");
        QTest::addColumn<QString>("caption"); // how the refusal names the field
        QTest::newRow("before any read") << false << 1 << "work_current_ratio"
                                         << "" << false << "轴1 工作电流比";
        QTest::newRow("empty field on axis 3") << true << 3 << "start_speed"
                                               << "" << false << "轴3 启动速度";
        // Needs real typing: a position that was not typed is left out of the write, so text put
        // in by the program would not be looked at.
        QTest::newRow("only a sign, typed as a position") << true << 4 << "motor_position"
                                                          << "-" << true << "轴4 电机位置";
        QTest::newRow("only a sign") << true << 4 << "stop_speed"
                                     << "-" << false << "轴4 停止速度";
        QTest::newRow("group separator") << true << 2 << "max_speed"
                                         << "1,000" << false << "轴2 最大速度";
        // 2147483648 is one more than the largest signed 32-bit integer.
        QTest::newRow("beyond 32 bits") << true << 1 << "acceleration_factor"
                                        << "2147483648" << false << "轴1 加速度因子";
        // The encoder fields are disabled at this point, yet an empty one still stops the write.
        QTest::newRow("disabled encoder field") << true << 2 << "allow_error"
                                                << "" << false << "轴2 允许误差";
    }

    void unreadable_field_sends_nothing() {
        QFETCH(bool, read_first);
        QFETCH(int, axis);
        QFETCH(QString, name);
        QFETCH(QString, text);
        ready();
        if (!read_first) {
            // A page whose first read has not filled the fields.
            for (int a = 1; a <= 5; ++a) {
                // Empties the fields to reproduce the state before a first read. The retry count
                // is spared because it shows 0 from the start and is not filled by a read.
                for (QLineEdit* edit : tab(a)->findChildren<QLineEdit*>()) {
                    if (edit->objectName() != u"retry_times")
                        edit->clear();
                }
            }
        }
        QFETCH(bool, typed);
        QLineEdit* edit = field(axis, name.toLatin1().constData());
        if (typed) {
            show_tab(axis - 1);
            type_into(edit, text);
        } else {
            edit->setText(text);
        }
        // Makes sure the field kept the bad text. Had it been filtered out on entry, the refusal
        // below would be for another reason than the row names.
        QCOMPARE(edit->text(), text);
        window->clear_log_viewer();
        click(w<QPushButton>("write_btn"));
        QTRY_COMPARE(error_records().size(), 1);
        // Refused before anything was submitted, so the button never goes grey. A healthy axis
        // must not be written either, hence the empty journal for every row.
        QVERIFY(w<QPushButton>("write_btn")->isEnabled());
        settle();
        QVERIFY(sent().isEmpty());
        QVERIFY(error_records().first().contains(" - ERROR - An unexpected error occurred: "));
        const QStringList lines = log_lines().filter(QStringLiteral("未发送"));
        QCOMPARE(lines.size(), 1);
        // Named as the user sees the field, not by its object name.
        QFETCH(QString, caption);
        QVERIFY2(lines.first().contains(QStringLiteral("：%1 的内容").arg(caption)),
                 qPrintable(lines.first()));
        QVERIFY(!lines.first().contains(name));
    }

    // The numbers after J are built from the valve 1 field and the boxes: 3*256 + 3 = 771 and
    // 255*256 + 3 = 65283, with both valve boxes ticked in each case. K2 is the index of the
    // chosen direction. With motor 5 on, the J and K parts are absent, and an unusable solenoid
    // field no longer matters.
    void write_global_parameters_data() {
        QTest::addColumn<bool>("motor5");
        QTest::addColumn<QString>("solenoid1");
        QTest::addColumn<Frames>("frames");
        QTest::newRow("solenoids included") << false << "3" << Frames{"/1J771K2n3I03R"};
        QTest::newRow("motor 5 enabled: no solenoid part") << true << "3" << Frames{"/1n3I03R"};
        QTest::newRow("motor 5 enabled: solenoid field not read")
            << true << "" << Frames{"/1n3I03R"};
        QTest::newRow("empty solenoid field") << false << "" << Frames{};
        // 300 would spill into valve 2's bits.
        QTest::newRow("solenoid value above 255") << false << "300" << Frames{};
        QTest::newRow("solenoid value 255") << false << "255" << Frames{"/1J65283K2n3I03R"};
    }

    void write_global_parameters() {
        QFETCH(bool, motor5);
        QFETCH(QString, solenoid1);
        QFETCH(Frames, frames);
        ready();
        // The solenoid controls are filled and clicked before motor 5 is switched on, because that
        // disables them.
        w<QLineEdit>("solenoid1")->setText(solenoid1);
        click(w<QCheckBox>("solenoid1_checkbox"));
        click(w<QCheckBox>("solenoid2_checkbox"));
        w<QComboBox>("solenoid_direction")->setCurrentIndex(2);
        click(w<QCheckBox>("exit_enable"));
        w<QComboBox>("global_exti1")->setCurrentIndex(3);
        if (motor5)
            enable_motor5();
        click(w<QPushButton>("write_global_btn"));
        // A refused value never disables the button: nothing was submitted.
        QCOMPARE(w<QPushButton>("write_global_btn")->isEnabled(), frames.isEmpty());
        QTRY_VERIFY(w<QPushButton>("write_global_btn")->isEnabled());
        settle();
        QCOMPARE(sent(), frames);
        // A refused value gives exactly one record in the error log and no frame; an accepted one
        // gives a frame and no record.
        QCOMPARE(error_records().size(), frames.isEmpty() ? 1 : 0);
        if (!frames.isEmpty())
            QCOMPARE(bus->snapshot(1)->settings.led_limit_word, 3);
    }

    // The frame value is not the index of the entry: indices 0 to 3 map to 0, 11, 22 and 33. A
    // change in the order of the entries has to be followed by this mapping.
    void limit_setting_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("rising edge, pull-up") << 0 << QByteArray("/1aM3f0R");
        QTest::newRow("rising edge, pull-down") << 1 << QByteArray("/1aM3f11R");
        QTest::newRow("falling edge, pull-up") << 2 << QByteArray("/1aM3f22R");
        QTest::newRow("falling edge, pull-down") << 3 << QByteArray("/1aM3f33R");
    }

    void limit_setting() {
        QFETCH(int, index);
        QFETCH(QByteArray, frame);
        ready();
        show_tab(2);
        // Set while tab 3 is shown; the button is pressed after axis 1 has been chosen again. The
        // button's own click() is used below because its tab is hidden by then.
        child<QComboBox>(tab(3), "ext_stop_mode")->setCurrentIndex(index);
        // The axis of the tab, whatever axis was chosen last.
        show_tab(0);
        child<QPushButton>(tab(3), "limit_button")->click();
        QTRY_COMPARE(sent(), Frames{frame});
        // Cuts the value out of the expected frame: from "/1aM3f11R", mid(6) leaves "11R" and
        // chopped(1) leaves "11". Entry 2 of the axes is axis 3.
        QCOMPARE(bus->snapshot(1)->settings.axes[2].limit_mode, frame.mid(6).chopped(1).toInt());
    }

    // Goes through the controls that work without the write button. The steps build on each other
    // in one session, and the journal is cleared between them so each frame can be compared alone.
    void controls_that_act_at_once() {
        ready(node_setup(1, "KVX208-B4", true, true));
        show_tab(1);
        // The line about the chosen axis arrives through the event loop, so the log is still empty
        // directly after the click and holds the line after settling.
        QCOMPARE(log_lines(), QStringList{});
        settle();
        QCOMPARE(log_lines(), QStringList{"选择轴2"});
        click(child<QCheckBox>(tab(2), "motor_enable"));
        QTRY_COMPARE(sent(), Frames{"/1aM2O0R"});
        QVERIFY(!bus->snapshot(1)->settings.axes[1].enabled);

        bus->clear_journal();
        loop->submit([this] { window->request_service()->send_code("/1aM2z-40R"); }).result();
        // The field now differs from the node, which stands at -40. The position button has to
        // fetch the node's value and replace the 7, not send it.
        field(2, "motor_position")->setText("7");
        click(child<QPushButton>(tab(2), "motor_position_button"));
        QTRY_COMPARE(field(2, "motor_position")->text(), QStringLiteral("-40"));

        // Showing the debug tab keeps the axis and logs nothing. The read's
        // own log lines may still be on their way: let them arrive first.
        settle();
        window->clear_log_viewer();
        show_tab(5);
        settle();
        QVERIFY2(log_lines().isEmpty(), qPrintable(log_lines().join(u'\n')));
        QCOMPARE(page->current_axis(), 2);

        show_tab(4);
        bus->clear_journal();
        click(child<QPushButton>(tab(5), "clear_limit5_button"));
        QTRY_COMPARE(sent(), Frames{"/1aN1R"});

        bus->clear_journal();
        click(child<QCheckBox>(tab(5), "motor5_enable"));
        // A change of motor 5 is followed by a question about it; the page goes by the answer and
        // not by the click.
        QTRY_COMPARE(sent(), (Frames{"/1N0R", "/1?aN"}));
        QTRY_VERIFY(!field(5, "max_speed")->isEnabled());
        QVERIFY(!page->motor5_enabled());
        // Motor 5 and the solenoids exclude each other on the page, so switching the motor off
        // gives the solenoid fields back.
        QVERIFY(w<QLineEdit>("solenoid1")->isEnabled());

        click(w<QCheckBox>("encoder_edit_enable"));
        QVERIFY(child(tab(2), "encoder_position_button")->isEnabled());
        click(w<QCheckBox>("encoder_edit_enable"));
        QVERIFY(!field(1, "encoder_ratio")->isEnabled());
        QVERIFY(error_records().isEmpty());
    }

    // A node without motor 5 refuses to enable it: the change failed, and
    // the box goes back to the state the node kept.
    void refused_motor5_unticks_the_box() {
        // The last argument makes a node without a motor 5.
        ready(node_setup(1, "KVX208-B4", false));
        show_tab(4);
        auto* box = child<QCheckBox>(tab(5), "motor5_enable");
        click(box);
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        // No "/1?aN" follows here, unlike after an accepted change: the refusal itself says that
        // the node's state is as before.
        QCOMPARE(sent(), (Frames{"/1N1R"}));
        QVERIFY2(error_records()[0].contains("node 1 refused /1N1R (error 3: bad operand)"),
                 qPrintable(error_records()[0]));
        QVERIFY(!page->motor5_enabled());
        // Unchecked and not partly checked: after a refusal the state is known, while after a lost
        // reply it is not.
        QCOMPARE(box->checkState(), Qt::Unchecked);
        QVERIFY(!field(5, "max_speed")->isEnabled());
        QVERIFY(w<QComboBox>("solenoid_direction")->isEnabled());
    }

    // Switches from node 1 to node 2 and back, with nodes that differ in motor 5 and in one speed.
    // It checks the moment right after the switch, when the fields are empty, then the state after
    // the new read, and that frames go to the node now chosen.
    void node_switch_clears_and_rereads() {
        open_bus({node_setup(1, "KVX208-B4", true, true), node_setup(2, "KVX208-B4", false)});
        loop->submit([this] { window->request_service()->send_code("/2aM1V777R"); }).result();
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        w<QCheckBox>("port_status_monitor")->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(page->motor5_enabled());
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        QCOMPARE(field(1, "max_speed")->text(), QStringLiteral("1000"));
        QVERIFY(field(5, "max_speed")->isEnabled());
        // An edit that was not written. Because of it the switch below has to ask first.
        field(4, "max_speed")->setText("4444");
        settle();
        bus->clear_journal();
        window->clear_log_viewer();

        // Prepared before the station is clicked: the question is modal, so the click does not
        // return until the box has been answered.
        const auto asked = answer_message_box(window.get(), "unsaved_edits_box", "放弃更改");
        select_station(QStringLiteral("2"), QStringLiteral("KVX208-B4"));
        QVERIFY(asked->answered);
        // At once: nothing of node 1 is left to be taken for node 2's.
        QVERIFY(field(1, "max_speed")->text().isEmpty());
        QVERIFY(field(4, "max_speed")->text().isEmpty());
        QVERIFY(field(5, "max_speed")->text().isEmpty());
        // Partly checked stands for "not known". With motor 5 unknown, both its tab and the
        // solenoid fields are disabled, since either group might be the wrong one.
        QCOMPARE(child<QCheckBox>(tab(5), "motor5_enable")->checkState(), Qt::PartiallyChecked);
        QVERIFY(!field(5, "max_speed")->isEnabled());
        QVERIFY(!w<QLineEdit>("solenoid1")->isEnabled());
        QVERIFY(!page->holds_node_values());
        QVERIFY(w<QLabel>("node_header")->text().startsWith(QStringLiteral("节点 2")));
        // A write before the read is refused.
        w<QPushButton>("write_btn")->click();
        // Both writes are pressed while the page holds no values of node 2. Each must answer with
        // one log line, which the count of 2 further down relies on.
        w<QPushButton>("write_global_btn")->click();

        // The page is shown, so node 2 is read as on a first entry.
        QTRY_VERIFY(page->holds_node_values());
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        settle();
        QCOMPARE(field(1, "max_speed")->text(), QStringLiteral("777"));
        QCOMPARE(field(4, "max_speed")->text(), QStringLiteral("1000"));
        Frames node2_read;
        // Turns the expected list for node 1 into that for node 2 by replacing the first two
        // characters: "/1?aA" becomes "/2?aA".
        for (const QByteArray& frame : read_frames(4))
            node2_read << "/2" + frame.mid(2);
        // Every frame went to node 2, and none switched its motor 5.
        QCOMPARE(sent(), node2_read);
        QCOMPARE(log_lines().count("读取节点参数后再写入。"), 2);
        QCOMPARE(child<QCheckBox>(tab(5), "motor5_enable")->checkState(), Qt::Unchecked);
        QVERIFY(!page->motor5_enabled());
        QVERIFY(!field(5, "max_speed")->isEnabled());
        QVERIFY(w<QLineEdit>("solenoid1")->isEnabled());
        QCOMPARE(w<QLabel>("node_header")->text(), QStringLiteral("节点 2（地址 2）"));

        // Now node 2's own values go back to node 2, four axes.
        bus->clear_journal();
        click(w<QPushButton>("write_btn"));
        QTRY_COMPARE(sent().size(), 4);
        // The count and the prefix together show that the four frames went to node 2 only. Node 1
        // must still have its old speed.
        for (const QByteArray& frame : sent())
            QVERIFY2(frame.startsWith("/2aM"), frame.constData());
        QCOMPARE(bus->snapshot(1)->settings.axes[0].max_speed, 1000);

        // Back to node 1: its motor 5 shows enabled again.
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        // Node 1 is read anew after the return. Its motor 5 was on all the time, so the box must
        // leave the unknown state and lose the third state with it.
        QTRY_VERIFY(page->motor5_enabled());
        auto* box = child<QCheckBox>(tab(5), "motor5_enable");
        QCOMPARE(box->checkState(), Qt::Checked);
        QVERIFY(!box->isTristate());
        QTRY_VERIFY(field(5, "max_speed")->isEnabled());
        QVERIFY(error_records().isEmpty());
    }

    // Leaving a node whose axis tabs hold unsent changes: the user writes
    // them, drops them or stays. Nothing is asked when nothing would be lost.
    void unsaved_edits_ask_before_a_node_switch_data() {
        QTest::addColumn<QString>("typed");  // into axis 4's maximum speed ("": nothing)
        QTest::addColumn<QString>("answer"); // the box's button ("": no box)
        QTest::addColumn<QString>("after");  // the page's node afterwards
        QTest::addColumn<int>("node1_max_speed");
        // With nothing typed, no box is expected, and the switch goes through directly. The last
        // number is the speed node 1 must hold afterwards; 4444 appears only where the user chose
        // to write first.
        QTest::newRow("nothing typed") << "" << "" << "2" << 1000;
        QTest::newRow("stay") << "4444" << "留在节点 1" << "1" << 1000;
        QTest::newRow("discard") << "4444" << "放弃更改" << "2" << 1000;
        QTest::newRow("write, then switch") << "4444" << "写入节点 1 后切换" << "2" << 4444;
        // The write refuses the field: the page stays for the user to mend it.
        QTest::newRow("write refused") << "44x" << "写入节点 1 后切换" << "1" << 1000;
    }

    void unsaved_edits_ask_before_a_node_switch() {
        QFETCH(QString, typed);
        QFETCH(QString, answer);
        QFETCH(QString, after);
        QFETCH(int, node1_max_speed);
        open_bus({node_setup(1), node_setup(2)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        w<QCheckBox>("port_status_monitor")->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(page->holds_node_values());
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        if (!typed.isEmpty()) {
            field(4, "max_speed")->selectAll();
            // Typed by key into the selected text, so it replaces the 1000 that was read. The row
            // "44x" relies on the field accepting letters and leaving the judgement to the write.
            QTest::keyClicks(field(4, "max_speed"), typed);
        }
        settle();
        bus->clear_journal();

        // Stays null in the row where no question is expected, and the checks on the box's text
        // are skipped then.
        std::shared_ptr<ModalAnswer> asked;
        if (!answer.isEmpty())
            asked = answer_message_box(window.get(), "unsaved_edits_box", answer);
        select_station(QStringLiteral("2"), QStringLiteral("KVX208-B4"));
        if (asked) {
            QVERIFY(asked->answered);
            QCOMPARE(asked->text, QStringLiteral("节点 1 的轴参数有更改尚未写入节点。"
                                                 "切换到节点 2 会清空这些字段。"));
        }
        QCOMPARE(page->node().get(), std::optional<QString>(after));
        // The list must agree with the page. When the user stays, the mark has to go back to node
        // 1 although node 2 was clicked. The item text ends in '#' and the node.
        QCOMPARE(station_list_of(*window)->currentItem()->text().endsWith(u'#' + after), true);
        if (after == u"1") {
            // Kept as typed, and nothing went out.
            QCOMPARE(field(4, "max_speed")->text(), typed);
            settle();
            QCOMPARE(sent(), Frames{});
        } else {
            // Node 2 read after whatever node 1 was sent.
            QTRY_VERIFY(page->holds_node_values());
            QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
            QTRY_COMPARE(bus->snapshot(1)->settings.axes[3].max_speed, node1_max_speed);
            const Frames frames = sent();
            QVERIFY(!frames.isEmpty());
            // The order matters in the row that writes first: frames to node 1 come at the start
            // of the journal and the read of node 2 at its end. In the other rows nothing for node
            // 1 may appear at the start.
            QVERIFY2(frames.last().startsWith("/2"), frames.last().constData());
            const bool written = node1_max_speed != 1000;
            QCOMPARE(frames.first().startsWith("/1aM"), written);
        }
        // Back on node 1 after a switch: nothing unsaved is left to ask about.
        QVERIFY(!page->has_unsaved_edits() || after == u"1");
    }

    void microstep_not_listed_is_not_written() {
        open_bus({node_setup(1), node_setup(2)});
        loop->submit([this] { window->request_service()->send_code("/2aM3j256R"); }).result();
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        w<QCheckBox>("port_status_monitor")->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(page->holds_node_values());
        // The box holds 16 from node 1. This is the value that could be carried over to node 2 by
        // mistake.
        QCOMPARE(child<QComboBox>(tab(3), "microstep")->currentText(), QStringLiteral("16"));
        // Node 2's axis 3 reports a microstep the list lacks: after the
        // switch the box shows none, and nothing is written in its place.
        select_station(QStringLiteral("2"), QStringLiteral("KVX208-B4"));
        QTRY_VERIFY(page->holds_node_values());
        settle();
        // Index -1 means no entry is chosen. The switch emptied the box, and a value missing from
        // the list does not fill it. In read_fills_the_tabs() there is no switch, and the box
        // keeps its earlier entry.
        QCOMPARE(child<QComboBox>(tab(3), "microstep")->currentIndex(), -1);
        bus->clear_journal();
        window->clear_log_viewer();
        click(w<QPushButton>("write_btn"));
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        QVERIFY(sent().isEmpty());
        // One message that names the axis and the box. The other three axes are fine but are not
        // written either.
        QCOMPARE(log_lines(), QStringList{"未发送：轴3 细分 没有选择。"});
    }

    void writes_wait_for_a_read_of_the_node() {
        open_bus({node_setup(1)});
        // Picked while another page is shown: cleared, not read.
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        settle();
        QVERIFY(sent().isEmpty());
        QVERIFY(!page->holds_node_values());
        // Fills one field on each of the four axes and so makes the page look used. Only the
        // missing read of the node may be the reason for the refusal, as the log lines below
        // confirm.
        for (int axis = 1; axis <= 4; ++axis)
            field(axis, "max_speed")->setText("100");
        w<QPushButton>("write_btn")->click();
        w<QPushButton>("write_global_btn")->click();
        settle();
        QVERIFY(sent().isEmpty());
        QCOMPARE(log_lines(), (QStringList{"读取节点参数后再写入。", "读取节点参数后再写入。"}));
        // Entering the page reads the node; then writes go out.
        w<QCheckBox>("port_status_monitor")->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(page->holds_node_values());
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        bus->clear_journal();
        click(w<QPushButton>("write_global_btn"));
        // After the read, the same button that was refused before sends its frame.
        QTRY_COMPARE(sent().size(), 1);
    }

    // Texts that a lenient number parser might accept or shorten. Each has to stop the frame of
    // the mode it belongs to. The mode column uses the same 0, 1, 2 as motion_frames_data().
    void refused_motion_numbers_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("button");
        QTest::newRow("group separator, start") << 0 << "posi_target_position"
                                                << "1,000"
                                                << "start_btn";
        QTest::newRow("group separator, zero") << 0 << "posi_target_position"
                                               << "1,000"
                                               << "to_zero_btn";
        QTest::newRow("empty target") << 0 << "posi_target_position"
                                      << ""
                                      << "start_btn";
        QTest::newRow("lone sign") << 0 << "posi_target_position"
                                   << "-"
                                   << "start_btn";
        QTest::newRow("plus sign") << 0 << "posi_target_position"
                                   << "+5"
                                   << "start_btn";
        QTest::newRow("space after") << 0 << "posi_target_position"
                                     << "100 "
                                     << "start_btn";
        QTest::newRow("PP speed, group separator") << 1 << "pp_max_speed"
                                                   << "1,000"
                                                   << "start_btn";
        QTest::newRow("PP acceleration empty") << 1 << "pp_accel_coef"
                                               << ""
                                               << "start_btn";
        QTest::newRow("PV speed, lone sign") << 2 << "pv_max_speed"
                                             << "-"
                                             << "update_speed_button";
        // Digits of another script are no number here, although Qt can recognise such characters
        // as digits.
        QTest::newRow("PV acceleration, other digits")
            << 2 << "pv_accel_coef" << QString::fromUtf8("١٠") << "start_btn";
    }

    void refused_motion_numbers() {
        QFETCH(int, mode);
        QFETCH(QString, field);
        QFETCH(QString, text);
        QFETCH(QString, button);
        ready();
        QWidget* const mode_tabs[] = {w<QWidget>("normal_mode_tab"), w("pp_mode_tab"),
                                      w("pv_mode_tab")};
        const char* const mode_buttons[] = {"normal_mode_btn", "pp_mode_btn", "pv_mode_btn"};
        click(w<QPushButton>(mode_buttons[mode]));
        // Set by the program and not by key: the check happens at the click, whatever way the text
        // got into the field.
        w<QLineEdit>(field.toLatin1().constData())->setText(text);
        click(child<QPushButton>(mode_tabs[mode], button.toLatin1().constData()));
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        QVERIFY(sent().isEmpty());
        const QStringList lines = log_lines().filter(QStringLiteral("未发送"));
        QCOMPARE(lines.size(), 1);
        // Named by the caption beside the field, not by its object name.
        const QHash<QString, QString> captions{
            {"posi_target_position", "目标位置"}, {"pp_target_position", "目标位置"},
            {"pp_max_speed", "最大速度"},         {"pp_accel_coef", "加速度因子"},
            {"pv_max_speed", "最大速度"},         {"pv_accel_coef", "加速度因子"}};
        QVERIFY2(lines.first().contains(QStringLiteral("：%1 的内容").arg(captions.value(field))),
                 qPrintable(lines.first()));
        QVERIFY(!lines.first().contains(field));
    }

    // A field holds exactly what was typed: text that is no number in its
    // range is framed red, its tool tip gives the range, and nothing is sent.
    void typed_text_is_kept_and_judged_data() {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("range");
        const QString int32 = QStringLiteral("-2147483648 到 2147483647 之间的整数");
        QTest::newRow("beyond 32 bits") << "posi_target_position" << "99999999999" << int32;
        QTest::newRow("exponent") << "posi_target_position" << "1e3" << int32;
        QTest::newRow("hexadecimal") << "posi_target_position" << "0x10" << int32;
        QTest::newRow("group separator") << "posi_target_position" << "1,000" << int32;
        QTest::newRow("plus and spaces") << "posi_target_position" << "+-12 3" << int32;
        // 300 is a fine 32-bit number but too large for a valve, so this row shows that the range
        // belongs to the field.
        QTest::newRow("valve above 255") << "solenoid1" << "300" << "0 到 255 之间的整数";
        QTest::newRow("valve negative") << "solenoid1" << "-1" << "0 到 255 之间的整数";
    }
    void typed_text_is_kept_and_judged() {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, range);
        ready();
        // The parameter named field hides the member function of the same name, and these fields
        // are outside the axis tabs anyway, so the lookup goes through w().
        QLineEdit* edit = w<QLineEdit>(field.toLatin1().constData());
        type_into(edit, typed);
        QCOMPARE(edit->text(), typed);
        // The property marks the field as soon as the text is typed, before any button is pressed.
        QVERIFY(edit->property("invalid").toBool());
        QCOMPARE(edit->toolTip(), range);
        // The position field is judged by a start, the valve field by a write of the global
        // parameters; each has its own button.
        if (field == u"posi_target_position")
            click(child<QPushButton>(w<QWidget>("normal_mode_tab"), "start_btn"));
        else
            click(w<QPushButton>("write_global_btn"));
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        QVERIFY(sent().isEmpty());
        const QStringList refused = log_lines().filter(QStringLiteral("未发送"));
        QCOMPARE(refused.size(), 1);
        // The tool tip ends in words meaning "an integer between". Cutting them off leaves the
        // bounds, for example "0 到 255", which must appear in the message as well.
        QVERIFY2(refused.first().contains(range.chopped(QStringLiteral(" 之间的整数").size())),
                 qPrintable(refused.first()));
        // Mended by the user: the frame goes, with the number as typed.
        type_into(edit, QStringLiteral("12"));
        QVERIFY(!edit->property("invalid").toBool());
        if (field == u"posi_target_position") {
            click(child<QPushButton>(w<QWidget>("normal_mode_tab"), "start_btn"));
            QTRY_COMPARE(sent(), Frames{"/1aM1C12R"});
        }
    }

    // Two ways to a motor 5 question without an answer. After a read the earlier state still
    // holds, because nothing was changed. After a click the node has received a change, so the
    // earlier state proves nothing any more.
    void failed_motor5_query_leaves_the_box_data() {
        QTest::addColumn<bool>("by_click");
        QTest::newRow("after a read") << false;
        QTest::newRow("after a click") << true;
    }

    void failed_motor5_query_leaves_the_box() {
        QFETCH(bool, by_click);
        ready(node_setup(1, "KVX208-B4", true, true));
        auto* box = child<QCheckBox>(tab(5), "motor5_enable");
        QCOMPARE(box->checkState(), Qt::Checked);
        QVERIFY(page->motor5_enabled());
        // The reply to the next "?aN" is lost; every other reply comes.
        auto a8_seen = std::make_shared<std::atomic_int>(0);
        // The callback gets the plain pointer and the counter by value, so it does not depend on
        // this function's locals. It is removed again before the function ends.
        BusSimulator* sim = bus.get();
        bus->set_journal_callback([sim, by_click, a8_seen](const JournalEntry& entry) {
            FaultOptions faults;
            // A fault set while a frame is journalled takes effect from the next one. For a click,
            // the entry "/1N0R" therefore loses the reply to the "/1?aN" behind it. For a read,
            // the fifth "/1?a8" is the last question before "/1?aN". The counter goes up only on
            // "/1?a8", since the && stops at any other frame.
            if (by_click)
                faults.drop = entry.text == "/1N0R" ? 1.0 : 0.0;
            else
                faults.drop = entry.text == "/1?a8" && ++*a8_seen == 5 ? 1.0 : 0.0;
            sim->set_faults(faults);
        });
        if (by_click) {
            show_tab(4);
            click(box);
            QTRY_COMPARE(sent(), (Frames{"/1N0R", "/1?aN"}));
            // The node did not say what it took: the box shows unknown, not
            // the user's choice.
            QTRY_COMPARE(box->checkState(), Qt::PartiallyChecked);
            QVERIFY(!field(5, "max_speed")->isEnabled());
        } else {
            click(w<QPushButton>("read_btn"));
            QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
            // The read went through to its last question; the lost answer cost only the motor 5
            // state.
            QCOMPARE(sent(), read_frames(5));
            QCOMPARE(box->checkState(), Qt::Checked);
        }
        settle();
        bus->set_journal_callback({});
        // Nothing more was sent: above all no "/1N0R" from the box.
        QCOMPARE(sent().size(), by_click ? 2 : read_frames(5).size());
        // The node did carry out the change; only the answer about it was lost. After a plain read
        // its motor 5 is still on.
        QCOMPARE(bus->snapshot(1)->settings.motor5_enabled, !by_click);
        QVERIFY(error_records().isEmpty());
    }

    void failed_motor5_change_restores_the_box_data() {
        QTest::addColumn<bool>("on");
        QTest::newRow("motor 5 on") << true;
        QTest::newRow("motor 5 off") << false;
    }

    // Here the frame cannot leave the computer at all, so the node's state is unchanged for
    // certain and the box returns to it. In unanswered_writes_are_failures() the frame did go out
    // and the box has to show "unknown" instead.
    void failed_motor5_change_restores_the_box() {
        QFETCH(bool, on);
        ready(node_setup(1, "KVX208-B4", true, on));
        auto* box = child<QCheckBox>(tab(5), "motor5_enable");
        const Qt::CheckState known = on ? Qt::Checked : Qt::Unchecked;
        QCOMPARE(box->checkState(), known);
        // The line is closed under the page: the change cannot go out.
        loop->submit([this] { window->request_service()->disconnect_serial(); }).result();
        show_tab(4);
        click(box);
        // The box follows the click at once and is put back later, when the failure is reported.
        // This check has to come before the event loop runs again.
        QCOMPARE(box->checkState(), on ? Qt::Unchecked : Qt::Checked);
        QTRY_COMPARE(error_records().size(), 1);
        QTRY_COMPARE(box->checkState(), known);
        QCOMPARE(page->motor5_enabled(), on);
        QCOMPARE(bus->snapshot(1)->settings.motor5_enabled, on);
    }

    // A write is done only when its frame was answered: no reply, a reply
    // cut short or one followed by more bytes is a failure the user sees,
    // and the frame is not sent again.
    void unanswered_writes_are_failures_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("fault");
        // Four actions with two faults each make eight rows.
        for (const char* action : {"save at power-down", "controller settings", "typed frame",
                                   "motor 5 enable"}) {
            for (const char* fault : {"drop", "truncate"})
                QTest::addRow("%s, %s", action, fault) << action << fault;
        }
    }

    void unanswered_writes_are_failures() {
        QFETCH(QString, action);
        QFETCH(QString, fault);
        ready();
        auto* box = child<QCheckBox>(tab(5), "motor5_enable");
        QCOMPARE(box->checkState(), Qt::Unchecked);
        FaultOptions faults;
        // The two faults exclude each other: either the reply does not come at all, or it comes
        // cut short.
        faults.drop = fault == u"drop" ? 1.0 : 0.0;
        faults.truncate = fault == u"truncate";
        bus->set_faults(faults);
        if (action == u"save at power-down") {
            click(w<QPushButton>("save_btn"));
        } else if (action == u"controller settings") {
            click(w<QPushButton>("write_global_btn"));
        } else if (action == u"typed frame") {
            show_tab(5);
            child<QLineEdit>(tab(1)->parentWidget(), "code_edit")->setText("/1aM2j8R");
            click(child<QPushButton>(tab(1)->parentWidget(), "send_button"));
        } else {
            show_tab(4);
            click(box);
        }
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        const Frames frames = sent();
        // One frame and no second try: repeating a frame that the node may have carried out could
        // do its work twice.
        QCOMPARE(frames.size(), 1);
        const QString what = fault == u"drop"       ? QStringLiteral("no reply")
                             : fault == u"truncate" ? QStringLiteral("unreadable reply")
                                                    : QStringLiteral("ambiguous reply");
        // The message names the node, the kind of failure and the frame. The same words are looked
        // for in the error log and in the status bar.
        const QString expected =
            QStringLiteral("node 1: %1 to %2").arg(what, QString::fromLatin1(frames[0]));
        QVERIFY2(error_records()[0].contains(expected), qPrintable(error_records()[0]));
        auto* failure = window->findChild<QLabel*>(QStringLiteral("status_message_label"));
        QTRY_VERIFY2(failure->text().contains(expected), qPrintable(failure->text()));
        if (action == u"save at power-down")
            QCOMPARE(frames[0], QByteArray("/1!"));
        else if (action == u"controller settings")
            QVERIFY2(frames[0].startsWith("/1J"), frames[0].constData());
        else if (action == u"typed frame")
            QCOMPARE(frames[0], QByteArray("/1aM2j8R"));
        if (action == u"motor 5 enable") {
            // Sent, not answered, not read back: the node may have taken it
            // or not, and the box says neither.
            QCOMPARE(frames[0], QByteArray("/1N1R"));
            QCOMPARE(box->checkState(), Qt::PartiallyChecked);
            QVERIFY(!field(5, "max_speed")->isEnabled());
        }
    }

    // Every action that reaches the node ends in one line, the same in the
    // log and the status bar: what the node now holds, or what went wrong.
    // A success clears the failure before it.
    void actions_end_in_one_result_line_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("outcome");
        // Four actions with four outcomes make sixteen rows.
        for (const char* action : {"read", "write axes", "write global", "save"}) {
            for (const char* outcome : {"ok", "no reply", "refused", "cut"})
                QTest::addRow("%s, %s", action, outcome) << action << outcome;
        }
    }
    void actions_end_in_one_result_line() {
        QFETCH(QString, action);
        QFETCH(QString, outcome);
        ready();
        auto* message = window->findChild<QLabel*>(QStringLiteral("status_message_label"));
        // Empties the log and the status bar before each press, so a line left from the previous
        // action cannot pass for the result of this one. It waits for the button first, because a
        // running action keeps it disabled.
        const auto act = [&] {
            const char* name = action == u"read"           ? "read_btn"
                               : action == u"write axes"   ? "write_btn"
                               : action == u"write global" ? "write_global_btn"
                                                           : "save_btn";
            QTRY_VERIFY(w<QPushButton>(name)->isEnabled());
            window->clear_log_viewer();
            message->clear();
            click(w<QPushButton>(name));
        };
        const QString task = action == u"read"           ? QStringLiteral("读所有参数")
                             : action == u"write axes"   ? QStringLiteral("写所有轴参数")
                             : action == u"write global" ? QStringLiteral("写全局参数")
                                                         : QStringLiteral("掉电保存所有参数");
        // The success texts include the number of axes, four here, because motor 5 is off on the
        // default node.
        const QString done = action == u"read"           ? QStringLiteral("节点 1：已读取 4 个轴的参数")
                             : action == u"write axes"   ? QStringLiteral("节点 1：已写入 4 个轴的参数")
                             : action == u"write global" ? QStringLiteral("节点 1：已写入全局参数")
                                                         : QStringLiteral("节点 1：所有参数已掉电保存");
        // Checks the same line in both places: as the text of the status bar and as the last line
        // of the log, where it may stand only once.
        const auto ends_with = [&](const QString& line) {
            QTRY_COMPARE(message->text(), line);
            QTRY_VERIFY(!log_lines().isEmpty());
            QTRY_COMPARE(log_lines().last(), line);
            QCOMPARE(log_lines().count(line), 1);
        };
        FaultOptions faults;
        // At most one of the three faults is set; with "ok" none is, and the bus answers normally.
        faults.drop = outcome == u"no reply" ? 1.0 : 0.0;
        faults.truncate = outcome == u"cut";
        faults.not_ready = outcome == u"refused";
        bus->set_faults(faults);
        act();
        if (outcome == u"ok") {
            ends_with(done);
            QCOMPARE(message->property("kind").toString(), QStringLiteral("result"));
            QVERIFY(error_records().isEmpty());
            // The success case is complete here. The rest deals with a failure and the recovery
            // from it.
            return;
        }
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        // value(0) gives an empty text when nothing was sent, where an index would be out of
        // range. The frame count is not fixed here, since these actions differ in the frames they
        // use.
        const QByteArray first = sent().value(0);
        // A single frame is named as "node 1: no reply to /1!", a frame of a
        // transfer by what it carries: "… to axis 1 (/1aM1…R)".
        const QString why = outcome == u"no reply" ? QStringLiteral("no reply to ")
                            : outcome == u"cut"    ? QStringLiteral("unreadable reply to ")
                                                   : QStringLiteral("(error 5: not ready)");
        QVERIFY2(message->text().startsWith(task + QStringLiteral("失败：node 1")),
                 qPrintable(message->text()));
        QVERIFY2(message->text().contains(why), qPrintable(message->text()));
        QVERIFY2(message->text().contains(QString::fromLatin1(first)),
                 qPrintable(message->text() + " / " + first));
        QCOMPARE(message->property("kind").toString(), QStringLiteral("failure"));
        ends_with(message->text());
        // The next success clears it.
        bus->set_faults({});
        // The same action again on a bus without faults. Its result must replace the failure text
        // and switch the kind back from "failure" to "result", not merely append a line.
        act();
        ends_with(done);
        QCOMPARE(message->property("kind").toString(), QStringLiteral("result"));
    }

    // A node that answers with an error code did nothing: the action fails,
    // naming the frame and the code; the log keeps the reply as it came.
    void refusals_are_failures_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("code");
        QTest::newRow("typed frame the node does not know") << "typed" << "error 2: bad command";
        QTest::newRow("PV start at top speed 0") << "pv start" << "error 3: bad operand";
    }
    void refusals_are_failures() {
        QFETCH(QString, action);
        QFETCH(QString, code);
        ready();
        if (action == u"typed") {
            show_tab(5);
            child<QLineEdit>(tab(1)->parentWidget(), "code_edit")->setText("/1Q9R");
            click(child<QPushButton>(tab(1)->parentWidget(), "send_button"));
        } else {
            click(w<QPushButton>("pv_mode_btn"));
            // A speed of 0 is a proper number, so the page sends it, and it is the node that
            // refuses. This sets the case apart from refused_motion_numbers(), where the page
            // itself holds the frame back.
            w<QLineEdit>("pv_max_speed")->setText("0");
            click(child<QPushButton>(w("pv_mode_tab"), "start_btn"));
        }
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        const Frames frames = sent();
        QCOMPARE(frames.size(), 1);
        const QString expected = QStringLiteral("node 1 refused %1 (%2)")
                                     .arg(QString::fromLatin1(frames[0]), code);
        QVERIFY2(error_records()[0].contains(expected), qPrintable(error_records()[0]));
        auto* failure = window->findChild<QLabel*>(QStringLiteral("status_message_label"));
        QTRY_VERIFY2(failure->text().contains(expected), qPrintable(failure->text()));
        // The raw reply is logged as one letter: b for code 2 and c for code 3.
        const QString reply = QStringLiteral("<<<b'%1'").arg(code == u"error 2: bad command"
                                                                   ? QLatin1Char('b')
                                                                   : QLatin1Char('c'));
        QVERIFY2(log_lines().contains(reply), qPrintable(log_lines().join(u'\n')));
    }

    // The box shows what the node read back after the change.
    void motor5_box_shows_the_read_back() {
        // The page starts with motor 5 known to be off. The click is followed by the change and
        // the question, and the box must end in a plain two-state tick.
        ready();
        auto* box = child<QCheckBox>(tab(5), "motor5_enable");
        show_tab(4);
        click(box);
        QTRY_COMPARE(sent(), (Frames{"/1N1R", "/1?aN"}));
        QTRY_VERIFY(page->motor5_enabled());
        QCOMPARE(box->checkState(), Qt::Checked);
        QVERIFY(!box->isTristate());
        QTRY_VERIFY(field(5, "max_speed")->isEnabled());
        QVERIFY(bus->snapshot(1)->settings.motor5_enabled);
        QVERIFY(error_records().isEmpty());
    }

    // Results of a poll reach the page through the event loop and can arrive after the user has
    // picked another node. The node name in the signal is what tells them apart.
    void words_of_another_node_are_dropped() {
        ready();
        // Queued as the poller emits them: words of node 1, then of node 2
        // after the page has moved on to node 1.
        emit page->status_monitor()->status_words_signal(QStringLiteral("1"), qint64(1) << 16, 0, 0);
        QTRY_COMPARE(lit(), QStringList{"exti1_up_led"});
        // Bit 17 and busy bit 0 would light two more lights. Events are processed and the loop
        // settled before checking that they stayed out.
        emit page->status_monitor()->status_words_signal(QStringLiteral("2"), qint64(1) << 17, 1, 0);
        QCoreApplication::processEvents();
        settle();
        QCOMPARE(lit(), QStringList{"exti1_up_led"});
    }

    // The one test of the monitor's own pace, at the page's own pause (see
    // init), in real time: polls start about 0.5 s apart, read from the
    // simulator's clock (load can only lengthen a pause).
    void polls_twice_a_second() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // Four polls at half a second apart need about 1.5 s, plus the read before them, so the
        // limit of 10 s leaves ample room on a slow machine.
        QTRY_VERIFY_WITH_TIMEOUT(sent().count("/1?4") >= 4, 10000);
        // Ends the polling before the journal is evaluated, so the list does not grow during the
        // loops below.
        leave_page();
        settle();
        QList<qint64> starts; // of each poll: its "?4"
        for (const JournalEntry& e : bus->journal())
            if (e.text == "/1?4")
                starts << e.time_us;
        // Four starts give at least three gaps to judge.
        QVERIFY(starts.size() >= 4);
        for (qsizetype i = 1; i < starts.size(); ++i)
            // A coarse timer may fire 5 % early, and the simulator stamps
            // each frame as it reads it, a little late by a varying amount.
            QVERIFY2(starts[i] - starts[i - 1] >= 450000,
                     qPrintable(QString::number(starts[i] - starts[i - 1])));
        // Load lengthens pauses, never shortens them, so the
        // shortest one bounds the pause from above as well.
        qint64 shortest = std::numeric_limits<qint64>::max();
        // The times are in microseconds. Each gap must be at least 450000, which is 90 % of the
        // pause of 0.5 s, and the shortest must stay under 750000, one and a half pauses.
        for (qsizetype i = 1; i < starts.size(); ++i)
            shortest = std::min(shortest, starts[i] - starts[i - 1]);
        QVERIFY2(shortest < 750000, qPrintable(QString::number(shortest)));
    }

    void poll_lines_are_marked_and_hidden() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // Three polls are awaited because the counts below are built on that number.
        QTRY_VERIFY(sent().count("/1?4") >= 3);
        leave_page();
        settle();
        LogView* log = log_view_of(*window);
        const LogStore& store = log->store();
        // Counts log lines by kind. "/1?aA" belongs to both the full read and the live positions,
        // so its lines are sorted by the store's poll mark and not by their text.
        int polls = 0;
        int reads = 0;
        int position_polls = 0;
        for (qsizetype i = 0; i < store.size(); ++i) {
            const QString text = store.text(i);
            // The monitor's questions and their answers are poll traffic;
            // the read of all parameters is not, though it asks "?aA" too.
            if (text.contains(u"/1?4") || text.contains(u"/1?aS")) {
                QVERIFY2(store.is_poll(i), qPrintable(text));
                ++polls;
            } else if (text.contains(u"/1?aA")) {
                ++(store.is_poll(i) ? position_polls : reads);
            }
        }
        // Three polls with the questions "/1?4" and "/1?aS" give at least six lines, and each
        // poll's position question at least three more. The one read on entry contributes a single
        // unmarked "/1?aA".
        QVERIFY(polls >= 6);
        QCOMPARE(reads, 1);
        QVERIFY(position_polls >= 3);
        // Hiding works on the view: the rows shrink while the store keeps its lines, so the
        // store's size serves as the reference. The one "/1?aA" left must be that of the read.
        log->set_hide_polls(true);
        QStringList shown;
        for (qsizetype row = 0; row < log->row_count(); ++row)
            shown << log->row_text(row);
        QVERIFY(!shown.filter(QStringLiteral("/1?4")).size());
        QVERIFY(!shown.filter(QStringLiteral("/1?aS")).size());
        QCOMPARE(shown.filter(QStringLiteral("/1?aA")).size(), 1);
        QVERIFY(shown.size() < store.size());
    }

    void position_refresh_fills_the_axis_read() {
        ready();
        loop->submit([this] {
                window->request_service()->send_code("/1aM2z-40R");
                window->request_service()->send_code("/1aM3z-7R");
            })
            .result();
        // Differs from the -7 that the node holds for axis 3. If the late reply were put into the
        // tab shown at that time, or axis 3 were read too, the 5 would be gone.
        field(3, "motor_position")->setText("5");
        // A slow reply, within the tool's own reply wait: the user shows axis
        // 3 before it comes.
        window->request_service()->set_reply_timeout_ms(0);
        FaultOptions faults;
        faults.latency_ms = 150;
        bus->set_faults(faults);
        show_tab(1);
        click(child<QPushButton>(tab(2), "motor_position_button"));
        // Switches the tab while the answer for axis 2 is still under way. The axis has to be
        // fixed at the click, not looked up when the reply arrives.
        show_tab(2);
        QTRY_COMPARE(field(2, "motor_position")->text(), QStringLiteral("-40"));
        settle();
        QCOMPARE(field(3, "motor_position")->text(), QStringLiteral("5"));
        QCOMPARE(page->current_axis(), 3);
    }

    void lights_go_unknown_when_the_poll_fails() {
        open_bus({node_setup(1)});
        // One input is on, so there is a lit light that can be lost and come back.
        bus->set_limit_inputs(1, 1u << 16);
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_COMPARE(lit(), QStringList{"exti1_up_led"});
        QVERIFY(!w<StatusLight>("exti2_up_led")->is_unknown());
        FaultOptions faults;
        faults.drop = 1.0;
        bus->set_faults(faults);
        // No reply is not "off": every polled light says unknown.
        QTRY_VERIFY(all_axis1_to_4_lights_unknown());
        bus->set_faults({});
        // The poller must go on after failed polls: once the bus answers again, the lights return
        // without any action by the user.
        QTRY_COMPARE(lit(), QStringList{"exti1_up_led"});
        QVERIFY(!w<StatusLight>("motor1_busy_led")->is_unknown());
    }

    // A move of axis 1 on the simulated node: the row and the plot follow it,
    // shaded while the axis is busy; the axis tab keeps what was read.
    void live_positions_follow_a_moving_axis() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_COMPARE(field(1, "motor_position")->text(), QStringLiteral("0"));
        QVERIFY(w<QCheckBox>("live_positions_box")->isChecked());
        // Motor 5 is off on this node, so the fifth position stays "?" while the others show their
        // start value.
        QTRY_COMPARE(live_positions(), (QStringList{"0", "0", "0", "0", "?"}));
        QTRY_VERIFY(plotted(1).size() >= 2);

        w<QLineEdit>("posi_target_position")->setText("3000");
        click(w<QCheckBox>("posi_isabsolute"));
        click(child<QPushButton>(w<QWidget>("normal_mode_tab"), "start_btn"));
        // At 1,000 steps a second the move takes 3 s: several polls see it
        // between its ends.
        QSet<QString> seen;
        // The comma expression records the text on each try of the macro and then tests for the
        // end, so the set collects what the row showed on the way.
        QTRY_VERIFY_WITH_TIMEOUT((seen.insert(live_position(1)), live_position(1) == u"3000"),
                                 15000);
        seen.remove(QStringLiteral("0"));
        seen.remove(QStringLiteral("3000"));
        // The two end values were taken out, so at least two positions in between have been shown.
        QVERIFY2(seen.size() >= 2, qPrintable(QStringList(seen.values()).join(u' ')));
        QCOMPARE(live_position(2), QStringLiteral("0"));

        QSet<double> heights;
        for (const QPointF& point : plotted(1))
            heights.insert(point.y());
        QVERIFY(heights.contains(0) && heights.contains(3000));
        // 0, 3000 and at least two heights between them: the plot must have followed the move and
        // not only its end.
        QVERIFY(heights.size() >= 4);
        // Axis 2 did not move, so its curve must stay flat; a mix-up of the axes would show here.
        for (const QPointF& point : plotted(2))
            QCOMPARE(point.y(), 0.0);
        // Busy while it moved, and only axis 1.
        QVERIFY(!plot()->busy_bands(1).isEmpty());
        QVERIFY(plot()->busy_bands(2).isEmpty());
        const QLineSeries* band = plot()->busy_series(1).first();
        QVERIFY(band->count() >= 2);
        // The shaded band has to begin during the move. If it started at 3000, it would have been
        // drawn only after the axis had arrived.
        QVERIFY(band->at(0).y() < 3000);
        // The tab's field follows the axis; a position typed there to be
        // written is the user's, and stays.
        QTRY_COMPARE(field(1, "motor_position")->text(), QStringLiteral("3000"));
        // Typed by key, since only an edit by the user protects the field from being refreshed.
        field(2, "motor_position")->selectAll();
        QTest::keyClicks(field(2, "motor_position"), "-25");
        // Waits for two further position questions. The second one is asked after the first was
        // dealt with, so at least one answer came in after the typing and had its chance to
        // overwrite the field.
        const int polls = int(sent().count("/1?aA"));
        QTRY_VERIFY(sent().count("/1?aA") >= polls + 2);
        QCOMPARE(field(2, "motor_position")->text(), QStringLiteral("-25"));
        QCOMPARE(field(1, "motor_position")->text(), QStringLiteral("3000"));
        // The position polls are poll traffic, next to the status words.
        QVERIFY(sent().count("/1?aA") >= 5);
        QVERIFY(error_records().isEmpty());
    }

    // Off, each poll sends the frames it sent before positions were read, and
    // nothing else; on again, the positions come back.
    void live_positions_off_sends_what_the_monitor_sent_before() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_COMPARE(live_position(1), QStringLiteral("0"));
        click(w<QCheckBox>("live_positions_box"));
        QVERIFY(!page->status_monitor()->live_positions_on());
        // Unticking takes effect on the display at once: the row shows unknown values and is
        // disabled, and the plot is hidden.
        QCOMPARE(live_positions(), (QStringList{"?", "?", "?", "?", "?"}));
        QVERIFY(!w<QLabel>("live_position_1")->isEnabled());
        QVERIFY(!plot()->isVisible());
        // A poll under way when the box was unticked may still ask; the
        // ones after it may not.
        QTRY_VERIFY(sent().count("/1?4") >= 1);
        settle();
        bus->clear_journal();
        QTRY_VERIFY_WITH_TIMEOUT(sent().count("/1?4") >= 3, 10000);
        settle();
        Frames frames = sent();
        // The journal may have been cleared in the middle of a poll. Frames before the first
        // "/1?4" belong to that poll and are removed, so the even and odd places below line up.
        while (!frames.isEmpty() && frames.first() != "/1?4")
            frames.removeFirst();
        // Three polls of two questions each. From here on "/1?4" and "/1?aS" have to alternate; a
        // single "/1?aA" would shift the pattern.
        QVERIFY(frames.size() >= 6);
        for (qsizetype i = 0; i < frames.size(); ++i)
            QCOMPARE(frames[i], QByteArray(i % 2 ? "/1?aS" : "/1?4"));
        QCOMPARE(live_positions(), (QStringList{"?", "?", "?", "?", "?"}));

        click(w<QCheckBox>("live_positions_box"));
        QVERIFY(plot()->isVisible());
        QTRY_VERIFY(sent().contains("/1?aA"));
        QTRY_COMPARE(live_position(1), QStringLiteral("0"));
    }

    // The plot gets the height the controls leave: none at the start size,
    // the rest when maximised; the controls keep what they need.
    void plot_takes_the_height_the_controls_leave() {
        // Needs neither a bus nor a node, because only the layout is examined.
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QWidget* controls = w("control_splitter");
        // The small size comes again after the large one, to show that the plot gives its height
        // back and does not keep what it once had.
        for (const QSize size : {QSize(1000, 650), QSize(1920, 1040), QSize(1000, 650)}) {
            window->resize(size);
            const bool room = size.height() > 650;
            QTRY_COMPARE(plot()->height() > 0, room);
            QTRY_VERIFY(controls->height() >= controls->minimumSizeHint().height());
            if (room)
                QTRY_VERIFY(plot()->height() >= plot()->minimumSizeHint().height());
        }
    }

    // No reply to the positions is unknown, never 0; the curve breaks there.
    void failed_positions_read_shows_unknown() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // Gives axis 3 a position other than 0, so a wrong 0 drawn for a missing answer can be
        // recognised.
        loop->submit([this] { window->request_service()->send_code("/1aM3z-25R"); }).result();
        QTRY_COMPARE(live_positions(), (QStringList{"0", "0", "-25", "0", "?"}));
        QTRY_VERIFY(plotted(3).size() >= 2);
        FaultOptions faults;
        faults.drop = 1.0;
        bus->set_faults(faults);
        QTRY_COMPARE(live_positions(), (QStringList{"?", "?", "?", "?", "?"}));
        QVERIFY(w<QLabel>("live_position_3")->toolTip().contains(u"未知"));
        // Taken after the row has turned to "?", so the curve has ended by then and its count can
        // serve as the reference for the polls that follow.
        const qsizetype points = plotted(3).size();
        const qsizetype runs = plot()->position_series(3).size();
        bus->clear_journal();
        // The questions still go out, they just get no answer. At least two such polls have to
        // pass before the count of points is compared.
        QTRY_VERIFY_WITH_TIMEOUT(sent().count("/1?aA") >= 2, 10000);
        settle();
        // Nothing drawn for the polls without reply, at 0 or anywhere.
        QCOMPARE(plotted(3).size(), points);
        bus->set_faults({});
        QTRY_COMPARE(live_position(3), QStringLiteral("-25"));
        // After the recovery the curve continues in a new run. The old one is not extended, so no
        // line is drawn across the gap.
        QTRY_VERIFY(plot()->position_series(3).size() > runs);
        for (const QPointF& point : plot()->position_series(3).last()->points())
            QCOMPARE(point.y(), -25.0);
    }

    // Samples queued for a node the page has left are dropped; the switch
    // itself empties the row and the plot.
    void live_positions_of_another_node_are_dropped() {
        // The monitor is off, so the signals emitted here are the only source of positions and the
        // outcome does not depend on timing.
        ready();
        emit page->status_monitor()->live_positions_signal(QStringLiteral("1"), QList<qint64>{5, 6, 7, 8}, 1, 1000);
        QTRY_COMPARE(live_positions(), (QStringList{"5", "6", "7", "8", "?"}));
        QCOMPARE(plotted(2).size(), 1);
        // Different in each value from the first sample, so even one position taken over from node
        // 2 would be seen.
        emit page->status_monitor()->live_positions_signal(QStringLiteral("2"), QList<qint64>{9, 9, 9, 9}, 1, 2000);
        QCoreApplication::processEvents();
        settle();
        QCOMPARE(live_positions(), (QStringList{"5", "6", "7", "8", "?"}));
        // The x value is the last argument of the signal, 1000, and y is the position of axis 2 in
        // the list, 6.
        QCOMPARE(plotted(2), (QList<QPointF>{{1000, 6}}));

        // Node 2 picked while a sample of node 1 is still queued.
        bus->add_node(node_setup(2));
        emit page->status_monitor()->live_positions_signal(QStringLiteral("1"), QList<qint64>{1, 1, 1, 1}, 0, 3000);
        select_station(QStringLiteral("2"), QStringLiteral("KVX208-B4"));
        QCOMPARE(live_positions(), (QStringList{"?", "?", "?", "?", "?"}));
        // The queued sample of node 1 is delivered now. It names a node the page has left, so row
        // and plot must stay empty.
        settle();
        QCOMPARE(live_positions(), (QStringList{"?", "?", "?", "?", "?"}));
        for (int axis = 1; axis <= 5; ++axis)
            QVERIFY(plotted(axis).isEmpty());
    }

    void stop_goes_first_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<Frames>("stop_frames");
        QTest::newRow("stop button") << "stop_btn" << Frames{"/1T1R"};
        // Node 2 is first in the station list below, so its stop goes out first. Both frames leave
        // out the axis number and stop the whole node.
        QTest::newRow("Stop all, in the order of the list") << "stop_all" << Frames{"/2TR", "/1TR"};
    }

    void stop_goes_first() {
        QFETCH(QString, how);
        QFETCH(Frames, stop_frames);
        open_bus({node_setup(1), node_setup(2)});
        // Adds node 2 by hand, without clicking it, so it stands ahead of node 1 in the list while
        // node 1 is the one chosen.
        station_list_of(*window)->addItem(
            new StationInfo(KVX208_version{"2", "KVX208-B4", "KVX208-B4 V2 0 4", "2024", false}));
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        w<QCheckBox>("port_status_monitor")->setChecked(false);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(w<QPushButton>("read_btn")->isEnabled());
        settle();
        // A long program write on the offline page, and a move queued behind
        // it; each reply a little late, so the write is still running at the
        // click however busy the machine is.
        FaultOptions slow;
        // Ten milliseconds for each reply make a write of 200 steps last at least 2 s, time enough
        // for the click to fall in the middle.
        slow.latency_ms = 10;
        bus->set_faults(slow);
        OfflineProgramWindow* offline = window->offline_program_page();
        for (int i = 0; i < 200; ++i)
            offline->add_row();
        bus->clear_journal();
        window->clear_log_viewer();
        auto* write = offline->findChild<QPushButton*>("write_offline_cmd_to_buffer_button");
        write->click();
        // Goes into the queue behind the running write. It must be dropped by the stop and not run
        // after it, which would set the axis in motion again.
        click(child<QPushButton>(w<QWidget>("normal_mode_tab"), "start_btn"));
        // By 20 frames the write is well under way but far from its end.
        QTRY_VERIFY(sent().size() >= 20);

        // Counted as the stop is asked for: this slot runs right after the
        // page's own handler of the same click.
        qsizetype at_click = -1;
        const auto count = [this, &at_click] { at_click = sent().size(); };
        if (how == u"stop_btn") {
            auto* stop = child<QPushButton>(w<QWidget>("normal_mode_tab"), "stop_btn");
            connect(stop, &QPushButton::clicked, this, count);
            click(stop);
        } else {
            auto* stop_all = window->findChild<QAction*>("stop_all_action");
            connect(stop_all, &QAction::triggered, this, count);
            stop_all->trigger();
        }
        QVERIFY(at_click >= 20);
        QTRY_VERIFY(sent().contains(stop_frames.last()));
        // The write button returns when its task has ended, so the journal is complete after the
        // settling that follows.
        QTRY_VERIFY(write->isEnabled());
        settle();
        const Frames frames = sent();
        // Frames are indexed from 0. With 25 frames sent at the click, the stop would be number 25
        // at best and 26 if one exchange had just begun, which is the limit of at_click + 1.
        const qsizetype first_stop = frames.indexOf(stop_frames.first());
        // At most the exchange under way at the click went before the stop.
        QVERIFY2(first_stop <= at_click + 1,
                 qPrintable(QStringLiteral("stop frame %1, click after %2 frames: %3")
                                .arg(first_stop)
                                .arg(at_click)
                                .arg(QString::fromLatin1(frames.mid(at_click - 2, 6).join(' ')))));
        // Then the stop frames, and nothing of what was stopped.
        QCOMPARE(frames.mid(first_stop), stop_frames);
        QVERIFY(!frames.contains("/1aM1C0R"));
        const QStringList lines = log_lines();
        // The write says how far the buffer got: every step frame before the
        // stop was answered. The move never started.
        qsizetype steps_sent = 0;
        // Counts the step frames before the stop. With 21 of them the steps are numbered 0 to 20,
        // hence the steps_sent - 1 in the message.
        for (const QByteArray& frame : frames.mid(0, first_stop))
            steps_sent += frame.startsWith("/1F") ? 1 : 0;
        QVERIFY(steps_sent >= 1);
        const QString held =
            QStringLiteral("已停止：写命令到Buffer：node 1: program write stopped; the buffer "
                           "holds steps 0 to %1 of the new program (its step count says 200, "
                           "later steps are old); auto-run is off")
                .arg(steps_sent - 1);
        QVERIFY2(lines.contains(held), qPrintable(lines.join(u'\n')));
        // The queued move is reported as stopped too, so the user is told that it did not run.
        // Neither message counts as an error.
        QVERIFY(lines.contains("已停止：启动步进：stopped before its next exchange"));
        QVERIFY(error_records().isEmpty());
        // The next task runs as usual.
        bus->clear_journal();
        click(child<QPushButton>(w<QWidget>("normal_mode_tab"), "start_btn"));
        QTRY_COMPARE(sent(), Frames{"/1aM1C0R"});
    }

    // Several short checks in one session: Enter in the debug field, the shortcut for stopping
    // everything, and the conditions for the baud rate button on the node page.
    void small_ones() {
        ready();
        // Enter sends what the debug field holds.
        show_tab(5);
        auto* code = child<QLineEdit>(tab(1)->parentWidget(), "code_edit");
        code->setFocus();
        code->setText("/1?aA");
        QTest::keyClick(code, Qt::Key_Return);
        QTRY_COMPARE(sent(), Frames{"/1?aA"});
        // Stop all has a shortcut and its own place on the toolbar.
        auto* stop_all = window->findChild<QAction*>("stop_all_action");
        QVERIFY(stop_all);
        QCOMPARE(stop_all->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Period));
        QVERIFY(stop_all->toolTip().contains(
            stop_all->shortcut().toString(QKeySequence::NativeText)));
        // It works with the focus in a field of the page, where typing goes.
        window->activateWindow();
        // Shortcuts go to the active window, so the window must have the activation before the key
        // is pressed.
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        auto* field = w<QLineEdit>("posi_target_position");
        field->setFocus();
        QTRY_VERIFY(field->hasFocus());
        settle();
        bus->clear_journal();
        // Ctrl and the full stop, sent to a line edit. The action must win over the field, which
        // keeps its 0, and the frame stops node 1 as a whole.
        QTest::keyClick(field, Qt::Key_Period, Qt::ControlModifier);
        QTRY_COMPARE(sent(), Frames{"/1TR"});
        QCOMPARE(field->text(), QStringLiteral("0"));
        // "设置" on the node page only while a line is open.
        QPushButton* set = window->node_config_page()->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button"));
        // The line was opened behind the window's back: no rate is shown
        // until one is chosen.
        QVERIFY(!set->isEnabled());
        // Choosing a rate enables the button while a line is open and a node is chosen; losing the
        // line disables it again.
        window->node_config_page()->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->setCurrentText("9600");
        QVERIFY(set->isEnabled());
        window->disconnect_serial();
        QTRY_VERIFY(!set->isEnabled());
        QTest::mouseClick(page_button_of(*window, "node_config_btn"), Qt::LeftButton);
        QVERIFY(!set->isEnabled());
    }

    // Three ways in which the chosen node goes away. The node page must empty its fields in each
    // of them, because a baud rate set there would otherwise be meant for a node that is no longer
    // chosen.
    void node_page_forgets_a_gone_node_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("disconnect") << "disconnect";
        QTest::newRow("lost line") << "lost";
        QTest::newRow("rescan") << "rescan";
    }

    void node_page_forgets_a_gone_node() {
        QFETCH(QString, how);
        ready();
        NodeConfigWindow* config = window->node_config_page();
        QPushButton* set = config->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button"));
        config->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->setCurrentText("9600");
        // Starts from a filled page with the button enabled, so that the emptying below is a real
        // change.
        QVERIFY(set->isEnabled());
        QCOMPARE(config->findChild<QLabel*>(QStringLiteral("node_id_label"))->text(), QStringLiteral("1"));
        if (how == u"disconnect") {
            window->disconnect_serial();
        } else if (how == u"lost") {
            // As the device layer does on a failed line: closes the port, then reports.
            loop->submit([this] {
                    window->request_service()->disconnect_serial();
                    window->connection_lost(QStringLiteral("adapter pulled"));
                })
                .result();
        } else {
            // The scan needs only to begin: it throws the station list and the choice away. It is
            // stopped at once, so the test does not wait for all addresses.
            window->scan_stations();
            QVERIFY(window->scan_running());
            window->stop_scan();
        }
        // The page is told through the event loop, and the lost line is even reported from the
        // loop's thread, so the change is waited for.
        QTRY_VERIFY(!config->node_id.has_value());
        QTRY_VERIFY(!window->scan_running());
        QVERIFY(config->findChild<QLabel*>(QStringLiteral("node_id_label"))->text().isEmpty());
        QVERIFY(config->findChild<QLabel*>(QStringLiteral("version"))->text().isEmpty());
        QVERIFY(config->findChild<QLabel*>(QStringLiteral("version_time"))->text().isEmpty());
        QVERIFY(config->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->currentText().isEmpty());
        // The rescan kept its line open. The other two cases connect again, so all three reach the
        // last checks with an open line and no node.
        if (how != u"rescan") {
            // A line open again, and no station chosen on it yet.
            const QString path = bus->device_path();
            loop->submit([this, path] {
                    window->request_service()->connect_serial(path, 9600, QStringLiteral("N"), 8,
                                                              1.0);
                })
                .result();
            window->adopt_open_line();
        }
        QVERIFY(window->connected());
        QTest::mouseClick(page_button_of(*window, "node_config_btn"), Qt::LeftButton);
        QVERIFY(config->isVisible());
        // An open line alone is not enough to enable the button; a node and a rate are missing.
        QVERIFY(!set->isEnabled());
    }

    // The three numbers are the status words as the monitor receives them. In the port word the
    // bits from 16 go in pairs, upper then lower limit for axes 1 to 4, and bit 24 is axis 5. In
    // the run word bits 0 to 4 are the busy axes.
    void lights_follow_the_status_words_data() {
        QTest::addColumn<bool>("motor5");
        QTest::addColumn<qint64>("port");
        QTest::addColumn<qint64>("run");
        QTest::addColumn<qint64>("flag");
        QTest::addColumn<QStringList>("lit");
        QTest::newRow("bit 16") << true << (qint64(1) << 16) << qint64(0) << qint64(0)
                                << QStringList{"exti1_up_led"};
        QTest::newRow("bit 17") << true << (qint64(1) << 17) << qint64(0) << qint64(0)
                                << QStringList{"exti1_down_led"};
        // 0x1FF0000 has the nine bits 16 to 24 set, which gives nine lights. The expected names
        // are in alphabetical order, as lit() returns them.
        QTest::newRow("bits 16 to 24")
            << true << qint64(0x1FF0000) << qint64(0) << qint64(0)
            << QStringList{"exti1_down_led", "exti1_up_led",   "exti2_down_led",
                           "exti2_up_led",   "exti3_down_led", "exti3_up_led",
                           "exti4_down_led", "exti4_up_led",   "exti5_led"};
        // 21 is 16 + 4 + 1, so bits 0, 2 and 4 are set, which are motors 1, 3 and 5. With motor 5
        // off the same word lights only the first two.
        QTest::newRow("run 21, motor 5 on")
            << true << qint64(0) << qint64(21) << qint64(0)
            << QStringList{"motor1_busy_led", "motor3_busy_led", "motor5_busy_led"};
        QTest::newRow("run 21, motor 5 off: axis 5 lights unknown")
            << false << qint64(0) << qint64(21) << qint64(0)
            << QStringList{"motor1_busy_led", "motor3_busy_led"};
        QTest::newRow("bit 24 and flag off, motor 5 off: unknown")
            << false << qint64(0) << qint64(0) << qint64(0) << QStringList{};
        // Only bit 8 of the flag word, 256, counts for this light. The row with flag 1 makes sure
        // that not just any value other than 0 lights it.
        QTest::newRow("limit flag 256")
            << true << qint64(0) << qint64(0) << qint64(256) << QStringList{"exti5_flag_led"};
        QTest::newRow("limit flag 1")
            << true << qint64(0) << qint64(0) << qint64(1) << QStringList{};
    }

    // Hands the words straight to the monitor, with no bus and no poll, so each row tests the
    // decoding alone.
    void lights_follow_the_status_words() {
        QFETCH(bool, motor5);
        QFETCH(qint64, port);
        QFETCH(qint64, run);
        QFETCH(qint64, flag);
        QFETCH(QStringList, lit);
        // Axis 5's lights left on while motor 5 was enabled.
        page->status_monitor()->set_motor5_enabled(true);
        // Lights the three lights of axis 5 first. In the rows with motor 5 off they then have
        // something to lose, and a light that merely keeps its old state is found out.
        page->status_monitor()->show_status_words(QString(), 1 << 24, 1 << 4, 256);
        page->status_monitor()->set_motor5_enabled(motor5);
        page->status_monitor()->show_status_words(QString(), port, run, flag);
        // The local variable hides the member function of the same name, hence the this->.
        QCOMPARE(this->lit(), lit);
        // Without motor 5 an earlier word says nothing of axis 5 any more.
        for (const char* name : {"motor5_busy_led", "exti5_led", "exti5_flag_led"})
            QCOMPARE(w<StatusLight>(name)->is_unknown(), !motor5);
        QCOMPARE(
            w<StatusLight>("motor1_busy_led")->styleSheet(),
            QStringLiteral("background-color: %1; border-radius: 8px; border: 1px solid black;")
                .arg((run & 1) ? "#00FF00" : "gray"));
    }

    void lights_follow_a_moving_axis_and_limit_inputs() {
        NodeSetup spec = node_setup(1, "KVX208-B4", true, true);
        // A travel that ends at 400 with a speed of 200 takes about 2 s, long enough for a poll to
        // see the axis busy before it reaches the limit.
        spec.travel_max = 400;
        spec.max_speed = 200;
        open_bus({spec});
        select_station(QStringLiteral("1"), spec.product);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_VERIFY(page->motor5_enabled());
        QTRY_COMPARE(page->status_monitor()->pollers(), 1);

        // Axis 2 moves to the end of its travel: busy, then at its upper limit.
        show_tab(1);
        // The target of 1000 lies beyond the end of travel, so the move ends at the limit and not
        // at the target.
        w<QLineEdit>("posi_target_position")->setText("1000");
        click(w<QCheckBox>("posi_isabsolute"));
        click(child<QPushButton>(w<QWidget>("normal_mode_tab"), "start_btn"));
        QTRY_COMPARE(lit(), QStringList{"motor2_busy_led"});
        QTRY_COMPARE(lit(), QStringList{"exti2_up_led"});

        // Limit inputs from the wiring, and motor 5's own limit.
        bus->set_limit_inputs(1, (1u << 23) | (1u << 24));
        bus->set_limit5_flag(1, true);
        QTRY_COMPARE(
            lit(), (QStringList{"exti2_up_led", "exti4_down_led", "exti5_flag_led", "exti5_led"}));
        bus->set_limit_inputs(1, 0);
        bus->set_limit5_flag(1, false);
        QTRY_COMPARE(lit(), QStringList{"exti2_up_led"});

        // A velocity run on axis 5 lights until it is stopped.
        show_tab(4);
        // Axis 5 was chosen by showing its tab, so the start in PV mode goes to it. The run has no
        // target, and only the stop button ends it.
        click(w<QPushButton>("pv_mode_btn"));
        w<QLineEdit>("pv_max_speed")->setText("50");
        click(child<QPushButton>(w("pv_mode_tab"), "start_btn"));
        QTRY_COMPARE(lit(), (QStringList{"exti2_up_led", "motor5_busy_led"}));
        click(child<QPushButton>(w("pv_mode_tab"), "stop_btn"));
        QTRY_COMPARE(lit(), QStringList{"exti2_up_led"});
        QVERIFY(error_records().isEmpty());
    }

    // The three ways a monitor can end. In each the lights have to become unknown, the poller has
    // to finish and the bus has to go quiet.
    void monitor_ends_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("page left") << "leave";
        QTest::newRow("box unchecked") << "uncheck";
        QTest::newRow("line disconnected") << "disconnect";
    }

    void monitor_ends() {
        QFETCH(QString, how);
        open_bus({node_setup(1)});
        bus->set_limit_inputs(1, 1u << 16);
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_COMPARE(lit(), QStringList{"exti1_up_led"});
        // The poller is known to be running before it is ended; otherwise the checks below would
        // prove nothing.
        QCOMPARE(page->status_monitor()->pollers(), 1);
        if (how == u"leave")
            QTest::mouseClick(page_button_of(*window, "node_config_btn"), Qt::LeftButton);
        else if (how == u"uncheck")
            click(w<QCheckBox>("port_status_monitor"));
        else
            window->disconnect_serial();
        // The monitor has ended: nothing it shows is known any more.
        QTRY_VERIFY(all_axis1_to_4_lights_unknown());
        QTRY_COMPARE(page->status_monitor()->pollers(), 0);
        // No poller is left to send: the journal stays as it is.
        const qsizetype frames = bus->journal().size();
        settle();
        QCOMPARE(bus->journal().size(), frames);
        // Failed polls of a closed line go to standard error only.
        QVERIFY(error_records().isEmpty());
    }

    void one_poller_however_often_the_page_is_entered() {
        open_bus({node_setup(1)});
        select_station(QStringLiteral("1"), QStringLiteral("KVX208-B4"));
        // Each click enters the page again while it is open. Every one of them could start a
        // further poller.
        for (int i = 0; i < 5; ++i)
            QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // Unchecked and checked again while the poller pauses.
        click(w<QCheckBox>("port_status_monitor"));
        // The second click asks for a monitor while the first poller may not yet have noticed that
        // it should end. The two must come down to a single poller.
        click(w<QCheckBox>("port_status_monitor"));
        QVERIFY(w<QCheckBox>("port_status_monitor")->isChecked());
        QTRY_VERIFY(sent().count("/1?4") >= 4);
        QCOMPARE(page->status_monitor()->pollers(), 1);
        // One poller: every poll follows the previous one's pause.
        QList<qint64> times;
        for (const JournalEntry& entry : bus->journal()) {
            if (entry.text == "/1?4")
                times << entry.time_us;
        }
        // A second poller would put polls within half a pause of each other.
        for (qsizetype i = 1; i < times.size(); ++i)
            QVERIFY2(times[i] - times[i - 1] > test_timing::poll_pause_ms * 900,
                     qPrintable(QStringLiteral("polls %1 us apart").arg(times[i] - times[i - 1])));
    }

    // A new user's road: connect and scan from the menu, select node 1, open
    // the page, read, move axis 1 in each mode, stop it, write and store.
    void new_user_road() {
        // Builds the bus by hand in place of open_bus(), because the connection is to be made by
        // the window itself, as a user would make it.
        bus = std::make_unique<BusSimulator>();
        bus->add_node(node_setup(1));
        bus->start();
        {
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.port = bus->device_path();
            settings.baudrate = 9600;
            settings.parity = QStringLiteral("None");
            settings.parity_short = QStringLiteral("N");
            settings.databits = 8;
            settings.stopbits = 1.0;
            window->set_serial_settings(settings);
        }
        window->connect_serial();
        // The window connects and scans without further action, and the line in the log reports
        // one station. The long limit allows for a scan over all the addresses.
        QTRY_VERIFY_WITH_TIMEOUT(log_lines().contains("发现1个站点."), 30000);
        QListWidget* list = station_list_of(*window);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(0)).center());
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QTRY_COMPARE(field(1, "max_speed")->text(), QStringLiteral("1000"));
        QTRY_COMPARE(page->status_monitor()->pollers(), 1);

        // Runs one start and stop of axis 1 in a given mode. The lights are used as the user would
        // use them, to see that the axis is running and then that it has stopped.
        const auto move_and_stop = [this](QWidget* mode_tab) {
            click(child<QPushButton>(mode_tab, "start_btn"));
            QTRY_VERIFY(w<StatusLight>("motor1_busy_led")->state().value_or(false));
            click(child<QPushButton>(mode_tab, "stop_btn"));
            // An unknown light counts as busy here, through value_or(true), so the wait ends only
            // when the axis is known to be at rest. In the wait for the start, an unknown light
            // counts as not busy for the same reason.
            QTRY_VERIFY(!w<StatusLight>("motor1_busy_led")->state().value_or(true));
            click(child<QPushButton>(tab(1), "motor_position_button"));
            const qint64 position = bus->snapshot(1)->position(1);
            QVERIFY(position != 0);
            QTRY_COMPARE(field(1, "motor_position")->text(), QString::number(position));
            // Puts the counter back to 0, so the check for a position other than 0 says something
            // about the next mode's move too.
            loop->submit([this] { window->request_service()->send_code("/1aM1z0R"); }).result();
        };
        // So far away that the move cannot finish before the stop is pressed: at 1000 steps a
        // second, 100000 steps take 100 s.
        w<QLineEdit>("posi_target_position")->setText("100000");
        move_and_stop(w<QWidget>("normal_mode_tab"));
        click(w<QPushButton>("pp_mode_btn"));
        w<QLineEdit>("pp_max_speed")->setText("500");
        w<QLineEdit>("pp_target_position")->setText("100000");
        click(w<QCheckBox>("pp_control"));
        move_and_stop(w("pp_mode_tab"));
        click(w<QPushButton>("pv_mode_btn"));
        w<QLineEdit>("pv_max_speed")->setText("500");
        move_and_stop(w("pv_mode_tab"));

        field(3, "max_speed")->setText("1500");
        field(1, "motor_position")->setText("0");
        click(w<QPushButton>("write_btn"));
        // Reads the node's side and not the page: entry 2 is axis 3, whose speed was changed in
        // its tab.
        QTRY_COMPARE(bus->snapshot(1)->settings.axes[2].max_speed, 1500);
        click(w<QPushButton>("save_btn"));
        // Before the save nothing is in the node's memory, so the presence of a stored copy is
        // itself the sign that the save was carried out.
        QTRY_VERIFY(bus->snapshot(1)->memory.settings.has_value());
        QCOMPARE(bus->snapshot(1)->memory.settings->axes[2].max_speed, 1500);
        QVERIFY(error_records().isEmpty());
    }

    void english_translation() {
        QTranslator translator;
        // The path is relative, so the test has to be started from a directory that contains
        // resources/i18n.
        QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
        // A new window is needed: the one from init() was built before the translator was
        // installed, and its texts are in the source language. Page and window are replaced
        // together, as in the first test.
        window = make_test_window(loop.get(), running);
        page = window->motor_control_page();
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(w<QTabWidget>("motor_tabs")->tabText(0), QStringLiteral("Axis 1"));
        QCOMPARE(w<QTabWidget>("motor_tabs")->tabText(5), QStringLiteral("Factory debug"));
        QCOMPARE(w<QPushButton>("read_btn")->text(), QStringLiteral("Read all parameters"));
        QCOMPARE(w<QCheckBox>("port_status_monitor")->text(), QStringLiteral("Monitor"));
        QCOMPARE(w<QCheckBox>("pp_control")->text(), QStringLiteral("At once"));
        QCOMPARE(w<QComboBox>("global_exti1")->itemText(3), QStringLiteral("Fall, pull-down"));
        QCOMPARE(w<QComboBox>("solenoid_direction")->itemText(2), QStringLiteral("1 rev, 2 fwd"));
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // Produces the two log lines compared below: one for the chosen axis, and one for a save
        // without a station. They contain texts made at run time, which the widget checks above do
        // not cover.
        show_tab(3);
        click(w<QPushButton>("save_btn"));
        settle();
        // The lines are already in the log in English, so the translator can go before they are
        // compared, and the tests that run later see the source language again.
        QCoreApplication::removeTranslator(&translator);
        QCOMPARE(log_lines(), (QStringList{"Axis 4 selected", "Please select a station first."}));
    }
};

// Supplies main() with a QApplication and runs the private slots of the class. The include after
// it is needed because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestMotorControlWindow)
#include "test_motor_control_window.moc"
