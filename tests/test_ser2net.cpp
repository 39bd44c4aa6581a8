// Lines behind a network serial server: ser2net, started with a configuration
// of the test's own on free loopback ports, in front of the in-process
// simulator's pseudo-terminal, reached as tcp:// (raw) and rfc2217:// (Telnet
// with the COM port option). kvx208ctl and the window go through it.
#include "bus_simulator.h"
#include "model/offline_config.h"
#include "services/async_loop.h"
#include "services/command_set_file.h"
#include "services/error_log.h"
#include "services/request_service.h"
#include "support/gui_helpers.h"
#include "support/ser2net_server.h"
#include "support/test_timing.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/offline_program_window.h"
#include "views/status_light.h"
#include "views/status_monitor.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

struct Run {
    int code = -1;
    QString out;
    QString err;
};

enum class Mode { raw, rfc2217 };

// A window with a worker loop of its own and its error log open; wound down
// and gone, in that order, when the test ends however it ends.
struct WindowOnItsLoop {
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    AsyncLoop loop;
    bool log_open = false;
    std::unique_ptr<MainWindowApp> window;

    explicit WindowOnItsLoop(const QString& log) {
        loop.start(running);
        log_open = ErrorLog::open(log);
        window = make_test_window(&loop, running);
    }
    ~WindowOnItsLoop() {
        wind_down(*window, loop);
        window.reset();
        settle_tasks(loop);
        loop.stop();
        ErrorLog::close();
    }
    WindowOnItsLoop(const WindowOnItsLoop&) = delete;
    WindowOnItsLoop& operator=(const WindowOnItsLoop&) = delete;
};

} // namespace

Q_DECLARE_METATYPE(Mode)

class TestSer2net : public QObject {
    Q_OBJECT

    std::unique_ptr<BusSimulator> sim;
    std::unique_ptr<Ser2netServer> server;
    QTemporaryDir dir;

    // Node 1 plain and node 4 in check mode at `node_baud`, node 9 at 19200;
    // the line paced at the rate set on it, as a real line is.
    bool start(int node_baud, int server_baud) {
        BusSimulator::Options options;
        options.line_rate = -1;
        sim = std::make_unique<BusSimulator>(options);
        for (const QString& spec :
             {QStringLiteral("1:product=KVX208-A1,baud=%1").arg(node_baud),
              QStringLiteral("4:check,product=KVX208-B4,baud=%1").arg(node_baud),
              QStringLiteral("9:product=KVX208-C2,baud=19200")})
            sim->add_node(NodeSetup::parse(spec));
        sim->start();
        server = std::make_unique<Ser2netServer>(sim->device_path(), server_baud);
        return server->start();
    }

    QString line_name(Mode mode) const {
        return mode == Mode::raw ? server->raw_name() : server->rfc2217_name();
    }

    Run ctl(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
                QStringList{"--timeout", QString::number(test_timing::reply_ms)} + args);
        if (!p.waitForFinished(120000)) {
            p.kill();
            p.waitForFinished();
            return {};
        }
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // The rates the line had while the simulator took frames for `node`.
    QList<int> rates_seen_by(int node) const {
        QList<int> rates;
        for (const JournalEntry& entry : sim->journal())
            if (entry.node == node && !rates.contains(entry.line_baud))
                rates << entry.line_baud;
        return rates;
    }

private slots:
    void initTestCase() {
        QVERIFY2(!QStandardPaths::findExecutable(QStringLiteral("ser2net")).isEmpty(),
                 "ser2net is not installed (scripts/deps.sh installs it)");
        QVERIFY(dir.isValid());
    }

    void cleanup() {
        server.reset(); // killed before the line it serves goes
        sim.reset();
    }

    void ctl_works_through_the_server_data() {
        QTest::addColumn<Mode>("mode");
        QTest::newRow("raw TCP") << Mode::raw;
        QTest::newRow("RFC 2217") << Mode::rfc2217;
    }

