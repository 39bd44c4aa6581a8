/*
 * Drives the main window as a user would, through menus, dialogs, clicks and keys, and checks what
 * the log, station list, status bar and serial line show for it. One AsyncLoop serves the whole
 * run, while init() and cleanup() give each test its own window and error log. Requests go from
 * the window to the loop's worker and out on a pseudo-terminal, answered either by a PtyPeer with
 * a scripted fake bus or by a BusSimulator that also keeps a journal. Results come back later, so
 * tests wait with the QTRY macros or call settle() before they look. A modal dialog blocks the
 * call that opens it, so the test stores a step in on_modal beforehand and the modal_watch timer
 * runs it from the dialog's own event loop.
 */
#include "bus_simulator.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "services/errors.h"
#include "services/port_open_error.h"
#include "services/reply_text.h"
#include "services/value_checks.h"
#include "support/fake_bus.h"
#include "support/gui_helpers.h"
#include "support/pty_peer.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/node_config_window.h"
#include "views/offline_program_window.h"
#include "views/station_info.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSerialPort>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>

#include <unistd.h>

namespace {

// Keeps the order of the entries, so a comparison with an expected list also fails when the same
// entries stand in another order.
QStringList combo_items(const QComboBox* combo) {
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// One expected list for two widgets: the baud combo of the settings dialog and the one on the node
// page must both offer these rates, in this order.
QStringList all_baud_texts() {
    return {"110",   "300",   "600",   "1200",  "2400",   "4800",   "9600",
            "14400", "19200", "38400", "56000", "115200", "128000", "256000"};
}

// The product appears twice, alone and at the head of the version text: "KVX208" gives "KVX208 V2
// 0 4". The time starts with a space on purpose of the check in product_variant_rule(), which
// expects the label to show it untrimmed.
KVX208_version version_record(const QString& node, const QString& product) {
    return {node, product, product + " V2 0 4", " 2024-05-01 13:45:10 rev 7", false};
}

} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT

private:
    // The same flag goes to the loop and to each window made here, so they all watch one value. It
    // starts out true and no test changes it.
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    // Declared before the window and the peer, so if the test object is destroyed with them still
    // set, they go first and the loop they use goes after them.
    std::unique_ptr<AsyncLoop> loop;
    // Holds app.log and whatever paths the tests need: a link to a simulated line, an unreadable
    // file, a port name that does not exist. It lasts for the whole run and is removed with the
    // test object.
    QTemporaryDir dir;
    std::unique_ptr<PtyPeer> peer;
    std::unique_ptr<MainWindowApp> window;
    // Runs on the next modal widget that is not the "No Ports Found" box.
    std::function<void(QWidget*)> on_modal;
    // Ticks in the GUI thread, also inside the nested event loop of a modal dialog, which is what
    // lets a step act on a dialog while the call that opened it is still blocked.
    QTimer modal_watch;

    QStringList log_lines() const { return shown_log_lines(*window); }

    // An empty log gives an empty string instead of reading past the list, so a waiting check such
    // as startsWith("发现") can poll before the first line has arrived.
    QString last_log_line() const {
        const QStringList lines = log_lines();
        return lines.isEmpty() ? QString() : lines.last();
    }

    // Reads the file that init() opened for this test, so the count covers what was recorded there
    // and needs no access to the window.
    QStringList error_records() const { return error_log_records(dir.filePath("app.log")); }

    // For checks that something did not happen. A QTRY macro passes at its first look when a line
    // is absent, so pending tasks have to be run out first or the line could still come
    // afterwards.
    void settle() { settle_tasks(*loop); }

    // Looks the action up by object name, because its text depends on the installed translation.
    // An unknown name gives a null pointer.
    QAction* menu_action(const char* name) const {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    }

    // Stands in for the settings dialog: it starts from the current settings and overwrites all
    // six fields with an 8 data bit, no parity, 1 stop bit line. No "Selected port" line is logged
    // this way, so the first line a connect test finds is the connection's own. The parity word
    // and its letter are separate fields and must be changed together.
    void confirm_settings(const QString& port, int baudrate = 9600) {
        {
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.port = port;
            settings.baudrate = baudrate;
            settings.parity = QStringLiteral("None");
            settings.parity_short = QStringLiteral("N");
            settings.databits = 8;
            settings.stopbits = 1.0;
            window->set_serial_settings(settings);
        }
    }

    // Connects to a fake bus and waits for the scan that follows.
    void connect_to_bus(QMap<int, FakeNode> nodes, int baudrate = 9600,
                        const QString& count_line = QStringLiteral("发现"),
                        std::function<void(const QByteArray&)> before_reply = {}) {
        // Replaces the peer of an earlier call, and the new one has another path, so the settings
        // are confirmed again below with it.
        peer = std::make_unique<PtyPeer>();
        PtyPeer::Script bus = fake_bus(std::move(nodes));
        // The hook runs before the bus works out its answer, so a hook that blocks holds back the
        // reply. Both functions are captured by value, because the script lives on in the peer
        // after this helper has returned.
        if (before_reply)
            bus = [bus, before_reply](const QByteArray& frame) {
                before_reply(frame);
                return bus(frame);
            };
        // The script has to be running before connect_serial(), since the scan that follows starts
        // asking addresses at once and an unanswered address counts as no node.
        peer->start(std::move(bus));
        confirm_settings(peer->slave_path(), baudrate);
        window->connect_serial();
        // The count line is the last one a scan logs, so seeing it means the scan is over. Only
        // its beginning is compared, because the number of nodes differs between tests; a test
        // under another language passes its own beginning. On a timeout the macro returns from
        // this helper, not from the calling test.
        QTRY_VERIFY_WITH_TIMEOUT(last_log_line().startsWith(count_line), 20000);
    }

    // The newest: the one before may still wait for its deferred delete.
    QProgressDialog* scan_dialog() const {
        // Finished dialogs stay children of the window, hidden, so tests can still read their
        // properties after a scan. Before the first scan there is none and the result is null.
        const auto dialogs = window->findChildren<QProgressDialog*>("scan_progress_dialog");
        return dialogs.isEmpty() ? nullptr : dialogs.last();
    }

    QString status_text(const char* name) const {
        // A missing label yields a text such as "<no status_port_label>", which fails a comparison
        // with a readable message and cannot be mistaken for a label that is merely empty.
        auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QStringLiteral("<no %1>").arg(QString::fromLatin1(name));
    }

