// Reconnection by adapter: the serial settings dialog's port list, and the
// main window opening a lost line again when its adapter comes back, against
// the in-process simulator. A link in a by-id folder of the test's own stands
// in for the adapter's stable name (pseudo-terminals have no serial number).
#include "bus_simulator.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "support/gui_helpers.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/serial_settings_dialog.h"
#include "views/status_monitor.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <functional>
#include <memory>

#include <fcntl.h>
#include <pty.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

const QString adapter_link_name = QStringLiteral("usb-KVX_USB-RS485_SN0042-if00-port0");

// How the user named the port, and so what the window can know of the adapter.
enum class Naming {
    device,   // the pseudo-terminal's path; its by-id link identifies it
    by_id,    // the by-id link itself
    link_only // a link with no by-id name: found again by its path
};

PortRecord sample_adapter() {
    return {QStringLiteral("/dev/ttyUSB1"), QStringLiteral("USB-RS485 Cable"),
            QStringLiteral("KVX Tools"), QStringLiteral("SN0042"),
            QStringList{QStringLiteral("/dev/serial/by-id/") + adapter_link_name}};
}

// As the user does, from the keyboard.
void toggle(QCheckBox* box) {
    box->setFocus();
    QTest::keyClick(box, Qt::Key_Space);
}

} // namespace

Q_DECLARE_METATYPE(Naming)