    // Scan, identification with check mode, a parameter read, status,
    // a position and a 200-step program written and read back.
    void ctl_works_through_the_server() {
        QFETCH(Mode, mode);
        QVERIFY(start(115200, 115200));
        const QStringList line{"--port", line_name(mode), "--baud", "115200"};

        const Run scan = ctl(line + QStringList{"scan"});
        QVERIFY2(scan.code == 0, qPrintable(scan.err));
        QVERIFY2(scan.out.contains(QStringLiteral("KVX208-A1")) &&
                     scan.out.contains(QStringLiteral("KVX208-B4")),
                 qPrintable(scan.out));
        QVERIFY2(scan.out.contains(QStringLiteral("2 node(s) found")), qPrintable(scan.out));

        const Run params = ctl(line + QStringList{"--check", "params", "4", "--json"});
        QVERIFY2(params.code == 0, qPrintable(params.err));
        QVERIFY2(params.out.contains(QStringLiteral("\"motor_params\"")), qPrintable(params.out));

        const Run status = ctl(line + QStringList{"status", "1"});
        QVERIFY2(status.code == 0, qPrintable(status.err + status.out));
        const Run position = ctl(line + QStringList{"position", "1", "2"});
        QVERIFY2(position.code == 0, qPrintable(position.err + position.out));

        QList<OfflineCmd> steps;
        for (int i = 0; i < 200; ++i) {
            OfflineCmd s;
            s.cmd = QStringLiteral("A");
            s.option = 1 + i % 4;
            // Values whose words hold 0xFF bytes, which Telnet doubles.
            s.value = (i * 257 + 255) % 65536;
            steps << s;
        }
        const QString file = dir.filePath(QStringLiteral("long.mcmds"));
        CommandSetFile::write(file, steps);
        const Run write = ctl(line + QStringList{"program", "write", "1", file, "--force"});
        QVERIFY2(write.code == 0, qPrintable(write.err + write.out));
        QVERIFY2(write.out.startsWith(QStringLiteral("node 1: 200 step(s) written and read back "
                                                     "equal")),
                 qPrintable(write.out));
        QCOMPARE(sim->snapshot(1)->offline_buffer.size(), 200);
    }

    // Over RFC 2217 the rate is set at the server: a node at 19200 is moved
    // to 9600 and found there, and the line carried the rates the tool set.
    void baud_change_through_the_server() {
        QVERIFY(start(9600, 9600));
        const QString port = server->rfc2217_name();
        const Run move = ctl({"--port", port, "--baud", "9600", "set-baud-from", "9", "19200"});
        QVERIFY2(move.code == 0, qPrintable(move.err + move.out));
        QVERIFY2(move.out.startsWith(QStringLiteral("node 9 moved from 19200 to 9600 baud")),
                 qPrintable(move.out));
        QCOMPARE(rates_seen_by(9), (QList<int>{19200, 9600}));

        const Run scan = ctl({"--port", port, "--baud", "9600", "scan"});
        QVERIFY2(scan.code == 0, qPrintable(scan.err));
        QVERIFY2(scan.out.contains(QStringLiteral("3 node(s) found")), qPrintable(scan.out));

        // The search by rate opens the line at each rate through the server.
        sim->clear_journal();
        const Run search = ctl(
            {"--port", port, "--baud", "38400", "scan", "--all-bauds", "--rates", "38400,9600"});
        QVERIFY2(search.code == 0, qPrintable(search.err));
        QVERIFY2(search.out.contains(QStringLiteral("3 node(s) found")), qPrintable(search.out));
        QVERIFY(rates_seen_by(1).contains(38400));
    }

    // Raw TCP: the server fixes the rate, so nothing that needs another one runs.
    void rate_changes_are_refused_over_raw_tcp_data() {
        QTest::addColumn<QStringList>("command");
        QTest::newRow("set-baud-from") << QStringList{"set-baud-from", "9", "19200"};
        QTest::newRow("all-baud search") << QStringList{"scan", "--all-bauds"};
    }