    // Sends a real mouse click to the middle of the row instead of setting the current row,
    // because the window takes a node over on a click and not on a mere change of the current row;
    // see keyboard_selection_keeps_the_node(). The row must lie inside the visible part of the
    // list.
    void click_station(int row) {
        QListWidget* list = station_list_of(*window);
        const QRect rect = list->visualItemRect(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    // Puts an entry in the list without any line or scan, for tests that are about selection
    // alone. The list takes ownership of the new item.
    void add_station(const QString& node, const QString& product) {
        station_list_of(*window)->addItem(new StationInfo(version_record(node, product)));
    }

private slots:
    // Runs once before all tests. The loop must be started here because init() hands it to every
    // window, and the watch timer keeps running between tests, idle as long as no modal widget is
    // up.
    void initTestCase() {
        QVERIFY(dir.isValid());
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
        // The port listing may come back empty on this machine; its warning
        // box must not hold up a test.
        modal_watch.setInterval(5);
        // Polls for the active modal widget, since the opening call does not return until the
        // dialog closes. At 5 ms per tick a stored step runs soon after the dialog appears.
        connect(&modal_watch, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // This box may come up before the dialog a test is waiting for. Closing it and
            // returning leaves on_modal untouched, so the step still meets the right widget on a
            // later tick.
            if (modal->windowTitle() == u"No Ports Found") {
                modal->close();
                return;
            }
            if (on_modal) {
                // The step is taken out before it runs. Its clicks can start nested event loops in
                // which this timer fires again, and a step still stored would then run twice. The
                // explicit reset is needed because a moved-from std::function is not guaranteed to
                // be empty.
                auto step = std::move(on_modal);
                on_modal = nullptr;
                step(modal);
            }
        });
        modal_watch.start();
    }

    // The log is opened before the window exists, so anything the window records while it is being
    // built lands in this test's file. The wait for exposure matters because the tests send mouse
    // events and check visibility, which need a window that is really on screen. A failure here
    // skips the test body.
    void init() {
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        window = make_test_window(loop.get(), running);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    // The order counts. The stored step goes first, since it may refer to locals of a test that
    // has ended. The window goes before the peer, so that it does not see its line vanish, and
    // settle() runs what its end left in the loop. The error log closes last, while nothing is
    // left that could write to it.
    void cleanup() {
        on_modal = nullptr;
        // A scan left running by a failed check ends before its window goes.
        if (window)
            wind_down(*window, *loop);
        window.reset();
        settle();
        peer.reset();
        ErrorLog::close();
    }

    // By now cleanup() has destroyed the last window, so nothing submits work to the loop any
    // more.
    void cleanupTestCase() { loop->stop(); }

    // The icons come from the data folder, whatever the working folder: the
    // window's own, and the drop-down arrow its pages' style sheets name.
    void icons_come_from_the_data_folder() {
        // The working folder belongs to the whole process, so the guard restores it even when a
        // check below returns early; the later tests would otherwise run in the temporary folder,
        // and english_translation() loads its file by a relative path.
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(dir.path()));
        const auto restore = qScopeGuard([&] { QDir::setCurrent(saved); });
        MainWindowApp elsewhere(loop.get(), running);
        // The motor page is built on demand. Without this call there would be nothing guaranteed
        // on it to search for an icon path.
        elsewhere.motor_control_page()->ensure_built();
        QVERIFY(!elsewhere.windowIcon().isNull());
        // Captures what stands between the quotes: from url("/data/down.png") it takes
        // /data/down.png. An unquoted path would not match and would fail the check on hasMatch().
        static const QRegularExpression url(QStringLiteral("url\\(\"([^\"]+)\"\\)"));
        for (QWidget* page : {static_cast<QWidget*>(elsewhere.node_config_page()),
                              static_cast<QWidget*>(elsewhere.motor_control_page())}) {
            const QRegularExpressionMatch m = url.match(page->styleSheet());
            QVERIFY2(m.hasMatch(), qPrintable(page->objectName()));
            // Both conditions are needed. A relative path could exist by chance from one working
            // folder and be missing from another, and an absolute one could still point nowhere.
            QVERIFY2(QFileInfo(m.captured(1)).isAbsolute() && QFileInfo::exists(m.captured(1)),
                     qPrintable(m.captured(1)));
        }
    }

    void opens_on_node_configuration_page() {
        // The state a user meets before anything is connected: fixed start size, node page in
        // front, and no node data on it.
        QCOMPARE(window->size(), QSize(1000, 650));
        QCOMPARE(window->windowTitle(), QStringLiteral("KVX208"));
        QVERIFY(page_button_of(*window, "node_config_btn")->isChecked());
        QVERIFY(!page_button_of(*window, "motor_control_btn")->isChecked());
        QVERIFY(!page_button_of(*window, "offline_prog_btn")->isChecked());
        QCOMPARE(page_stack_of(*window)->currentWidget(), window->node_config_page());
        QCOMPARE(page_stack_of(*window)->count(), 3);
        QVERIFY(!window->motor_page_shown());
        QStringList menu;
        // Each entry of the menu bar must be a plain action that works on one click, not the head
        // of a submenu. The texts are compared as one list, so their order is checked as well.
        for (QAction* action : window->menuBar()->actions()) {
            QVERIFY(!action->menu());
            menu << action->text();
        }
        QCOMPARE(menu, (QStringList{"串口设置", "连接", "断开", "扫描", "全波特率扫描"}));
        QCOMPARE(log_view_of(*window)->placeholder_text(), QStringLiteral("日志将显示在这里..."));
        QCOMPARE(combo_items(window->node_config_page()->findChild<QComboBox*>(
                     QStringLiteral("baudrate_combo"))),
                 all_baud_texts());
        // No node: no rate shown as if it were one's.
        QCOMPARE(window->node_config_page()
                     ->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))
                     ->currentText(),
                 QString());
        // With no node selected and no line open there is nothing to send a rate to, so the button
        // must not be usable.
        QVERIFY(!window->node_config_page()
                     ->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button"))
                     ->isEnabled());
    }

    // Walks through all three pages and checks the stack index with the buttons: 0 is node
    // configuration, 1 motor control, 2 offline programming. motor_page_shown() has to agree with
    // the stack at each step.
    void page_buttons_keep_one_checked() {
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QCOMPARE(page_stack_of(*window)->currentIndex(), 1);
        QVERIFY(window->motor_page_shown());
        // A second click on the page shown would toggle its button off.
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        QVERIFY(page_button_of(*window, "motor_control_btn")->isChecked());
        QVERIFY(window->motor_page_shown());
        QTest::mouseClick(page_button_of(*window, "offline_prog_btn"), Qt::LeftButton);
        QCOMPARE(page_stack_of(*window)->currentIndex(), 2);
        QVERIFY(!window->motor_page_shown());
        QVERIFY(page_button_of(*window, "offline_prog_btn")->isChecked());
        QVERIFY(!page_button_of(*window, "motor_control_btn")->isChecked());
        QVERIFY(!page_button_of(*window, "node_config_btn")->isChecked());
        QTest::mouseClick(page_button_of(*window, "node_config_btn"), Qt::LeftButton);
        QCOMPARE(page_stack_of(*window)->currentIndex(), 0);
        QVERIFY(!page_button_of(*window, "offline_prog_btn")->isChecked());
    }

    void settings_dialog_offers_lists_and_defaults() {
        // Set inside the step and checked after trigger() has returned. Without it the test would
        // pass unnoticed if the dialog never opened, since the checks inside the step would simply
        // not run.
        bool seen = false;
        on_modal = [&](QWidget* modal) {
            seen = true;
            QCOMPARE(modal->windowTitle(), QStringLiteral("串口设置"));
            auto* port = modal->findChild<QComboBox*>("port_combo");
            auto* baud = modal->findChild<QComboBox*>("baudrate_combo");
            auto* parity = modal->findChild<QComboBox*>("parity_combo");
            auto* databits = modal->findChild<QComboBox*>("databits_combo");
            auto* stopbits = modal->findChild<QComboBox*>("stopbits_combo");
            QVERIFY(port && baud && parity && databits && stopbits);
            QVERIFY(port->isEditable());
            QCOMPARE(combo_items(baud), all_baud_texts());
            QCOMPARE(baud->currentText(), QStringLiteral("9600"));
            QCOMPARE(combo_items(parity), (QStringList{"None", "Even", "Odd", "Mark", "Space"}));
            QCOMPARE(parity->currentText(), QStringLiteral("None"));
            // The order is part of the check: "8" comes first and the smaller values follow, so
            // the usual setting is the one at the top.
            QCOMPARE(combo_items(databits), (QStringList{"8", "5", "6", "7"}));
            QCOMPARE(combo_items(stopbits), (QStringList{"1", "1.5", "2"}));
            // A late list keeps a path the user has typed.
            port->setEditText("/dev/typed");
            // Plays a port listing that arrives while the dialog is already open. This machine's
            // own ports may be in the combo too, so only the last two entries are compared with
            // the two names passed here.
            window->fill_serial_port({"ttyA", "ttyB"});
            QCOMPARE(port->currentText(), QStringLiteral("/dev/typed"));
            QCOMPARE(combo_items(port).mid(port->count() - 2), (QStringList{"ttyA", "ttyB"}));
            QTest::mouseClick(modal->findChild<QPushButton*>("cancel_button"), Qt::LeftButton);
        };
        menu_action("select_serial_port_action")->trigger();
        QVERIFY(seen);
        // Cancel must leave the settings as they were at the start, with no port at all, which is
        // not the same as an empty port name.
        QVERIFY(!window->serial_settings().port);
        // The dialog and its port list are gone.
        QVERIFY(!window->findChild<QComboBox*>("port_combo"));
        // Gives a log line that Cancel might have caused the time to appear before the log is
        // checked to be empty.
        settle();
        QVERIFY(log_lines().isEmpty());
    }

    // The rows cover all five parity words with their letters, data bits 5 to 8, all three stop
    // bit values and both ends of the baud list, 110 and 256000.
    void settings_dialog_confirms_all_settings_data() {
        QTest::addColumn<QString>("baudrate");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<QString>("databits");
        QTest::addColumn<QString>("stopbits");
        QTest::addColumn<QString>("letter");
        QTest::newRow("defaults") << "9600"
                                  << "None"
                                  << "8"
                                  << "1"
                                  << "N";
        QTest::newRow("even") << "110"
                              << "Even"
                              << "7"
                              << "2"
                              << "E";
        QTest::newRow("odd") << "256000"
                             << "Odd"
                             << "6"
                             << "1"
                             << "O";
        QTest::newRow("mark, 1.5 stop bits") << "19200"
                                             << "Mark"
                                             << "5"
                                             << "1.5"
                                             << "M";
        QTest::newRow("space") << "14400"
                               << "Space"
                               << "8"
                               << "2"
                               << "S";
    }

    void settings_dialog_confirms_all_settings() {
        QFETCH(QString, baudrate);
        QFETCH(QString, parity);
        QFETCH(QString, databits);
        QFETCH(QString, stopbits);
        QFETCH(QString, letter);
        // The port is typed into the editable combo, since the device need not exist: confirming
        // settings does not open anything. The step ends with a click on OK, which closes the
        // dialog and lets trigger() return.
        on_modal = [&](QWidget* modal) {
            modal->findChild<QComboBox*>("port_combo")->setEditText("/dev/ttyKVX");
            modal->findChild<QComboBox*>("baudrate_combo")->setCurrentText(baudrate);
            modal->findChild<QComboBox*>("parity_combo")->setCurrentText(parity);
            modal->findChild<QComboBox*>("databits_combo")->setCurrentText(databits);
            modal->findChild<QComboBox*>("stopbits_combo")->setCurrentText(stopbits);
            QTest::mouseClick(modal->findChild<QPushButton*>("ok_button"), Qt::LeftButton);
        };
        menu_action("select_serial_port_action")->trigger();
        QCOMPARE(window->serial_settings().port, QStringLiteral("/dev/ttyKVX"));
        // The dialog works with texts and the settings with numbers, so this also checks the
        // conversion: "1.5" must come out as 1.5 and not be cut to 1.
        QCOMPARE(window->serial_settings().baudrate, baudrate.toInt());
        QCOMPARE(window->serial_settings().parity, parity);
        QCOMPARE(window->serial_settings().parity_short, letter);
        QCOMPARE(window->serial_settings().databits, databits.toInt());
        QCOMPARE(window->serial_settings().stopbits, stopbits.toDouble());
        settle();
        // The log names the parity by its letter and not by the word chosen. The "even" row gives
        // "Selected port: /dev/ttyKVX, Baudrate: 110, Parity: E, Data Bits: 7, Stop Bits: 2". All
        // other lines are excluded, because the whole log is compared.
        QCOMPARE(log_lines(),
                 QStringList{QStringLiteral("Selected port: /dev/ttyKVX, Baudrate: %1, Parity: "
                                            "%2, Data Bits: %3, Stop Bits: %4")
                                 .arg(baudrate, letter, databits, stopbits)});
    }

    // Reopened, the dialog shows the settings confirmed, not its defaults.
    void reopened_dialog_shows_the_settings_in_use() {
        // Changes the rate only, away from the default 9600, so that the second opening can tell
        // confirmed settings from defaults.
        on_modal = [&](QWidget* modal) {
            modal->findChild<QComboBox*>("baudrate_combo")->setCurrentText("19200");
            QTest::mouseClick(modal->findChild<QPushButton*>("ok_button"), Qt::LeftButton);
        };
        menu_action("select_serial_port_action")->trigger();
        QCOMPARE(window->serial_settings().baudrate, 19200);
        QString shown;
        // Closes the dialog without OK. The last check then shows that looking at the settings
        // leaves them unchanged.
        on_modal = [&](QWidget* modal) {
            shown = modal->findChild<QComboBox*>("baudrate_combo")->currentText();
            modal->close();
        };
        menu_action("select_serial_port_action")->trigger();
        QCOMPARE(shown, QStringLiteral("19200"));
        QCOMPARE(window->serial_settings().baudrate, 19200);
    }

    void empty_port_list_is_logged() {
        // No dialog open: the list goes nowhere.
        window->fill_serial_port({});
        // Waits out the log tasks first, as a line still on its way would make the check for its
        // absence pass wrongly.
        settle();
        QVERIFY(!log_lines().contains(QStringLiteral("未检测到串口。")));
        // With the settings dialog open: a log line, and the dialog is the
        // only modal window.
        QString over;
        // An empty list arrives while the dialog is open. A warning box on top would be the active
        // modal widget at that moment, so its object name would be recorded in place of the
        // dialog's.
        on_modal = [&](QWidget* modal) {
            window->fill_serial_port({});
            if (QWidget* active = QApplication::activeModalWidget())
                over = active->objectName();
            modal->close();
        };
        menu_action("select_serial_port_action")->trigger();
        QCOMPARE(over, QStringLiteral("serial_settings_dialog"));
        QTRY_VERIFY(log_lines().contains(QStringLiteral("未检测到串口。")));
    }

    void connect_scans_and_lists_the_nodes() {
        // The second value marks a node that wants a CRC on its frames. Addresses are one
        // character on the wire, counted up from '0', so node 10 is written ':', the character
        // after '9'. This is why its list entry reads "KVX208#:".
        connect_to_bus({{1, {"KVX208-B4", false}}, {10, {"KVX208", true}}});
        QVERIFY(window->connected());
        QStringList listed;
        for (int row = 0; row < station_list_of(*window)->count(); ++row)
            listed << station_list_of(*window)->item(row)->text();
        QCOMPARE(listed, (QStringList{"KVX208-B4#1", "KVX208#:"}));
        const QStringList lines = log_lines();
        QCOMPARE(lines.first(), QStringLiteral("串口已连接"));
        // Takes the three lines after the connection message: the address being asked, the frame
        // sent and the reply received. They must follow each other directly, with nothing in
        // between.
        QCOMPARE(lines.mid(1, 3),
                 (QStringList{"正在扫描站点 1...", ">>>/1&",
                              QStringLiteral("<<<") +
                                  reply_text::byte_literal(identification_payload("KVX208-B4"))}));
        // All 15 addresses are asked although two nodes answer; finding a node does not end the
        // scan.
        const QStringList scanned = lines.filter("正在扫描站点");
        QCOMPARE(scanned.size(), 15);
        QCOMPARE(scanned.last(), QStringLiteral("正在扫描站点 15..."));
        QCOMPARE(lines.last(), QStringLiteral("发现2个站点."));
        QVERIFY(!lines.contains("扫描已停止."));
        // Node 10 answered only to the frame with its CRC.
        const QByteArray plain = "/:&";
        // The expected frame is the plain one with its CRC appended, computed over the whole of
        // "/:&" including the leading slash and the closing ampersand.
        QVERIFY(peer->frames().contains(plain + Kvx208::modbus_crc16(plain)));
        // The dialog is hidden after the scan but still exists, which is why its range and texts
        // can be read here.
        QVERIFY(!scan_dialog()->isVisible());
        QCOMPARE(scan_dialog()->maximum(), 15);
        QCOMPARE(scan_dialog()->windowModality(), Qt::WindowModal);
        QCOMPARE(scan_dialog()->findChild<QLabel*>("scan_tip_label")->text(),
                 QStringLiteral("提示：双击此窗口空白处取消扫描"));
        QVERIFY(error_records().isEmpty());
    }

    void scan_cancel_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("found");
        // The bus of this test has nodes 1, 2, 5 and 15. A cancel at address 3 therefore leaves
        // two found, nodes 1 and 2, while a cancel at 15 leaves 1, 2 and 5, so three.
        QTest::newRow("double click on the dialog") << "dialog" << 3 << 2;
        QTest::newRow("double click on the tip") << "tip" << 3 << 2;
        QTest::newRow("escape") << "escape" << 3 << 2;
        QTest::newRow("close button") << "close" << 3 << 2;
        // The cancel ends the wait for node 15's reply: it is not listed.
        QTest::newRow("on the last address") << "dialog" << 15 << 3;
    }

    void scan_cancel() {
        QFETCH(QString, how);
        QFETCH(int, at);
        QFETCH(int, found);
        const QString trigger = QStringLiteral("正在扫描站点 %1...").arg(at);
        // The cancel comes while address `at` is being asked: the bus holds
        // that identification until the dialog has been dealt with.
        auto dealt_with = std::make_shared<std::atomic_bool>(false);
        // Reacts to the signal that announces an address, finds the dialog and cancels it in the
        // way the row names. The flag is raised last, after the dialog has taken the input,
        // because it is what lets the bus answer. Should a check in here return early, the bus
        // goes on by its own time limit.
        connect(
            window.get(), &MainWindowApp::scan_address_signal, this, [&, dealt_with](int index) {
                if (index != at)
                    return;
                QProgressDialog* dialog = scan_dialog();
                QVERIFY(dialog && dialog->isVisible());
                QCOMPARE(dialog->windowTitle(), QStringLiteral("正在扫描站点 %1").arg(at));
                QCOMPARE(dialog->value(), at);
                // The double click goes 5 pixels in from the lower left corner, a blank spot, so
                // that it reaches the dialog itself and not the tip label, which has a row of its
                // own.
                if (how == u"dialog")
                    QTest::mouseDClick(dialog, Qt::LeftButton, {}, QPoint(5, dialog->height() - 5));
                else if (how == u"tip")
                    QTest::mouseDClick(dialog->findChild<QLabel*>("scan_tip_label"),
                                       Qt::LeftButton);
                else if (how == u"escape")
                    QTest::keyClick(dialog, Qt::Key_Escape);
                else
                    dialog->close();
                *dealt_with = true;
            });
        // Matching by the beginning of the frame also holds back the form with a CRC behind the
        // ampersand, so address `at` gets no reply in either mode before the cancel.
        const QByteArray held = "/" + value_checks::node_address(at).toLatin1() + "&";
        connect_to_bus({{1, {"A-B4"}}, {2, {"B"}}, {5, {"C"}}, {15, {"D"}}}, 9600,
                       QStringLiteral("发现"), [held, dealt_with](const QByteArray& frame) {
                           if (!frame.startsWith(held))
                               return;
                           QElapsedTimer waited;
                           waited.start();
                           // Blocks the peer, not the GUI, which has to stay free to deliver the
                           // cancel. The limit of 10 s keeps a failed test from hanging here. The
                           // hook holds its own copies of the frame and the shared flag, as the
                           // peer outlives the test function.
                           while (!*dealt_with && waited.elapsed() < 10000)
                               QThread::msleep(1);
                       });
        const QStringList lines = log_lines();
        // indexOf() gives -1 for a line that is missing, so the comparison with the index of the
        // announced address also fails when the cancel was not logged at all.
        const qsizetype cancelled = lines.indexOf("用户取消了扫描.");
        QVERIFY(cancelled > lines.indexOf(trigger));
        QCOMPARE(lines.count("用户取消了扫描."), 1);
        QCOMPARE(lines.count("扫描已停止."), 1);
        QVERIFY(lines.indexOf("扫描已停止.") > cancelled);
        // No further address may be asked after the cancel. For the last row this is address 16,
        // which a scan does not reach in any case; the number of nodes found is the telling check
        // there.
        QVERIFY(!lines.contains(QStringLiteral("正在扫描站点 %1...").arg(at + 1)));
        QCOMPARE(lines.last(), QStringLiteral("发现%1个站点.").arg(found));
        QCOMPARE(station_list_of(*window)->count(), found);
        QVERIFY(!scan_dialog()->isVisible());
    }

    // A scan asked for while a long task holds the line waits its turn on
    // the worker, says so, and the window goes on handling events meanwhile.
    void scan_waits_behind_a_long_task_data() {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("scan after the write") << false;
        QTest::newRow("cancelled while waiting") << true;
    }

    void scan_waits_behind_a_long_task() {
        QFETCH(bool, cancel);
        BusSimulator::Options options;
        options.line_rate = 38400; // the write takes its time on the wire
        BusSimulator bus(options);
        bus.add_node(NodeSetup::parse("1:product=KVX208-B4"));
        bus.start();
        confirm_settings(bus.device_path());
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        // The connect above has logged and sent frames of its own. Both records are emptied so
        // that the log and the frame positions further down count from the start of the write.
        window->clear_log_viewer();
        bus.clear_journal();

        struct Beat {
            qint64 at_ms;
            bool writing;
            QString title; // of the scan dialog, empty while it is not shown
        };
        // One entry for each tick that the GUI thread managed to handle. A blocked window would
        // leave no entries, so the list tells both what the dialog showed and that the window was
        // alive.
        QList<Beat> beats;
        QElapsedTimer clock;
        clock.start();
        TaskHandle write;
        // An index into beats, taken just before the cancel: entries from here on were made after
        // it. It stays -1 when the row does not cancel.
        qsizetype cancelled_at = -1; // beat
        QTimer heartbeat;
        heartbeat.setInterval(5);
        // The first tick needs the event loop, which is not entered before the write has been
        // submitted below, so the handle asked here is already the running task.
        connect(&heartbeat, &QTimer::timeout, this, [&] {
            QProgressDialog* dialog = scan_dialog();
            beats.append({clock.elapsed(), !write.is_finished(),
                          dialog && dialog->isVisible() ? dialog->windowTitle() : QString()});
        });
        heartbeat.start();
        constexpr int steps = 200;
        // Puts 202 frames on the line: one for the auto-run setting, one for the number of steps
        // and one for each of the 200 steps. The scan is asked for right afterwards and has to
        // queue behind this single task, because both run on the same worker.
        write = loop->submit([service = window->request_service()] {
            service->offline_auto_run("1", 0);
            service->write_offline_cmd_num("1", steps);
            for (int r = 0; r < steps; ++r)
                service->write_offline_cmd_to_buffer("1", {r, "A", {}, r % 256, {}, r});
        });
        menu_action("scan_stations_action")->trigger();
        if (cancel) {
            QTRY_COMPARE(scan_dialog()->windowTitle(), QStringLiteral("等待当前操作结束…"));
            // The write must still hold the line for the cancel to come first.
            QVERIFY(!write.is_finished());
            // Recorded before the key is sent, with no event loop in between, so no tick can fall
            // between the two and be judged by the wrong expectation.
            cancelled_at = beats.size();
            QTest::keyClick(scan_dialog(), Qt::Key_Escape);
        }
        // A cancelled scan still ends with its count line, here for 0 nodes, so both rows can wait
        // for the same kind of line.
        const QString count_line = QStringLiteral("发现%1个站点.").arg(cancel ? 0 : 1);
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), count_line, 30000);
        heartbeat.stop();
        write.result();

        const QList<JournalEntry> journal = bus.journal();
        // Stops at the first identification of node 1. Positions count from 0, so finding it at
        // 202 means that exactly the 202 frames of the write came before it; -1 means the scan
        // sent nothing.
        qsizetype first_scan_frame = -1;
        for (qsizetype i = 0; i < journal.size() && first_scan_frame < 0; ++i)
            if (journal[i].text == "/1&")
                first_scan_frame = i;
        if (cancel) {
            // Cancelled before its turn: the scan asked nobody.
            QVERIFY(cancelled_at >= 0);
            QCOMPARE(first_scan_frame, -1);
            QCOMPARE(journal.size(), steps + 2);
            QCOMPARE(log_lines().filter("扫描"), (QStringList{"用户取消了扫描.", "扫描已停止."}));
        } else {
            // Every frame of the write went out before the scan's first.
            QCOMPARE(first_scan_frame, steps + 2);
        }
        QCOMPARE(station_list_of(*window)->count(), cancel ? 0 : 1);

        // While the write ran, the window kept beating and the scan dialog
        // said what it waited for, until it was cancelled. How long the
        // window may go without a beat is the scan benchmark's figure.
        qsizetype while_writing = 0;
        // Only ticks taken during the write are judged, since the title changes once the scan
        // itself runs. In the cancelled row the ticks from cancelled_at on must find the dialog
        // hidden, which is recorded as an empty title.
        for (qsizetype i = 0; i < beats.size(); ++i) {
            if (beats[i].writing) {
                ++while_writing;
                const bool closed = cancel && i >= cancelled_at;
                QCOMPARE(beats[i].title, closed ? QString() : QStringLiteral("等待当前操作结束…"));
            }
        }
        qInfo("write and scan: %lld beats, %lld while writing, over %lld ms", qint64(beats.size()),
              qint64(while_writing), clock.elapsed());
        // A window blocked behind the write would not beat at all meanwhile.
        QVERIFY2(while_writing >= 3, qPrintable(QString::number(while_writing)));
    }

    void scan_refused_while_disconnected() {
        // Needs an entry and a selected node to begin with, so that the test can see a refused
        // scan leave both alone. A scan that does start clears the list.
        add_station("1", "KVX208-B4");
        click_station(0);
        window->scan_stations();
        settle();
        QCOMPARE(log_lines(), QStringList{"请先连接串口."});
        QCOMPARE(station_list_of(*window)->count(), 1);
        QCOMPARE(window->node_config_page()->node_id.get(), QStringLiteral("1"));
        // No dialog was ever created, not just hidden: the refusal comes before the scan sets
        // anything up.
        QVERIFY(!scan_dialog());
    }

    void failing_line_ends_the_scan_data() {
        QTest::addColumn<bool>("vanishes");
        QTest::newRow("a reply that cannot be read") << false;
        QTest::newRow("the line vanishes") << true;
    }

    void failing_line_ends_the_scan() {
        QFETCH(bool, vanishes);
        // Address 2 fails on the worker: either its reply is not text, or the
        // line goes as the scan reaches it (the device layer reports the loss).
        std::atomic_bool failed = false;
        peer = std::make_unique<PtyPeer>();
        const PtyPeer::Script bus = fake_bus({{1, {"A"}}, {2, {"B"}}, {3, {"C"}}});
        peer->start([&, bus](const QByteArray& frame) {
            if (!frame.startsWith("/2&"))
                return bus(frame);
            failed = true;
            // The last field of the reply makes the peer drop the line in place of answering, so
            // the failure comes from the device and not from the content of a reply.
            if (vanishes)
                return PtyPeer::Reply{{}, 0, 0, true};
            // 0xC3 opens a two-byte UTF-8 character and must be followed by a byte from 0x80 to
            // 0xBF. Here 0x28 follows, an ordinary "(", so the reply cannot be decoded as text.
            return PtyPeer::Reply{QByteArray("\xFF/0\xC3\x28 bad\r\n"), 0, 0, false};
        });
        confirm_settings(peer->slave_path(), 9600);
        window->connect_serial();
        // The count line comes even when the scan breaks off, so it marks the end here as well.
        QTRY_VERIFY_WITH_TIMEOUT(last_log_line().startsWith(QStringLiteral("发现")), 20000);
        const QStringList lines = log_lines();
        QVERIFY(failed);
        QVERIFY(!lines.contains("正在扫描站点 3..."));
        QVERIFY(!scan_dialog()->isVisible());
        const QStringList records = error_records();
        // Exactly one record: the failure must not be reported once by the scan and again by
        // whoever notices it next.
        QCOMPARE(records.size(), 1);
        QVERIFY(records.first().contains(" - ERROR - An unexpected error occurred: "));
        if (vanishes) {
            // The nodes of the lost line are gone with it.
            QTRY_COMPARE(status_text("status_state_label"), QStringLiteral("连接已丢失"));
            QTRY_COMPARE(station_list_of(*window)->count(), 0);
            QVERIFY(!window->connected());
        } else {
            // The failure shows in the status bar; the line and its nodes stay.
            QTRY_VERIFY(status_text("status_message_label").startsWith("操作失败："));
            QCOMPARE(lines.last(), QStringLiteral("发现1个站点."));
            QCOMPARE(station_list_of(*window)->count(), 1);
            QCOMPARE(station_list_of(*window)->item(0)->text(), QStringLiteral("A#1"));
            QCOMPARE(status_text("status_state_label"), QStringLiteral("已连接"));
        }
    }

    void product_variant_rule_data() {
        QTest::addColumn<QString>("product");
        QTest::addColumn<bool>("enabled");
        // The rule is plain: the product contains "B4", in capitals, at any position. The offline
        // page is enabled for such products and disabled for others.
        QTest::newRow("B4 at the end") << "KVX208-B4" << true;
        QTest::newRow("B4 inside") << "XB4Y" << true;
        QTest::newRow("no B4") << "KVX208" << false;
        QTest::newRow("lower case b4") << "kvx208-b4" << false;
    }

    void product_variant_rule() {
        QFETCH(QString, product);
        QFETCH(bool, enabled);
        {
            // No port is set, just a rate that differs from the default, so the node page can be
            // seen to take its rate from the settings when a node is clicked.
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.baudrate = 19200;
            window->set_serial_settings(settings);
        }
        // Start from the opposite state to see the click change it.
        add_station("2", enabled ? "KVX208" : "KVX208-B4");
        add_station("1", product);
        click_station(0);
        QCOMPARE(window->offline_program_page()->isEnabled(), !enabled);
        click_station(1);
        QCOMPARE(window->offline_program_page()->isEnabled(), enabled);
        QVERIFY(station_list_of(*window)->item(1)->isSelected());
        NodeConfigWindow* page = window->node_config_page();
        QCOMPARE(page->node_id.get(), QStringLiteral("1"));
        QCOMPARE(window->offline_program_page()->node_id.get(), QStringLiteral("1"));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("node_id_label"))->text(),
                 QStringLiteral("1"));
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("version"))->text(), product + " V2 0 4");
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("version_time"))->text(),
                 QStringLiteral(" 2024-05-01 13:45:10 rev 7"));
        QCOMPARE(page->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->currentText(),
                 QStringLiteral("19200"));
        // No line is open here: "设置" waits for one.
        QVERIFY(
            !page->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button"))->isEnabled());
        // The page-button row stays usable whatever the product.
        QVERIFY(page_button_of(*window, "offline_prog_btn")->isEnabled());
        // The list emptied (a disconnect, a new scan): no node, no rate.
        window->clear_station_list();
        QCOMPARE(page->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->currentText(),
                 QString());
        QVERIFY(page->findChild<QLabel*>(QStringLiteral("node_id_label"))->text().isEmpty());
    }

    void keyboard_selection_keeps_the_node() {
        add_station("1", "A");
        add_station("2", "B");
        click_station(0);
        station_list_of(*window)->setFocus();
        // The arrow key moves the current row to node 2, but the pages stay with node 1. Paging
        // through the list by keyboard must not switch the node that commands are sent to.
        QTest::keyClick(station_list_of(*window), Qt::Key_Down);
        QCOMPARE(station_list_of(*window)->currentRow(), 1);
        QCOMPARE(window->node_config_page()->node_id.get(), QStringLiteral("1"));
        QCOMPARE(
            window->node_config_page()->findChild<QLabel*>(QStringLiteral("node_id_label"))->text(),
            QStringLiteral("1"));
    }

    void log_lines_are_trimmed_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        // White space goes at both ends and stays inside the line, as the "x y" row shows. The
        // last row must come out with its tags visible: a reply is shown as text and not rendered
        // as markup.
        QTest::newRow("trailing line break") << "abc\n"
                                             << "abc";
        QTest::newRow("leading spaces") << "   >>>/1&"
                                        << ">>>/1&";
        QTest::newRow("tabs and CR LF") << "\t<<<x y\r\n"
                                        << "<<<x y";
        QTest::newRow("markup-like reply") << "<<<<b>bold</b>"
                                           << "<<<<b>bold</b>";
    }

    void log_lines_are_trimmed() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        window->log_message(message);
        // The second line shows that a trailing line break in the first did not leave an empty
        // line between the two.
        window->log_message("next");
        settle();
        QCOMPARE(log_lines(), (QStringList{shown, "next"}));
    }

    void log_follows_the_newest_line() {
        // 200 lines are more than the view can show, which the check on the scroll bar's maximum
        // confirms; without a scroll range the rest would prove nothing.
        for (int i = 0; i < 200; ++i)
            window->log_message(QString::number(i));
        settle();
        QScrollBar* bar = log_view_of(*window)->verticalScrollBar();
        QVERIFY(bar->maximum() > 0);
        // Scrolls back to the top, as a user reading old lines would. The next line must still
        // bring the view down to the end.
        bar->setValue(0);
        window->log_message("newest");
        settle();
        QVERIFY(bar->value() > 0);
        LogView* log = log_view_of(*window);
        // The whole rectangle of the last row has to lie within the viewport, so a newest line
        // that is half cut off at the lower edge fails too.
        QVERIFY(log->viewport()->rect().contains(log->row_rect(log->row_count() - 1)));
        QCOMPARE(log_lines().size(), 201);
        QCOMPARE(log_lines().last(), QStringLiteral("newest"));
    }

    void log_keeps_the_order_of_calls() {
        // Lines show in the order their log tasks were submitted, whichever
        // thread submitted them.
        window->log_message("a");
        // Logs from the worker. Waiting for the result makes sure that the call for "b" is over
        // before the one for "c" is made, which fixes the order expected below.
        loop->submit([this] { window->log_message("b"); }).result();
        window->log_message("c");
        settle();
        QCOMPARE(log_lines(), (QStringList{"a", "b", "c"}));
    }

    void log_cannot_be_edited() {
        window->log_message("line");
        settle();
        // The keys go to the focused log view, both typing and deleting, and neither may change
        // the line.
        log_view_of(*window)->setFocus();
        QTest::keyClicks(log_view_of(*window), "typed");
        QTest::keyClick(log_view_of(*window), Qt::Key_Backspace);
        QCOMPARE(log_lines(), QStringList{"line"});
    }

    void context_menu_clears_the_log_data() {
        QTest::addColumn<bool>("choose");
        QTest::newRow("clear chosen") << true;
        QTest::newRow("menu dismissed") << false;
    }

    void context_menu_clears_the_log() {
        QFETCH(bool, choose);
        window->log_message("one");
        window->log_message("two");
        settle();
        QStringList entries;
        // The menu blocks the signal emission below until it closes, so its handling is queued
        // beforehand and runs in the menu's own event loop. The modal_watch timer is no help here,
        // because a menu is a popup and not a modal widget.
        QTimer::singleShot(0, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            for (QAction* action : menu->actions())
                entries << action->text();
            if (choose) {
                // Down moves to the first entry and Return chooses it. An entry added in front of
                // "清除" would be hit instead, and the check on the first text would show it.
                QTest::keyClick(menu, Qt::Key_Down);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
        // Emitted directly, which spares a simulated right click. It returns after the menu has
        // closed, so entries is filled by then.
        emit log_view_of(*window)->customContextMenuRequested(QPoint(10, 10));
        QCOMPARE(entries.value(0), QStringLiteral("清除"));
        if (!choose) {
            QCOMPARE(log_lines(), (QStringList{"one", "two"}));
            return;
        }
        QCOMPARE(log_view_of(*window)->line_count(), 0);
        window->log_message("after");
        settle();
        QCOMPARE(log_lines(), QStringList{"after"});
    }

    void failed_connect_data() {
        QTest::addColumn<QString>("port"); // "none": no settings confirmed
        QTest::addColumn<QString>("status");
        // The marker {port} is replaced by the real path when the texts are compared, as that path
        // is not known before the test runs. The rows "none" and "" differ in how they start,
        // settings never confirmed or confirmed with an empty name, and must lead to the same
        // advice.
        QTest::newRow("missing port") << "no-such-port"
                                      << "无法打开 {port}：设备不存在；适配器是否已插好？";
        QTest::newRow("no settings confirmed") << "none"
                                               << "未选择串口：请先在“串口设置”中选择一个串口。";
        QTest::newRow("empty port name") << ""
                                         << "未选择串口：请先在“串口设置”中选择一个串口。";
        QTest::newRow("port in use") << "in use"
                                     << "无法打开 {port}：它正被另一个程序使用。";
    }

    void failed_connect() {
        QFETCH(QString, port);
        QFETCH(QString, status);
        // Another program holds the line: a port opened here, beside the window.
        PtyPeer line;
        // Opened only for the "port in use" row. It has to stay open until the window has tried,
        // so it lives as long as the test function.
        QSerialPort holder(line.slave_path());
        if (port == u"in use") {
            QVERIFY(holder.open(QIODevice::ReadWrite));
            port = line.slave_path();
        } else if (port == u"no-such-port") {
            // A name inside the temporary folder, where nothing of that name is created, so the
            // port is missing on whatever machine the test runs.
            port = dir.filePath(port);
        }
        if (port != u"none")
            confirm_settings(port);
        menu_action("connect_serial_action")->trigger();
        QTRY_COMPARE(error_records().size(), 1);
        QVERIFY(error_records().first().contains(" - ERROR - An unexpected error occurred: "));
        // A failed connect belongs in the error log and the status bar. The log view must stay
        // empty, which can be judged only after the pending tasks have run.
        settle();
        QVERIFY(log_lines().isEmpty());
        QVERIFY(!window->connected());
        QTRY_COMPARE(status_text("status_message_label"), QString(status).replace("{port}", port));
        QCOMPARE(status_text("status_state_label"), QStringLiteral("未连接"));
        // The window must still count as not connected for the next command too, so the scan is
        // turned down with the usual line.
        menu_action("scan_stations_action")->trigger();
        settle();
        QCOMPARE(log_lines(), QStringList{"请先连接串口."});
    }

    void open_failure_causes_data() {
        QTest::addColumn<QString>("port");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("cause");
        using Cause = PortOpenError::Cause;
        // Rows with the message "x" are decided by the port name or path alone: blank, not there,
        // or not readable. The rows with /dev/null use a path that exists, so there the wording of
        // the message has to settle the cause.
        QTest::newRow("no name") << " "
                                 << "x" << int(Cause::no_port);
        QTest::newRow("missing path") << "/dev/kvx-no-such-tty"
                                      << "x" << int(Cause::not_found);
        QTest::newRow("missing bare name") << "kvx-no-such-tty"
                                           << "x" << int(Cause::not_found);
        QTest::newRow("locked by Qt")
            << "/dev/null"
            << "Permission error while locking the device" << int(Cause::in_use);
        QTest::newRow("locked by another program")
            << "/dev/null"
            << "/dev/ttyUSB0 is in use by another program" << int(Cause::in_use);
        QTest::newRow("busy") << "/dev/null"
                              << "Device or resource busy" << int(Cause::in_use);
        QTest::newRow("refused") << "/dev/null"
                                 << "Permission denied" << int(Cause::permission);
        QTest::newRow("other") << "/dev/null"
                               << "Inappropriate ioctl" << int(Cause::other);
        QTest::newRow("not readable") << "unreadable"
                                      << "x" << int(Cause::permission);
    }

    void open_failure_causes() {
        QFETCH(QString, port);
        QFETCH(QString, message);
        QFETCH(int, cause);
        if (port == u"unreadable") {
            // Root may read a file whatever its permission bits say, so for that user the file
            // below would not count as unreadable and the row could not be tested.
            if (::geteuid() == 0)
                QSKIP("root may open any file");
            port = dir.filePath(port);
            QFile file(port);
            QVERIFY(file.open(QIODevice::WriteOnly));
            // Takes all permissions away after creation. The file keeps its place in the folder,
            // so it exists and cannot be opened, which must be told apart from a missing port.
            QVERIFY(file.setPermissions({}));
        }
        QCOMPARE(int(PortOpenError::diagnose(port, message)), cause);
    }

    // The failure a page task ends with reaches the status bar as one line,
    // and app.log keeps its record.
    void task_failure_shows_in_the_status_bar() {
        RequestService* service = window->request_service();
        // The exception is thrown on the worker and travels in the task handle to
        // handle_async_exception(), the same way the failure of a page's task does. The text has a
        // line break so that the one-line form in the status bar differs from the record in
        // app.log.
        on_task_done(loop->submit([] {
            throw ProtocolError(QStringLiteral("node 1 gave no reply\nfor step 3 of 9"));
        }),
                     [service](TaskHandle done) { service->handle_async_exception(done); });
        QTRY_COMPARE(status_text("status_message_label"),
                     QStringLiteral("操作失败：node 1 gave no reply for step 3 of 9"));
        // app.log keeps the record as it was (its line break included).
        QVERIFY(error_records().first().contains(" - ERROR - An unexpected error occurred: node 1 "
                                                 "gave no reply"));
        QVERIFY(error_records().join(u'\n').endsWith("\nfor step 3 of 9"));
        // A later failure replaces it.
        window->show_failure(QStringLiteral("second"));
        // The status bar holds one message at a time, so the text of the first failure must be
        // gone and not be joined to the second.
        QTRY_COMPARE(status_text("status_message_label"), QStringLiteral("second"));
    }

    void status_bar_follows_the_connection() {
        QCOMPARE(status_text("status_port_label"), QStringLiteral("串口: 未设置"));
        QCOMPARE(status_text("status_baud_label"), QStringLiteral("波特率: 未设置"));
        QCOMPARE(status_text("status_state_label"), QStringLiteral("未连接"));
        QCOMPARE(status_text("status_node_label"), QStringLiteral("未选择站点"));
        QCOMPARE(status_text("status_message_label"), QString());
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::disconnected);
        // Set up before the connect so that it sees each change: one entry after connecting and
        // two after disconnecting. More entries would mean a state reported twice.
        QSignalSpy states(window.get(), &MainWindowApp::connection_state_changed_signal);

        connect_to_bus({{1, {"KVX208-B4"}}, {10, {"KVX208-A1", true}}}, 19200);
        QCOMPARE(status_text("status_port_label"), "串口: " + peer->slave_path());
        QCOMPARE(status_text("status_baud_label"), QStringLiteral("波特率: 19200"));
        QCOMPARE(status_text("status_state_label"), QStringLiteral("已连接"));
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::connected);
        QCOMPARE(states.size(), 1);
        // The state's colour follows it (the window's sheet selects on it).
        const auto state_colour = [this] {
            return window->findChild<QLabel*>(QStringLiteral("status_state_label"))
                ->palette()
                .color(QPalette::WindowText);
        };
        QCOMPARE(state_colour(), QColor(0x2E7D32));
        click_station(1);
        // The status bar writes the address as a number, 10, where the station list shows the
        // character ':' for the same node.
        QCOMPARE(status_text("status_node_label"), QStringLiteral("站点 10: KVX208-A1"));
        click_station(0);
        QCOMPARE(status_text("status_node_label"), QStringLiteral("站点 1: KVX208-B4"));

        menu_action("disconnect_serial_action")->trigger();
        QTRY_COMPARE(status_text("status_state_label"), QStringLiteral("未连接"));
        QTRY_COMPARE(status_text("status_node_label"), QStringLiteral("未选择站点"));
        QCOMPARE(state_colour(), QColor(0x333333));
        QCOMPARE(states.size(), 2);
        // The first element of the last entry is the argument the signal carried, so the state
        // told to listeners is checked along with the state shown.
        QCOMPARE(states.last().first().value<MainWindowApp::ConnectionState>(),
                 MainWindowApp::ConnectionState::disconnected);
        QVERIFY(error_records().isEmpty());
    }

    // The line goes while a node is current: the state says so, the nodes of
    // the lost line are forgotten, and "连接" opens the line again and scans,
    // with no "断开" first.
    void connect_after_a_lost_line_rescans() {
        // The simulated line gets this fixed name, so a second simulator can come back under the
        // path that the settings already hold, as a replugged adapter does.
        const QString link = dir.filePath("kvx-line");
        BusSimulator::Options options;
        options.link_path = link;
        auto bus = std::make_unique<BusSimulator>(options);
        bus->add_node(NodeSetup::parse("1:product=KVX208-B4"));
        bus->add_node(NodeSetup::parse("3:product=KVX208-A1,check"));
        bus->start();
        confirm_settings(link);
        QSignalSpy states(window.get(), &MainWindowApp::connection_state_changed_signal);
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现2个站点."), 20000);
        click_station(1);
        QCOMPARE(window->offline_program_page()->node_id.get(), QStringLiteral("3"));

        // Takes the line away while nothing is being sent, so the loss has to be noticed without a
        // failing request to reveal it.
        bus->vanish();
        QTRY_VERIFY(!bus->line_open());
        // The device layer notices the line gone while idle and reports it once.
        QTRY_COMPARE(status_text("status_state_label"), QStringLiteral("连接已丢失"));
        QTRY_VERIFY(status_text("status_message_label").startsWith(QStringLiteral("连接已丢失：")));
        QVERIFY(!window->connected());
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::lost);
        // Two changes so far, connected and lost. The reconnect further down makes it three, which
        // leaves no room for a "disconnected" in between.
        QCOMPARE(states.size(), 2);
        QCOMPARE(states.last().first().value<MainWindowApp::ConnectionState>(),
                 MainWindowApp::ConnectionState::lost);
        QCOMPARE(station_list_of(*window)->count(), 0);
        // Red and bold, as the failure beside it is red.
        for (const char* name : {"status_state_label", "status_message_label"})
            QCOMPARE(window->findChild<QLabel*>(QString::fromLatin1(name))
                         ->palette()
                         .color(QPalette::WindowText),
                     QColor(0xC62828));
        QVERIFY(window->findChild<QLabel*>(QStringLiteral("status_state_label"))->font().bold());
        QVERIFY(!window->offline_program_page()->node_id.get());
        QCOMPARE(status_text("status_node_label"), QStringLiteral("未选择站点"));
        // A lost line refuses a scan just as one that was never opened does.
        menu_action("scan_stations_action")->trigger();
        settle();
        QCOMPARE(last_log_line(), QStringLiteral("请先连接串口."));

        // The adapter is back under the same name.
        bus = std::make_unique<BusSimulator>(options);
        // Only node 3 comes back. The scan has to find one station, so an entry for node 1 kept
        // from before the loss would show.
        bus->add_node(NodeSetup::parse("3:product=KVX208-A1,check"));
        bus->start();
        window->clear_log_viewer();
        menu_action("connect_serial_action")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        const QStringList lines = log_lines();
        QCOMPARE(lines.first(), QStringLiteral("串口已连接"));
        QVERIFY(!lines.contains("串口已断开"));
        QCOMPARE(station_list_of(*window)->item(0)->text(), QStringLiteral("KVX208-A1#3"));
        QCOMPARE(status_text("status_state_label"), QStringLiteral("已连接"));
        // The red message about the loss must go once the line is open again, or it would stand
        // beside "已连接".
        QCOMPARE(status_text("status_message_label"), QString());
        QCOMPARE(states.size(), 3);
        QVERIFY(error_records().isEmpty());
    }

    // The motor page's status monitor ends with the line, not one failed
    // poll after another.
    void a_lost_line_ends_the_status_monitor() {
        BusSimulator bus;
        bus.add_node(NodeSetup::parse("1:product=KVX208-B4"));
        bus.start();
        confirm_settings(bus.device_path());
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        click_station(0);
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        // Picks the status requests to node 1 out of everything on the line and gives their times
        // in milliseconds. It reads the journal anew at each call, so it can be polled while
        // frames are still arriving.
        const auto polls = [&bus] {
            QList<qint64> at;
            for (const JournalEntry& e : bus.journal())
                if (e.text == "/1?aS")
                    at << e.time_us / 1000;
            return at;
        };
        QTRY_VERIFY_WITH_TIMEOUT(polls().size() >= 2, 10000);

        // Reports a loss while the simulator is in fact still running. Polls would thus still
        // reach the journal if the monitor went on, so their absence shows that it was stopped and
        // not merely that its frames got lost.
        loop->submit([this] { window->connection_lost(QStringLiteral("gone")); });
        QTRY_COMPARE(window->connection_state(), MainWindowApp::ConnectionState::lost);
        // One more poll than counted here is accepted, since one may already have been on its way
        // when the loss was reported. Two more would mean a monitor that still runs.
        const qsizetype after_loss = polls().size();
        QElapsedTimer quiet;
        quiet.start();
        // Polls come every 0.5 s while the monitor runs: 1.5 s without one
        // means it has ended.
        QTRY_VERIFY_WITH_TIMEOUT(quiet.elapsed() > 1500 && polls().size() <= after_loss + 1, 10000);
    }

    // The settings open while connected and show those in use; a change
    // waits for the next connect, and the dialog shows it until then.
    void settings_open_while_connected() {
        connect_to_bus({{1, {"A"}}});
        const QString port = peer->slave_path();
        const QList<QByteArray> frames_before = peer->frames();
        // The note label has to be visible exactly when the line is open, because only then does a
        // change have to wait.
        const auto shows = [&](QWidget* modal, const QString& baud, bool connected) {
            QCOMPARE(modal->findChild<QComboBox*>("port_combo")->currentText(), port);
            QCOMPARE(modal->findChild<QComboBox*>("baudrate_combo")->currentText(), baud);
            QCOMPARE(modal->findChild<QLabel*>("connected_note_label")->isVisible(), connected);
        };
        bool seen = false;
        on_modal = [&](QWidget* modal) {
            shows(modal, QStringLiteral("9600"), true);
            modal->findChild<QComboBox*>("baudrate_combo")->setCurrentText("19200");
            QTest::mouseClick(modal->findChild<QPushButton*>("ok_button"), Qt::LeftButton);
            seen = true;
        };
        menu_action("select_serial_port_action")->trigger();
        QVERIFY(seen);
        settle();
        QVERIFY(window->connected());
        // The settings in use stay at 9600 after OK, in line with the open port. The 19200 is kept
        // apart until the next connect takes it over.
        QCOMPARE(window->serial_settings().baudrate, 9600);
        QVERIFY2(status_text("status_baud_label").contains("9600"),
                 qPrintable(status_text("status_baud_label")));
        // Confirming must not touch the open line: no frame may have gone out since before the
        // dialog was opened.
        QCOMPARE(peer->frames(), frames_before);

        menu_action("disconnect_serial_action")->trigger();
        QTRY_VERIFY(!window->connected());
        seen = false;
        on_modal = [&](QWidget* modal) {
            shows(modal, QStringLiteral("19200"), false);
            QTest::mouseClick(modal->findChild<QPushButton*>("cancel_button"), Qt::LeftButton);
            seen = true;
        };
        menu_action("select_serial_port_action")->trigger();
        QVERIFY(seen);
        // No new confirmation comes in between, and Cancel was pressed in the second dialog. The
        // rate must nevertheless be 19200 afterwards, so Cancel gives up what was edited in that
        // dialog and not the change confirmed earlier.
        window->connect_serial();
        QTRY_VERIFY_WITH_TIMEOUT(window->connected(), 20000);
        QCOMPARE(window->serial_settings().baudrate, 19200);
        QCOMPARE(window->serial_settings().port, port);
    }

    void connect_refused_while_connected() {
        connect_to_bus({{1, {"A"}}});
        // The state before the second connect. Neither a log line nor a frame may be added, so the
        // refusal neither opens the port again nor starts another scan.
        const qsizetype lines_before = log_lines().size();
        const QList<QByteArray> frames_before = peer->frames();
        QString title, text;
        on_modal = [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            box->close();
        };
        menu_action("connect_serial_action")->trigger();
        QCOMPARE(title, QStringLiteral("提示"));
        QCOMPARE(text, QStringLiteral("串口已连接。"));
        settle();
        QCOMPARE(log_lines().size(), lines_before);
        QCOMPARE(peer->frames(), frames_before);
        QVERIFY(window->connected());
    }

    // A failure longer than the status bar is cut there, and a click shows
    // it whole.
    void long_message_is_shown_whole_on_a_click() {
        // Sets the size explicitly, because whether the text fits depends on the width of the
        // window.
        window->resize(1000, 650);
        const QString line = QStringLiteral("写所有轴参数失败：") + QString(40, u'x') +
                             QStringLiteral(" 这是一条很长的消息，状态栏放不下它的全部文字 ") +
                             QString(200, u'y') + QStringLiteral(" end");
        window->show_failure(line);
        auto* message = window->findChild<QLabel*>(QStringLiteral("status_message_label"));
        QTRY_COMPARE(message->text(), line);
        // The label keeps the complete text while it is narrower than that text, so what is cut is
        // the display alone and the click can still show everything.
        QVERIFY(message->width() < message->fontMetrics().horizontalAdvance(line));
        QString shown;
        on_modal = [&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box);
            QCOMPARE(box->objectName(), QStringLiteral("status_message_box"));
            shown = box->text();
            box->close();
        };
        QTest::mouseClick(message, Qt::LeftButton);
        QTRY_COMPARE(shown, line);
    }

    void disconnect_clears_the_stations() {
        connect_to_bus({{1, {"A-B4"}}, {3, {"B"}}});
        // A node has to be current first; only then can the disconnect be seen to clear it from
        // the page.
        click_station(1);
        menu_action("disconnect_serial_action")->trigger();
        QTRY_COMPARE(last_log_line(), QStringLiteral("串口已断开"));
        QTRY_COMPARE(station_list_of(*window)->count(), 0);
        QVERIFY(!window->connected());
        // The node went with its line.
        QCOMPARE(window->node_config_page()->node_id.get(), std::nullopt);
        QCOMPARE(
            window->node_config_page()->findChild<QLabel*>(QStringLiteral("node_id_label"))->text(),
            QString());
        // Disconnecting a closed port repeats the line.
        menu_action("disconnect_serial_action")->trigger();
        settle();
        QCOMPARE(log_lines().count("串口已断开"), 2);
        QVERIFY(error_records().isEmpty());
    }

    void disconnect_before_any_connect_does_nothing() {
        // The entry was put there by hand. It must survive, since without an earlier connection
        // the command has no line whose nodes it could clear.
        add_station("1", "A");
        menu_action("disconnect_serial_action")->trigger();
        settle();
        QVERIFY(log_lines().isEmpty());
        QCOMPARE(station_list_of(*window)->count(), 1);
        QVERIFY(error_records().isEmpty());
    }

    void baud_change_sends_and_disconnects() {
        connect_to_bus({{1, {"KVX208-B4"}}}, 19200);
        click_station(0);
        NodeConfigWindow* page = window->node_config_page();
        QCOMPARE(page->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->currentText(),
                 QStringLiteral("19200"));
        page->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->setCurrentText("9600");
        window->clear_log_viewer();
        // Both answers are arranged before the click, as the first box blocks it. Each helper
        // looks for its box by object name and presses the button with the given text. "不连接"
        // declines the offer to connect again, so the port stays closed for the checks below.
        const auto confirm = answer_message_box(window.get(), "baud_change_confirm", "改为 9600");
        const auto done = answer_message_box(window.get(), "baud_change_done", "不连接");
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button")),
                          Qt::LeftButton);
        QVERIFY(confirm->answered);
        QCOMPARE(confirm->text,
                 QStringLiteral("把节点 1 的波特率从 19200 改为 9600？\n节点保存新的波特率，"
                                "之后只在 9600 波特下回复。本工具随后断开串口。"));
        QTRY_COMPARE(station_list_of(*window)->count(), 0);
        QTRY_VERIFY(done->answered);
        QCOMPARE(done->text, QStringLiteral("节点 1 现在使用 9600 波特，串口已断开。"));
        settle();
        QVERIFY(peer->frames().contains("/1b9600!R"));
        // The whole exchange and nothing more: the frame, its reply and the port closing. The log
        // was emptied before the click, so lines of the scan cannot mix in.
        QCOMPARE(log_lines(), (QStringList{">>>/1b9600!R", "<<<b'ok'", "串口已断开"}));
        QVERIFY(!window->connected());
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("node_id_label"))->text(), QString());
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("version"))->text(), QString());

        // The port is closed now: "设置" is disabled and sends nothing.
        window->clear_log_viewer();
        QVERIFY(
            !page->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button"))->isEnabled());
        // Calls the slot directly, past the disabled button. It must itself do nothing on a closed
        // port and not rely on the button being greyed out.
        page->edit_baudrate();
        settle();
        QVERIFY(log_lines().isEmpty());
        QVERIFY(error_records().isEmpty());
        menu_action("scan_stations_action")->trigger();
        settle();
        QCOMPARE(log_lines().last(), QStringLiteral("请先连接串口."));
    }

    // The change goes out only when confirmed; afterwards the window offers
    // to connect at the node's new rate, and does so when asked.
    void baud_change_asks_first_data() {
        QTest::addColumn<QString>("answer");
        // The answer is the text of the button to press. Cancelling ends at the first box, while
        // the other row confirms there and uses its answer in the second box.
        QTest::newRow("cancelled") << "取消";
        QTest::newRow("changed, then connected at the new rate") << "以 9600 波特连接";
    }

    void baud_change_asks_first() {
        QFETCH(QString, answer);
        connect_to_bus({{1, {"KVX208-B4"}}}, 19200);
        click_station(0);
        NodeConfigWindow* page = window->node_config_page();
        page->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->setCurrentText("9600");
        const bool cancel = answer == u"取消";
        const auto confirm =
            answer_message_box(window.get(), "baud_change_confirm", cancel ? answer : "改为 9600");
        const auto done = answer_message_box(window.get(), "baud_change_done", answer);
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button")),
                          Qt::LeftButton);
        QVERIFY(confirm->answered);
        if (cancel) {
            settle();
            // After a cancel nothing may have changed: no frame sent, the line open, the node
            // still listed and no second box shown.
            QVERIFY(!peer->frames().contains("/1b9600!R"));
            QVERIFY(window->connected());
            QCOMPARE(station_list_of(*window)->count(), 1);
            QVERIFY(!done->answered);
            return;
        }
        QTRY_VERIFY(done->answered);
        // Connected again at 9600, with the scan a connect does.
        QTRY_COMPARE(window->connection_state(), MainWindowApp::ConnectionState::connected);
        // Accepting the offer changes the settings themselves to 9600, unlike declining it, after
        // which the old rate stays in them; see end_to_end_on_the_simulated_bus().
        QCOMPARE(window->serial_settings().baudrate, std::optional<int>(9600));
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        QVERIFY(log_lines().contains(QStringLiteral("Selected port: %1, Baudrate: 9600, Parity: N, "
                                                    "Data Bits: 8, Stop Bits: 1")
                                         .arg(peer->slave_path())));
        QVERIFY(error_records().isEmpty());
    }

    // A baud change the node did not answer is not taken: the line stays
    // open at its rate, and the user is told the node did not answer.
    void unanswered_baud_change_keeps_the_line_data() {
        // Three ways in which a reply fails to confirm the change: none at all, one that stops
        // before its end, and two in a row, of which it is unclear which one counts. The second
        // column is the wording expected in the error record for each.
        QTest::addColumn<QByteArray>("reply"); // what the node sends to the change
        QTest::addColumn<QString>("fault");
        QTest::newRow("no reply") << QByteArray() << "no reply";
        QTest::newRow("cut short") << QByteArray("\xFF/0ok") << "unreadable reply";
        QTest::newRow("two replies")
            << PtyPeer::plain_reply("ok") + PtyPeer::plain_reply("ok") << "ambiguous reply";
    }

    void unanswered_baud_change_keeps_the_line() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, fault);
        peer = std::make_unique<PtyPeer>();
        const PtyPeer::Script bus = fake_bus({{1, {"KVX208-B4"}}});
        peer->start([bus, reply](const QByteArray& frame) {
            // Replaces the answer to the rate change alone. All other frames go to the usual bus,
            // so the node is still reachable for the check at the end.
            return frame.startsWith("/1b") ? PtyPeer::Reply{reply} : bus(frame);
        });
        // Opened as a connect does, without its scan.
        RequestService* service = window->request_service();
        const QString path = peer->slave_path();
        // Opens the port on the worker, where requests run, and waits for it. adopt_open_line()
        // then has the window take over the line that is already open. Leaving out the scan keeps
        // the frames on the line to those this test causes.
        loop->submit([this, service, path] {
                service->connect_serial(path, 19200, QStringLiteral("N"), 8, 1.0);
            })
            .result();
        window->adopt_open_line();
        add_station("1", "KVX208-B4");
        click_station(0);
        NodeConfigWindow* page = window->node_config_page();
        page->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->setCurrentText("9600");
        window->clear_log_viewer();
        const auto confirm = answer_message_box(window.get(), "baud_change_confirm", "改为 9600");
        const auto done = answer_message_box(window.get(), "baud_change_done", "不连接");
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button")),
                          Qt::LeftButton);
        QVERIFY(confirm->answered);
        QTRY_COMPARE(error_records().size(), 1);
        settle();
        // Built from the row: "no reply" gives "node 1: no reply to /1b9600!R". The same text must
        // be found in app.log and in the status bar.
        const QString expected = "node 1: " + fault + " to /1b9600!R";
        QVERIFY2(error_records()[0].contains(expected), qPrintable(error_records()[0]));
        QTRY_VERIFY2(status_text("status_message_label").contains(expected),
                     qPrintable(status_text("status_message_label")));
        const QStringList lines = log_lines();
        QVERIFY2(lines.contains(QStringLiteral("节点 1 没有回复新的波特率 9600：串口保持连接；"
                                               "就本工具所知，节点的波特率没有改变。")),
                 qPrintable(lines.join(u'\n')));
        QVERIFY(!lines.contains("串口已断开"));
        // Nothing says the node moved.
        QVERIFY(!done->answered);
        // Sent once, and the line is still open at the old rate.
        QCOMPARE(peer->frames().count("/1b9600!R"), 1);
        QVERIFY(window->connected());
        QCOMPARE(station_list_of(*window)->count(), 1);
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("node_id_label"))->text(),
                 QStringLiteral("1"));
        QVERIFY(page->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button"))->isEnabled());
        // The port is still open at 19200: the node answers on it.
        bool answered = false;
        // The flag is captured by reference, which holds because result() waits for the task
        // before the variable goes out of scope.
        loop->submit([service, &answered] { answered = service->send_code("/1&").ok(); }).result();
        QVERIFY(answered);
    }

    void english_translation() {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
        settle();
        // Replaces the window from init(), which was built before the translator was installed,
        // with one whose texts are looked up afresh.
        window = make_test_window(loop.get(), running);
        QStringList menu;
        for (QAction* action : window->menuBar()->actions())
            menu << action->text();
        QCOMPARE(menu, (QStringList{"Serial settings", "Connect", "Disconnect", "Scan",
                                    "All-baud scan"}));
        QCOMPARE(page_button_of(*window, "motor_control_btn")->text(),
                 QStringLiteral("Motor control"));
        QCOMPARE(window->node_config_page()
                     ->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button"))
                     ->text(),
                 QStringLiteral("Set"));
        QVERIFY(window->node_config_page()->findChild<QLabel*>() != nullptr);
        // Collects the texts of all labels, because these headings are found by what they say and
        // not by an object name.
        QStringList labels;
        for (QLabel* label : window->node_config_page()->findChildren<QLabel*>())
            labels << label->text();
        QVERIFY(labels.contains("Device information"));
        QVERIFY(labels.contains("Version date:"));
        // The count line has to be named in English here; the default beginning would not appear
        // and the wait would run into its timeout.
        connect_to_bus({{1, {"A"}}}, 9600, "Stations found");
        // Texts made on the worker are translated there: keep the translator.
        const auto remove = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        const QStringList lines = log_lines();
        QCOMPARE(lines.first(), QStringLiteral("Serial port connected"));
        QVERIFY(lines.contains("Scanning station 15..."));
        QCOMPARE(lines.last(), QStringLiteral("Stations found: 1."));
        QCOMPARE(status_text("status_port_label"), "Port: " + peer->slave_path());
        QCOMPARE(status_text("status_baud_label"), QStringLiteral("Baud rate: 9600"));
        QCOMPARE(status_text("status_state_label"), QStringLiteral("Connected"));
        click_station(0);
        QCOMPARE(status_text("status_node_label"), QStringLiteral("Station 1: A"));
        // The reason is passed on as it is and put behind the translated words, so "EIO" gives
        // "Connection lost: EIO".
        loop->submit([this] { window->connection_lost(QStringLiteral("EIO")); });
        QTRY_COMPARE(status_text("status_state_label"), QStringLiteral("Connection lost"));
        QTRY_COMPARE(status_text("status_message_label"), QStringLiteral("Connection lost: EIO"));
    }

    // The whole road on the simulated bus: settings dialog, connect, scan,
    // selection, baud change and the node then listening at its new rate.
    void end_to_end_on_the_simulated_bus() {
        BusSimulator bus;
        // Two nodes in plain mode and one, at address 10, in check mode, so the scan has to handle
        // both kinds on one line.
        for (const char* spec :
             {"1:product=KVX208-B4,motor5", "2:product=KVX208-A1", "10:product=KVX208-B4,check"})
            bus.add_node(NodeSetup::parse(QString::fromLatin1(spec)));
        bus.start();
        // Types the simulator's path and leaves the other fields at their defaults, which include
        // the 9600 baud at which the nodes are found.
        on_modal = [&](QWidget* modal) {
            modal->findChild<QComboBox*>("port_combo")->setEditText(bus.device_path());
            QTest::mouseClick(modal->findChild<QPushButton*>("ok_button"), Qt::LeftButton);
        };
        menu_action("select_serial_port_action")->trigger();
        menu_action("connect_serial_action")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现3个站点."), 20000);
        QStringList listed;
        for (int row = 0; row < station_list_of(*window)->count(); ++row)
            listed << station_list_of(*window)->item(row)->text();
        QCOMPARE(listed, (QStringList{"KVX208-B4#1", "KVX208-A1#2", "KVX208-B4#:"}));

        // Node 2 has no "B4" in its product and node 10 has, so the two clicks switch the offline
        // page off and on before the rate is changed.
        click_station(1);
        QVERIFY(!window->offline_program_page()->isEnabled());
        click_station(2);
        QVERIFY(window->offline_program_page()->isEnabled());
        NodeConfigWindow* page = window->node_config_page();
        QCOMPARE(page->findChild<QLabel*>(QStringLiteral("node_id_label"))->text(),
                 QStringLiteral(":"));
        QCOMPARE(page->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->currentText(),
                 QStringLiteral("9600"));
        page->findChild<QComboBox*>(QStringLiteral("baudrate_combo"))->setCurrentText("19200");
        window->clear_log_viewer();
        const auto confirm = answer_message_box(window.get(), "baud_change_confirm", "改为 19200");
        const auto done = answer_message_box(window.get(), "baud_change_done", "不连接");
        QTest::mouseClick(page->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button")),
                          Qt::LeftButton);
        QVERIFY(confirm->answered);
        QTRY_COMPARE(station_list_of(*window)->count(), 0);
        // The others were found at the old rate: connecting at the new one loses them.
        QTRY_VERIFY(done->answered);
        // The warning appears because nodes 1 and 2 stay at 9600. Changing one node out of several
        // splits the bus between two rates.
        QVERIFY2(done->text.endsWith(QStringLiteral(
                     "其他节点仍使用 9600 波特，以 19200 波特连接后不会再找到它们。")),
                 qPrintable(done->text));
        settle();
        const QStringList lines = log_lines();
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], QStringLiteral(">>>/:b19200!R"));
        // The text of the reply is left open. It is enough that one came and that it is not the
        // line logged for a failed request.
        QVERIFY(lines[1].startsWith("<<<") && lines[1] != u"<<<b'Error'");
        QCOMPARE(lines[2], QStringLiteral("串口已断开"));
        // Node 10 is in check mode: the frame carried its CRC.
        const JournalEntry last = bus.journal().last();
        QCOMPARE(last.text, QByteArray("/:b19200!R"));
        QCOMPARE(last.crc, JournalEntry::Crc::right);
        QCOMPARE(bus.snapshot(10)->settings.baud, 19200);

        // The confirmed settings stay at 9600, where node 10 no longer listens.
        window->clear_log_viewer();
        menu_action("connect_serial_action")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现2个站点."), 20000);
        // The connection is at 9600 again and finds two of the three nodes. Node 2 in the second
        // row confirms that node 10 is the one missing.
        QCOMPARE(station_list_of(*window)->item(1)->text(), QStringLiteral("KVX208-A1#2"));
        QVERIFY(error_records().isEmpty());
    }

    // The hidden pages are built when first shown or first used, not with
    // the window; however they are reached, they are whole when seen.
    void pages_are_built_on_demand_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("name");
        // Three ways to reach each of the two pages, six rows in all. The name is that of a widget
        // which exists only after its page has been built.
        for (const char* how : {"page button", "page stack", "public slot"}) {
            QTest::addRow("motor control, %s", how) << 1 << how << "read_btn";
            QTest::addRow("offline, %s", how) << 2 << how << "table";
        }
    }

    void pages_are_built_on_demand() {
        QFETCH(int, index);
        QFETCH(QString, how);
        QFETCH(QString, name);
        QWidget* const page = page_stack_of(*window)->widget(index);
        // Makes sure that the index leads to one of the two pages built late. If the pages were
        // reordered, the search for the widget would otherwise be made on the wrong one.
        QVERIFY(page == static_cast<QWidget*>(window->motor_control_page()) ||
                page == static_cast<QWidget*>(window->offline_program_page()));
        QVERIFY(!page->findChild<QWidget*>(name));
        if (how == u"page button") {
            QTest::mouseClick(index == 1 ? page_button_of(*window, "motor_control_btn")
                                         : page_button_of(*window, "offline_prog_btn"),
                              Qt::LeftButton);
        } else if (how == u"page stack") {
            page_stack_of(*window)->setCurrentIndex(index);
        } else if (index == 1) {
            // Uses the page while it is still hidden. The call needs the page's widgets, so it has
            // to build them first and must not bring the page to the front.
            window->motor_control_page()->switch_window(2);
        } else {
            window->offline_program_page()->add_row();
        }
        auto* widget = page->findChild<QWidget*>(name);
        QVERIFY(widget);
        if (how == u"public slot") {
            QVERIFY(!page->isVisible());
        } else {
            QVERIFY(page->isVisible());
            QTRY_VERIFY(widget->isVisible());
            // A page built at the moment it is shown must still fill the stack, and not keep the
            // size it had while it was empty.
            QCOMPARE(page->size(), page_stack_of(*window)->size());
        }
        // Built once: shown again, the same widgets.
        window->switch_window(index);
        QCOMPARE(page->findChildren<QWidget*>(name).size(), 1);
        QCOMPARE(page->findChild<QWidget*>(name), widget);
    }

    // Exchanges and missing replies since the connection: every node of the
    // scan in its tool tip, the current node in the status bar.
    void exchange_counters_per_node() {
        BusSimulator bus;
        for (const char* spec : {"1:product=KVX208-B4", "2:product=KVX208-A1"})
            bus.add_node(NodeSetup::parse(QString::fromLatin1(spec)));
        bus.start();
        confirm_settings(bus.device_path());
        // Used twice, before and after the disconnect, so that both counts begin with the same
        // scan.
        const auto connect_and_scan = [&] {
            window->connect_serial();
            QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现2个站点."), 20000);
        };
        const auto tip = [&](int row) { return station_list_of(*window)->item(row)->toolTip(); };
        const QString one_answered = QStringLiteral("已交换 2 次，无应答 0 次");
        connect_and_scan();
        // The scan asked each node twice (found, then confirmed), in plain
        // mode, and each answered.
        QTRY_COMPARE(tip(0), one_answered);
        QCOMPARE(tip(1), one_answered);
        // The scan selects no node, and without a current node the status bar has no counters to
        // show although the tool tips already do.
        QCOMPARE(status_text("status_counters_label"), QString());
        click_station(0);
        QCOMPARE(status_text("status_counters_label"), one_answered);

        // Node 1's reply is dropped; node 2 is not asked meanwhile.
        FaultOptions drop;
        // A share of 1.0 drops each reply, so the outcome of the next request does not depend on
        // chance.
        drop.drop = 1.0;
        bus.set_faults(drop);
        RequestService* service = window->request_service();
        // Sent from the worker like any other request. The exception is caught there because the
        // failed request is intended and must not end in the error log, which has to be empty at
        // the end of the test.
        window->loop()
            ->submit([service] {
                try {
                    service->send_code(QStringLiteral("/1?aA"));
                } catch (const std::exception&) {
                    // No reply: what this test counts.
                }
            })
            .result();
        // The failed request counts as an exchange too: 2 from the scan plus 1 makes 3, one of
        // them without a reply. Node 2 stays at 2 and 0, so the counters are kept apart by node.
        const QString one_missing = QStringLiteral("已交换 3 次，无应答 1 次");
        QTRY_COMPARE(status_text("status_counters_label"), one_missing);
        // Whole, and without widening the window at its smallest size.
        auto* label = window->findChild<QLabel*>(QStringLiteral("status_counters_label"));
        // A label narrower than its size hint would cut the numbers off. The next check makes sure
        // that the room did not come from a wider window.
        QTRY_VERIFY(label->width() >= label->sizeHint().width());
        QCOMPARE(window->width(), window->minimumWidth());
        QCOMPARE(tip(0), one_missing);
        QCOMPARE(tip(1), one_answered);
        // The log takes its lines in batches of its own, after the counters.
        QTRY_COMPARE(log_lines().last(), QStringLiteral("<<<b'Error'"));

        // A new connection counts from nothing.
        bus.set_faults(FaultOptions{});
        menu_action("disconnect_serial_action")->trigger();
        QTRY_COMPARE(station_list_of(*window)->count(), 0);
        QCOMPARE(status_text("status_counters_label"), QString());
        connect_and_scan();
        // Back at 2 exchanges and none missing, instead of 5 and 1, so the earlier counts were
        // dropped along with the old connection.
        QTRY_COMPARE(tip(0), one_answered);
        QCOMPARE(tip(1), one_answered);
        click_station(0);
        QCOMPARE(status_text("status_counters_label"), one_answered);
        QVERIFY(error_records().isEmpty());
    }
};

// Creates the QApplication that widgets need and runs the private slots one after another. The
// class with its Q_OBJECT stands in this source file and not in a header, so the generated moc
// code has to be included below it.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