class TestReconnect : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    std::unique_ptr<AsyncLoop> loop;
    QTemporaryDir dir;
    std::unique_ptr<MainWindowApp> window;
    std::function<void(QWidget*)> on_modal;
    QTimer modal_watch;

    QString by_id_folder() const { return dir.filePath("by-id"); }
    QString adapter_link() const { return by_id_folder() + u'/' + adapter_link_name; }
    QString bus_link() const { return dir.filePath("kvx-line"); }

    QStringList log_lines() const { return shown_log_lines(*window); }
    QString last_log_line() const {
        const QStringList lines = log_lines();
        return lines.isEmpty() ? QString() : lines.last();
    }
    QString status_text(const char* name) const {
        auto* label = window->findChild<QLabel*>(QString::fromLatin1(name));
        return label ? label->text() : QString();
    }
    QStringList stations() const {
        QStringList listed;
        for (int row = 0; row < station_list_of(*window)->count(); ++row)
            listed << station_list_of(*window)->item(row)->text();
        return listed;
    }
    QAction* menu_action(const char* name) const {
        return window->findChild<QAction*>(QString::fromLatin1(name));
    }
    void settle() { settle_tasks(*loop); }

    static std::unique_ptr<BusSimulator> make_bus(const QString& link, const QStringList& nodes) {
        BusSimulator::Options options;
        options.link_path = link;
        auto bus = std::make_unique<BusSimulator>(options);
        for (const QString& node : nodes)
            bus->add_node(NodeSetup::parse(node));
        bus->start();
        return bus;
    }

    // The by-id link as udev keeps it: there while the adapter is.
    bool place_adapter_link(const QString& target) {
        QFile::remove(adapter_link());
        return QFile::link(target, adapter_link());
    }

    // Through the dialog's OK, as the user does.
    void confirm_port(const QString& port, bool auto_reconnect = true) {
        bool seen = false;
        on_modal = [&](QWidget* modal) {
            seen = true;
            modal->findChild<QComboBox*>("port_combo")->setEditText(port);
            auto* box = modal->findChild<QCheckBox*>("auto_reconnect_box");
            if (box->isChecked() != auto_reconnect)
                toggle(box);
            QTest::mouseClick(modal->findChild<QPushButton*>("ok_button"), Qt::LeftButton);
        };
        menu_action("select_serial_port_action")->trigger();
        QVERIFY(seen);
        QCOMPARE(window->auto_reconnect(), auto_reconnect);
    }

    // Connected to a bus of nodes 1 and 3 under `naming`; returns the path
    // confirmed.
    QString connect_first_bus(Naming naming, std::unique_ptr<BusSimulator>& bus) {
        bus = make_bus(naming == Naming::link_only ? bus_link() : QString(),
                       {"1:product=KVX208-B4", "3:product=KVX208-A1,check"});
        old_terminal = std::make_unique<TerminalHold>(bus->device_path());
        if (old_terminal->fd < 0)
            return {};
        if (naming != Naming::link_only && !place_adapter_link(bus->device_path()))
            return {};
        const QString port = naming == Naming::device  ? bus->device_path()
                             : naming == Naming::by_id ? adapter_link()
                                                       : bus_link();
        confirm_port(port);
        window->connect_serial();
        if (!QTest::qWaitFor([&] { return last_log_line() == u"发现2个站点."; }, 20000))
            return {};
        return port;
    }

    // The adapter pulled: the line goes, and with it its links. The links go
    // first: one left behind leads the watch to whatever terminal takes the
    // freed number next, often another test program's, which it would open
    // and lock away from its owner.
    void pull_adapter(std::unique_ptr<BusSimulator>& bus) {
        QFile::remove(adapter_link());
        QFile::remove(bus_link());
        bus->vanish();
        QTRY_COMPARE_WITH_TIMEOUT(window->connection_state(), MainWindowApp::ConnectionState::lost,
                                  10000);
        bus.reset();
    }

    // Whether the window stays in `state` while the reconnect watch looks
    // `looks` times: counted on the watch's timer while it runs; with the
    // watch off, as long as that many looks would take.
    bool stays(MainWindowApp::ConnectionState state, int looks = 20) {
        auto* watch = window->findChild<QTimer*>(QStringLiteral("reconnect_timer"));
        std::unique_ptr<QSignalSpy> ticks;
        if (watch && watch->isActive())
            ticks = std::make_unique<QSignalSpy>(watch, &QTimer::timeout);
        QElapsedTimer watched;
        watched.start();
        const auto done = [&] {
            return ticks ? ticks->count() >= looks
                         : watched.elapsed() >= looks * test_timing::reconnect_tick_ms;
        };
        while (!done()) {
            if (window->connection_state() != state || watched.elapsed() > 60000)
                return false;
            QTest::qWait(10);
        }
        return window->connection_state() == state;
    }

    // Holds a terminal open: its number stays taken after its simulator
    // goes, so the next pseudo-terminal cannot get the same name.
    struct TerminalHold {
        explicit TerminalHold(const QString& path)
            : fd(::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK)) {}
        ~TerminalHold() {
            if (fd >= 0)
                ::close(fd);
        }
        TerminalHold(const TerminalHold&) = delete;
        TerminalHold& operator=(const TerminalHold&) = delete;
        int fd;
    };
    std::unique_ptr<TerminalHold> old_terminal;

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(by_id_folder()));
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
        modal_watch.setInterval(5);
        connect(&modal_watch, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal && on_modal) {
                auto step = std::move(on_modal);
                on_modal = nullptr;
                step(modal);
            }
        });
        modal_watch.start();
    }

    void init() {
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        window = make_test_window(loop.get(), running);
        // On, as a user's window starts: these tests hold every old terminal
        // open, so no name comes back for another program's terminal.
        window->set_auto_reconnect(true);
        window->set_by_id_folder(by_id_folder());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        on_modal = nullptr;
        if (window)
            wind_down(*window, *loop);
        window.reset();
        settle();
        QFile::remove(adapter_link());
        old_terminal.reset();
        ErrorLog::close();
    }

    void cleanupTestCase() { loop->stop(); }

    void dialog_lists_what_the_system_knows() {
        SerialSettingsDialog dialog(true);
        auto* combo = dialog.findChild<QComboBox*>("port_combo");
        auto* details = dialog.findChild<QLabel*>("port_details_label");
        auto* box = dialog.findChild<QCheckBox*>("auto_reconnect_box");
        QVERIFY(combo && details && box);
        QVERIFY(box->isChecked());
        QCOMPARE(box->text(), QStringLiteral("自动重连"));
        const PortRecord bare{QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}};
        dialog.add_ports({sample_adapter(), bare});
        // The port with its description, its by-id name as an entry of its
        // own, then a port the system knows nothing of.
        QCOMPARE(combo->count(), 3);
        QCOMPARE(combo->itemText(0), QStringLiteral("/dev/ttyUSB1 (USB-RS485 Cable)"));
        QCOMPARE(combo->itemText(1), QStringLiteral("/dev/serial/by-id/") + adapter_link_name);
        QCOMPARE(combo->itemText(2), QStringLiteral("/dev/ttyS0"));
        const QString facts = combo->itemData(0, Qt::ToolTipRole).toString();
        for (const QString& fact :
             {QStringLiteral("描述：USB-RS485 Cable"), QStringLiteral("制造商：KVX Tools"),
              QStringLiteral("序列号：SN0042"), QStringLiteral("固定名称：") + adapter_link_name})
            QVERIFY2(facts.split(u'\n').contains(fact), qPrintable(facts));
        QCOMPARE(combo->itemData(1, Qt::ToolTipRole).toString(), facts);
        QVERIFY(combo->itemData(2, Qt::ToolTipRole).toString().isEmpty());
        // The first port is offered by its bare path, its facts beside it.
        QCOMPARE(combo->currentText(), QStringLiteral("/dev/ttyUSB1"));
        QCOMPARE(details->text(), facts);
        QVERIFY(details->isVisibleTo(&dialog));
        QCOMPARE(dialog.port(), QStringLiteral("/dev/ttyUSB1"));

        // Choosing the by-id entry puts its path in the field: that is opened.
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        combo->setFocus();
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(combo->currentIndex(), 1);
        QCOMPARE(combo->currentText(), QStringLiteral("/dev/serial/by-id/") + adapter_link_name);
        QCOMPARE(dialog.port(), QStringLiteral("/dev/serial/by-id/") + adapter_link_name);
        QCOMPARE(details->text(), facts);
        QTest::keyClick(combo, Qt::Key_Down);
        QCOMPARE(dialog.port(), QStringLiteral("/dev/ttyS0"));
        QVERIFY(details->text().isEmpty());
        QVERIFY(!details->isVisibleTo(&dialog));
        // A typed path is taken as typed.
        combo->setEditText(QStringLiteral("/tmp/elsewhere"));
        QCOMPARE(dialog.port(), QStringLiteral("/tmp/elsewhere"));
        QVERIFY(details->text().isEmpty());
        QVERIFY(!details->isVisibleTo(&dialog));
    }

    // The window's OK path: the by-id name chosen is the port confirmed and
    // logged as before; the check box is kept and shown again.
    void dialog_confirms_a_by_id_name_and_keeps_auto_reconnect() {
        on_modal = [&](QWidget* modal) {
            auto* dialog = qobject_cast<SerialSettingsDialog*>(modal);
            QVERIFY(dialog);
            dialog->add_ports({sample_adapter()});
            auto* combo = modal->findChild<QComboBox*>("port_combo");
            const int by_id = combo->findData(sample_adapter().by_id_names.first());
            QVERIFY(by_id > 0);
            combo->setCurrentIndex(by_id);
            emit combo->activated(by_id);
            toggle(modal->findChild<QCheckBox*>("auto_reconnect_box"));
            QTest::mouseClick(modal->findChild<QPushButton*>("ok_button"), Qt::LeftButton);
        };
        menu_action("select_serial_port_action")->trigger();
        QCOMPARE(window->serial_settings().port, sample_adapter().by_id_names.first());
        QVERIFY(!window->auto_reconnect());
        settle();
        QCOMPARE(log_lines().filter("Selected port"),
                 QStringList{"Selected port: " + sample_adapter().by_id_names.first() +
                             ", Baudrate: 9600, Parity: N, Data Bits: 8, Stop Bits: 1"});
        bool shown_on = true;
        on_modal = [&](QWidget* modal) {
            shown_on = modal->findChild<QCheckBox*>("auto_reconnect_box")->isChecked();
            modal->close();
        };
        menu_action("select_serial_port_action")->trigger();
        QVERIFY(!shown_on);
        QVERIFY(!window->auto_reconnect());
    }

    void reconnects_when_the_adapter_comes_back_data() {
        QTest::addColumn<Naming>("naming");
        QTest::newRow("device path, by-id link") << Naming::device;
        QTest::newRow("by-id name chosen") << Naming::by_id;
        QTest::newRow("link, no identity") << Naming::link_only;
    }

    void reconnects_when_the_adapter_comes_back() {
        QFETCH(Naming, naming);
        std::unique_ptr<BusSimulator> bus;
        const QString port = connect_first_bus(naming, bus);
        QVERIFY(!port.isEmpty());
        QCOMPARE(stations(), (QStringList{"KVX208-B4#1", "KVX208-A1#3"}));
        // The node being watched on the motor page when the line goes: node 3
        // does not come back, node 1 does.
        const bool watched_comes_back = naming != Naming::link_only;
        QListWidget* list = station_list_of(*window);
        QListWidgetItem* watched = list->item(watched_comes_back ? 0 : 1);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(watched).center());
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        MotorControlWindow* motor = window->motor_control_page();
        QTRY_COMPARE(motor->status_monitor()->pollers(), 1);
        window->clear_log_viewer();

        const QString old_device = bus->device_path();
        pull_adapter(bus);
        QVERIFY(window->waiting_for_adapter());
        QCOMPARE(station_list_of(*window)->count(), 0);
        // The old terminal's number is still held (old_terminal), as another
        // adapter may take a freed ttyUSB name: the adapter comes back
        // elsewhere.
        const QString adapter = naming == Naming::link_only ? bus_link() : adapter_link();
        QTRY_VERIFY(log_lines().contains("等待适配器 " + adapter + " 重新出现…"));

        // Back, on a new pseudo-terminal, with other nodes on the line.
        bus = make_bus(naming == Naming::link_only ? bus_link() : QString(),
                       {"1:product=KVX208-B4", "5:product=KVX208-A1"});
        if (naming != Naming::link_only)
            QVERIFY(place_adapter_link(bus->device_path()));
        QVERIFY(bus->device_path() != old_device);
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现2个站点."), 20000);
        QCOMPARE(stations(), (QStringList{"KVX208-B4#1", "KVX208-A1#5"}));
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::connected);
        QVERIFY(window->connected());
        QVERIFY(!window->waiting_for_adapter());
        // A chosen name that leads to the adapter again is kept; a device
        // path gives way to the adapter's new one.
        const QString opened = naming == Naming::device ? bus->device_path() : port;
        QCOMPARE(window->serial_settings().port, opened);
        QCOMPARE(status_text("status_port_label"), "串口: " + opened);
        QCOMPARE(status_text("status_state_label"), QStringLiteral("已连接"));
        QCOMPARE(status_text("status_message_label"), QString());
        const QStringList lines = log_lines();
        const qsizetype back =
            lines.indexOf("适配器已在 " + bus->device_path() + " 出现：正在重新连接");
        QVERIFY2(back >= 0, qPrintable(lines.join(u'\n')));
        QCOMPARE(lines.value(back + 1), QStringLiteral("串口已连接"));
        QCOMPARE(lines.value(back + 2), QStringLiteral("正在扫描站点 1..."));
        QCOMPARE(lines.filter("正在重新连接").size(), 1);
        QVERIFY(error_log_records(dir.filePath("app.log")).isEmpty());
        // The node answered on the new line.
        QVERIFY(!bus->journal().isEmpty());
        // The watched node is selected again, and watched again, when it is back.
        if (watched_comes_back) {
            QCOMPARE(list->currentItem() ? list->currentItem()->text() : QString(),
                     QStringLiteral("KVX208-B4#1"));
            QCOMPARE(motor->node().get(), std::optional<QString>(QStringLiteral("1")));
            QTRY_COMPARE(motor->status_monitor()->pollers(), 1);
            const auto polled = [&bus] {
                for (const JournalEntry& entry : bus->journal())
                    if (entry.text == "/1?aS" && entry.answered)
                        return true;
                return false;
            };
            QTRY_VERIFY_WITH_TIMEOUT(polled(), 10000);
        } else {
            settle();
            QVERIFY(!motor->node().has_value());
            QVERIFY(list->selectedItems().isEmpty());
        }
    }

    void english_translation() {
        QTranslator translator;
        QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
        // Texts made on the worker are translated there: keep the translator
        // until the tasks have ended.
        const auto remove = qScopeGuard([&] {
            settle();
            QCoreApplication::removeTranslator(&translator);
        });
        {
            SerialSettingsDialog dialog(true);
            QCOMPARE(dialog.windowTitle(), QStringLiteral("Serial settings"));
            QCOMPARE(dialog.findChild<QCheckBox*>("auto_reconnect_box")->text(),
                     QStringLiteral("Reconnect automatically"));
            QStringList labels;
            for (QLabel* label : dialog.findChildren<QLabel*>())
                labels << label->text();
            for (const char* text : {"Port:", "Baud rate:", "Parity:", "Data bits:", "Stop bits:"})
                QVERIFY2(labels.contains(QLatin1String(text)), text);
            QCOMPARE(dialog.findChild<QPushButton*>("ok_button")->text(), QStringLiteral("OK"));
            QCOMPARE(dialog.findChild<QPushButton*>("cancel_button")->text(),
                     QStringLiteral("Cancel"));
            QCOMPARE(SerialSettingsDialog::details_text(sample_adapter()),
                     "Description: USB-RS485 Cable\nMaker: KVX Tools\nSerial number: SN0042\n"
                     "By-id name: " +
                         adapter_link_name);
        }
        window = make_test_window(loop.get(), running);
        auto bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        confirm_port(bus_link());
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("Stations found: 1."), 20000);
        pull_adapter(bus);
        QTRY_VERIFY(
            log_lines().contains("Waiting for the adapter " + bus_link() + " to come back…"));
        bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("Stations found: 1."), 20000);
        QVERIFY(log_lines().contains("Adapter back at " + bus->device_path() + ": reconnecting"));
        menu_action("disconnect_serial_action")->trigger();
        settle();
    }

    // The pictures for the guide, when asked for: KVX_PICTURE_DIR=docs/screenshots.
    void pictures() {
        const QString folder = qEnvironmentVariable("KVX_PICTURE_DIR");
        if (folder.isEmpty())
            QSKIP("KVX_PICTURE_DIR not set");
        const PortRecord bare{QStringLiteral("/dev/ttyS0"), {}, {}, {}, {}};
        for (const char* language : {"zh", "en"}) {
            QTranslator translator;
            if (language == QLatin1String("en")) {
                QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
                QCoreApplication::installTranslator(&translator);
            }
            {
                SerialSettingsDialog dialog(true);
                dialog.add_ports({sample_adapter(), bare});
                dialog.show();
                QVERIFY(QTest::qWaitForWindowExposed(&dialog));
                const QString file =
                    folder + QStringLiteral("/serial_settings_%1.png").arg(QLatin1String(language));
                QVERIFY2(dialog.grab().save(file), qPrintable(file));
            }
            QCoreApplication::removeTranslator(&translator);
        }
    }

    void stays_lost_with_auto_reconnect_off() {
        auto bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        confirm_port(bus_link(), false);
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        pull_adapter(bus);
        QVERIFY(!window->waiting_for_adapter());
        bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        QVERIFY(stays(MainWindowApp::ConnectionState::lost));
        QVERIFY(bus->journal().isEmpty());
        QVERIFY(log_lines().filter("适配器").isEmpty());
        // "连接" still opens it by hand.
        window->clear_log_viewer();
        menu_action("connect_serial_action")->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        QCOMPARE(log_lines().first(), QStringLiteral("串口已连接"));
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::connected);
        QVERIFY(error_log_records(dir.filePath("app.log")).isEmpty());
    }

    void turning_it_off_while_waiting_ends_the_wait() {
        auto bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        confirm_port(bus_link());
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        pull_adapter(bus);
        QVERIFY(window->waiting_for_adapter());
        window->set_auto_reconnect(false);
        QVERIFY(!window->waiting_for_adapter());
        QTRY_COMPARE(last_log_line(), QStringLiteral("已停止等待适配器。"));
        bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        QVERIFY(stays(MainWindowApp::ConnectionState::lost));
        QVERIFY(bus->journal().isEmpty());
    }

    void disconnect_while_waiting_stops_the_watch() {
        auto bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        confirm_port(bus_link());
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        pull_adapter(bus);
        QVERIFY(window->waiting_for_adapter());
        menu_action("disconnect_serial_action")->trigger();
        QVERIFY(!window->waiting_for_adapter());
        QTRY_COMPARE(window->connection_state(), MainWindowApp::ConnectionState::disconnected);
        QTRY_VERIFY(log_lines().contains(QStringLiteral("已停止等待适配器。")));
        bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        QVERIFY(stays(MainWindowApp::ConnectionState::disconnected));
        QVERIFY(bus->journal().isEmpty());
        QVERIFY(log_lines().filter("正在重新连接").isEmpty());
    }

    // The user may be choosing another port: the wait holds while the
    // settings dialog is open, and goes on when it is cancelled.
    void no_reconnect_while_the_settings_dialog_is_open() {
        auto bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        confirm_port(bus_link());
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        pull_adapter(bus);
        window->clear_log_viewer();
        bool held = false;
        on_modal = [&](QWidget* modal) {
            bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
            held = stays(MainWindowApp::ConnectionState::lost);
            QTest::mouseClick(modal->findChild<QPushButton*>("cancel_button"), Qt::LeftButton);
        };
        menu_action("select_serial_port_action")->trigger();
        QVERIFY(held);
        QVERIFY(bus->journal().isEmpty());
        QVERIFY(window->waiting_for_adapter());
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::connected);
    }

    // The adapter is back but cannot be opened yet (another program holds
    // it): logged, tried again after a pause that doubles, then opened. The
    // one test of the watch's own timing, in real time.
    void a_failed_attempt_keeps_waiting() {
        window->set_reconnect_timing({});
        auto bus = make_bus(bus_link(), {"1:product=KVX208-B4"});
        confirm_port(bus_link());
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        pull_adapter(bus);
        window->clear_log_viewer();

        bus = make_bus(QString(), {"1:product=KVX208-B4"});
        const QByteArray device = bus->device_path().toLocal8Bit();
        int holder = ::open(device.constData(), O_RDWR | O_NOCTTY);
        QVERIFY(holder >= 0);
        const auto release = qScopeGuard([&holder] {
            if (holder >= 0)
                ::close(holder);
        });
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        QVERIFY(QFile::link(bus->device_path(), bus_link()));
        const auto unlink = qScopeGuard([this] { QFile::remove(bus_link()); });
        const QString refused =
            "重新连接失败（1 秒后再试）：无法打开 " + bus_link() + "：它正被另一个程序使用。";
        QTRY_VERIFY_WITH_TIMEOUT(log_lines().contains(refused), 10000);
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::lost);
        QVERIFY(window->waiting_for_adapter());
        QTRY_VERIFY(status_text("status_message_label").contains("它正被另一个程序使用"));
        QTRY_VERIFY_WITH_TIMEOUT(log_lines().filter("（2 秒后再试）").size() == 1, 10000);

        ::close(holder);
        holder = -1;
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), QStringLiteral("发现1个站点."), 20000);
        QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::connected);

        // Each pause, read from the times the window logged (load can only
        // lengthen it): the attempt after a refusal comes no sooner than the
        // refusal says, and each refusal doubles the pause. Seeing the
        // refusal late may add refusals; it cannot shorten a pause.
        const QStringList lines = log_lines();
        int expected_s = 1;
        int refusals = 0;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (!lines[i].startsWith(u"重新连接失败"))
                continue;
            ++refusals;
            QVERIFY2(lines[i].contains(QStringLiteral("（%1 秒后再试）").arg(expected_s)),
                     qPrintable(lines[i]));
            qsizetype next = i + 1;
            while (next < lines.size() && !lines[next].contains(u"正在重新连接"))
                ++next;
            QVERIFY2(next < lines.size(), "no attempt after a refusal");
            const qint64 pause =
                log_view_of(*window)->line_msecs(next) - log_view_of(*window)->line_msecs(i);
            // The logged times are whole milliseconds of the wall clock.
            QVERIFY2(pause >= expected_s * 1000 - 2,
                     qPrintable(QStringLiteral("%1 ms after \"%2\"").arg(pause).arg(lines[i])));
            expected_s *= 2;
        }
        QVERIFY(refusals >= 2);
        QCOMPARE(lines.filter("正在重新连接").size(), refusals + 1);
        // Expected refusals of a wait are not task failures.
        QVERIFY(error_log_records(dir.filePath("app.log")).isEmpty());
    }
};

QTEST_MAIN(TestReconnect)
#include "test_reconnect.moc"