    void rate_changes_are_refused_over_raw_tcp() {
        QFETCH(QStringList, command);
        QVERIFY(start(9600, 9600));
        const Run r = ctl(QStringList{"--port", server->raw_name()} + command);
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains(server->raw_name() +
                                QStringLiteral(" is a raw TCP line: its server fixes the serial "
                                               "rate at its end")),
                 qPrintable(r.err));
        // Nothing went on the line.
        QVERIFY(sim->journal().isEmpty());
    }

    void refused_connection_is_a_sentence() {
        const quint16 port = Ser2netServer::free_port();
        QVERIFY(port > 0);
        const Run r = ctl({"--port", QStringLiteral("rfc2217://127.0.0.1:%1").arg(port), "scan"});
        QVERIFY(r.code != 0);
        QVERIFY2(r.err.contains(QStringLiteral("the server at 127.0.0.1:%1 refused the "
                                               "connection: nothing listens there")
                                    .arg(port)),
                 qPrintable(r.err));
    }

    void second_client_is_refused_data() { ctl_works_through_the_server_data(); }

    // ser2net serves one client: the second hears why and is let go.
    void second_client_is_refused() {
        QFETCH(Mode, mode);
        QVERIFY(start(9600, 9600));
        RequestService first(nullptr);
        first.connect_serial(line_name(mode), 9600, QStringLiteral("N"), 8, 1);
        QVERIFY(first.get_version(QStringLiteral("1")));
        const Run second = ctl({"--port", line_name(mode), "scan"});
        QVERIFY(second.code != 0);
        QVERIFY2(second.err.contains(
                     QStringLiteral("the server at 127.0.0.1:%1 refused the "
                                    "connection")
                         .arg(mode == Mode::raw ? server->raw_port() : server->rfc2217_port())) &&
                     second.err.contains(QStringLiteral("already in use")),
                 qPrintable(second.err));
        // The first client is not disturbed.
        QVERIFY(first.get_version(QStringLiteral("1")));
    }

    void window_works_through_the_server_data() { ctl_works_through_the_server_data(); }

    // The pages over the server, on node 4 (check mode): its parameters
    // read, the monitor's lights and live positions while an axis moves, a
    // program written and read back; then the node's rate: changed through
    // the server over RFC 2217, refused over raw TCP.
    void window_works_through_the_server() {
        QFETCH(Mode, mode);
        QVERIFY(start(115200, 115200));
        WindowOnItsLoop on_loop(dir.filePath(QStringLiteral("pages.log")));
        QVERIFY(on_loop.log_open);
        std::unique_ptr<MainWindowApp>& window = on_loop.window;
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        MainWindowApp::SerialSettings settings = window->serial_settings();
        settings.port = line_name(mode);
        settings.baudrate = 115200;
        settings.parity = QStringLiteral("None");
        settings.parity_short = QStringLiteral("N");
        settings.databits = 8;
        settings.stopbits = 1.0;
        window->set_serial_settings(settings);
        window->connect_serial();
        QTRY_VERIFY2_WITH_TIMEOUT(shown_log_lines(*window).contains(QStringLiteral("发现2个站点.")),
                                  qPrintable(shown_log_lines(*window).join(u'\n')), 30000);
        QListWidget* list = station_list_of(*window);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(1)).center());

        // Motor page: read, polled, an axis moved and seen moving.
        QTest::mouseClick(page_button_of(*window, "motor_control_btn"), Qt::LeftButton);
        MotorControlWindow* page = window->motor_control_page();
        const auto find = [page](const char* name) {
            QWidget* widget = page->findChild<QWidget*>(QString::fromLatin1(name));
            if (!widget)
                qFatal("no widget %s", name);
            return widget;
        };
        QTRY_VERIFY_WITH_TIMEOUT(page->holds_node_values(), 10000);
        auto* max_speed = find("motor_tab_1")->findChild<QLineEdit*>(QStringLiteral("max_speed"));
        QCOMPARE(max_speed->text(), QString::number(sim->snapshot(4)->settings.axes[0].max_speed));
        QTRY_COMPARE(page->status_monitor()->pollers(), 1);
        auto* busy = static_cast<StatusLight*>(find("motor1_busy_led"));
        QTRY_VERIFY_WITH_TIMEOUT(!busy->is_unknown(), 10000);
        QVERIFY(!static_cast<StatusLight*>(find("exti1_up_led"))->is_unknown());
        static_cast<QLineEdit*>(find("posi_target_position"))->setText(QStringLiteral("100000"));
        QTest::mouseClick(static_cast<QPushButton*>(
                              find("normal_mode_tab")->findChild<QPushButton*>("start_btn")),
                          Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(busy->state().value_or(false), 10000);
        // The live row shows where the node says the axis is, never "?".
        auto* live = static_cast<QLabel*>(find("live_position_1"));
        QTRY_VERIFY_WITH_TIMEOUT(live->text().toLongLong() > 0, 10000);
        QTest::mouseClick(
            static_cast<QPushButton*>(find("normal_mode_tab")->findChild<QPushButton*>("stop_btn")),
            Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!busy->state().value_or(true), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(live->text(), QString::number(sim->snapshot(4)->position(1)),
                                  10000);

        // Offline page: a program written to the node and read back.
        QTest::mouseClick(page_button_of(*window, "offline_prog_btn"), Qt::LeftButton);
        OfflineProgramWindow* offline = window->offline_program_page();
        for (int row = 0; row < 12; ++row)
            offline->add_row();
        const QList<OfflineProgramWindow::RowCapture> written = offline->capture_rows();
        const auto offline_button = [offline](const char* name) {
            return offline->findChild<QPushButton*>(QString::fromLatin1(name));
        };
        QTest::mouseClick(offline_button("write_offline_cmd_to_buffer_button"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(offline_button("write_offline_cmd_to_buffer_button")->isEnabled(),
                                 10000);
        QCOMPARE(sim->snapshot(4)->offline_buffer.size(), 12);
        offline->findChild<QPushButton*>(QStringLiteral("clear_button"))->click();
        QTRY_COMPARE(offline->capture_rows().size(), 0);
        QTest::mouseClick(offline_button("read_buffer_button"), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(offline->capture_rows().size(), 12, 10000);
        for (int row = 0; row < 12; ++row)
            QCOMPARE(OfflineProgramWindow::step_of(offline->capture_rows()[row], row),
                     OfflineProgramWindow::step_of(written[row], row));

        // Node page: the node's rate.
        QTest::mouseClick(page_button_of(*window, "node_config_btn"), Qt::LeftButton);
        auto* rates = window->findChild<QComboBox*>(QStringLiteral("baudrate_combo"));
        rates->setCurrentText(QStringLiteral("9600"));
        const auto confirm = answer_message_box(window.get(), "baud_change_confirm", "改为 9600");
        const auto done = answer_message_box(window.get(), "baud_change_done", "不连接");
        QTest::mouseClick(window->findChild<QPushButton*>(QStringLiteral("edit_baudrate_button")),
                          Qt::LeftButton);
        if (mode == Mode::rfc2217) {
            QTRY_COMPARE_WITH_TIMEOUT(window->connection_state(),
                                      MainWindowApp::ConnectionState::disconnected, 10000);
            QCOMPARE(sim->snapshot(4)->settings.baud, 9600);
            QTRY_VERIFY(done->answered);
        } else {
            const QString why = server->raw_name() +
                                QStringLiteral(" is a raw TCP line: its server fixes the serial "
                                               "rate at its end");
            QTRY_VERIFY_WITH_TIMEOUT(error_log_records(dir.filePath(QStringLiteral("pages.log")))
                                         .join(u'\n')
                                         .contains(why),
                                     10000);
            QCOMPARE(window->connection_state(), MainWindowApp::ConnectionState::connected);
            QCOMPARE(sim->snapshot(4)->settings.baud, 115200);
        }
        QVERIFY(!sim->journal().isEmpty());
        QVERIFY(rates_seen_by(4).contains(115200));
    }

    void window_reconnects_after_a_server_kill_data() { ctl_works_through_the_server_data(); }

    // The window over the server: scan, the round trip beside the rate; the
    // server killed: the lost state with its sentence; the server back on
    // the same port: reconnected by host and port and scanned again.
    void window_reconnects_after_a_server_kill() {
        QFETCH(Mode, mode);
        QVERIFY(start(9600, 9600));
        WindowOnItsLoop on_loop(dir.filePath(QStringLiteral("app.log")));
        QVERIFY(on_loop.log_open);
        std::unique_ptr<MainWindowApp>& window = on_loop.window;
        window->set_auto_reconnect(true);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        const auto last_log = [&] {
            return shown_log_lines(*window).value(shown_log_lines(*window).size() - 1);
        };
        const auto label = [&](const char* name) {
            auto* l = window->findChild<QLabel*>(QString::fromLatin1(name));
            return l ? l->text() : QString();
        };

        // Typed in the dialog, as the user does.
        bool seen = false;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QWidget* modal = QApplication::activeModalWidget();
            modal->findChild<QComboBox*>("port_combo")->setEditText(line_name(mode));
            QTest::mouseClick(modal->findChild<QPushButton*>("ok_button"), Qt::LeftButton);
            seen = true;
        });
        window->findChild<QAction*>("select_serial_port_action")->trigger();
        QVERIFY(seen);
        QCOMPARE(window->serial_settings().port.value_or(QString()), line_name(mode));
        window->connect_serial();
        QTRY_COMPARE_WITH_TIMEOUT(last_log(), QStringLiteral("发现2个站点."), 30000);
        QVERIFY2(label("status_baud_label").contains(QStringLiteral("往返")),
                 qPrintable(label("status_baud_label")));

        server->kill();
        QTRY_COMPARE_WITH_TIMEOUT(window->connection_state(), MainWindowApp::ConnectionState::lost,
                                  10000);
        QTRY_VERIFY_WITH_TIMEOUT(
            label("status_message_label").contains(QStringLiteral("closed the connection")), 10000);
        // While it is away each attempt to reconnect says why it failed.
        QTRY_VERIFY_WITH_TIMEOUT(label("status_message_label")
                                     .contains(QStringLiteral("refused the connection: nothing "
                                                              "listens there")),
                                 10000);
        QVERIFY(server->restart());
        QTRY_COMPARE_WITH_TIMEOUT(window->connection_state(),
                                  MainWindowApp::ConnectionState::connected, 30000);
        QTRY_COMPARE_WITH_TIMEOUT(last_log(), QStringLiteral("发现2个站点."), 30000);

        // The name typed is offered again for the rest of the run.
        window->disconnect_serial();
        QTRY_COMPARE(window->connection_state(), MainWindowApp::ConnectionState::disconnected);
        QStringList offered;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(QApplication::activeModalWidget());
            QWidget* modal = QApplication::activeModalWidget();
            auto* combo = modal->findChild<QComboBox*>("port_combo");
            for (int i = 0; i < combo->count(); ++i)
                offered << combo->itemText(i);
            modal->close();
        });
        window->findChild<QAction*>("select_serial_port_action")->trigger();
        QVERIFY2(offered.contains(line_name(mode)), qPrintable(offered.join(u',')));
    }
};

QTEST_MAIN(TestSer2net)
#include "test_ser2net.moc"
