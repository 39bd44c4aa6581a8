// Fault runs: the whole program (main window, worker loop, request facade) on a
// simulated bus that misbehaves. Whatever the line does, the program neither
// crashes nor hangs, each failure leaves exactly one record in app.log, the
// window keeps handling events, and after a new connect everything works.
#include "bus_simulator.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "services/errors.h"
#include "support/gui_helpers.h"
#include "support/test_timing.h"
#include "views/main_window.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <cstdio>
#include <memory>
#include <mutex>

Q_DECLARE_METATYPE(FaultOptions)

namespace {

using namespace std::chrono_literals;

const QString node = QStringLiteral("1");
constexpr qint64 port_status = 0x50000; // limit inputs of "?4" held on node 1
constexpr qint64 limit_flag = 256;      // motor 5 limit flag of "?aL"
constexpr int station_count = 15;

// The motor control page's status monitor is not in this tree; this task polls
// the way it does: read_status, then read_limit_flag (motor 5 is enabled), a
// failing read's trace to standard error, a 0.5 s pause, until the node is no
// longer current.
struct StatusPoll {
    using Sample = std::tuple<qint64, qint64, qint64>;

    std::atomic_bool node_current{true};
    std::atomic_bool ended{false};
    std::atomic_int failures{0};

    QList<Sample> samples() const {
        std::lock_guard lock(mutex);
        return samples_;
    }
    void add(const Sample& sample) {
        std::lock_guard lock(mutex);
        samples_ << sample;
    }

private:
    mutable std::mutex mutex;
    QList<Sample> samples_;
};

QCoro::Task<> poll_status(RequestService* service, std::shared_ptr<StatusPoll> poll) {
    while (poll->node_current) {
        // -1: not received.
        qint64 port = 0, run = 0, limit = 0;
        try {
            const auto [port_status, run_status] = service->read_status(node);
            port = port_status.value_or(-1);
            run = run_status.value_or(-1);
            limit = service->read_limit_flag(node).value_or(-1);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", qPrintable(describe_trace(e)));
            ++poll->failures;
        }
        poll->add({port, run, limit});
        co_await QCoro::sleepFor(500ms);
    }
    poll->ended = true;
}

const StatusPoll::Sample right_status{port_status, 0, limit_flag};

// What the offline page's write does: auto-run off, the count, then each step.
void write_program(RequestService* service, int steps) {
    service->offline_auto_run(node, 0);
    service->write_offline_cmd_num(node, steps);
    for (int r = 0; r < steps; ++r)
        service->write_offline_cmd_to_buffer(node, {r, QStringLiteral("A"), {}, r % 256, {}, r});
}

} // namespace

class TestFaultRuns : public QObject {
    Q_OBJECT

    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    std::unique_ptr<AsyncLoop> loop;
    QTemporaryDir dir;
    std::unique_ptr<BusSimulator> bus;
    std::unique_ptr<MainWindowApp> window;
    std::shared_ptr<StatusPoll> poll;
    QTimer heartbeat;
    std::atomic_int beats{0};

    void start_bus() {
        bus = std::make_unique<BusSimulator>();
        bus->add_node(
            NodeSetup::parse("1:product=KVX208-B4,motor5,limits=0x50000,limit5,speed=1234"));
        for (int n = 2; n <= station_count; ++n)
            bus->add_node(NodeSetup::parse(QStringLiteral("%1:product=KVX208-A1").arg(n)));
        bus->start();
        {
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.port = bus->device_path();
            window->set_serial_settings(settings);
        }
    }

    QString last_log_line() const {
        const LogView* log = log_view_of(*window);
        return log->line_count() > 0 ? log->line_text(log->line_count() - 1) : QString();
    }

    QStringList error_records() const { return error_log_records(dir.filePath("app.log")); }

    void settle() { settle_tasks(*loop); }

    void trigger(const char* action) {
        window->findChild<QAction*>(QString::fromLatin1(action))->trigger();
    }

    // A task as the pages submit one, with the facade's completion handler.
    template <typename F> TaskHandle submit(F body) {
        RequestService* service = window->request_service();
        TaskHandle handle = loop->submit(std::move(body));
        on_task_done(handle, [service](TaskHandle done) { service->handle_async_exception(done); });
        return handle;
    }

    void start_poll() {
        poll = std::make_shared<StatusPoll>();
        submit([service = window->request_service(), p = poll]() -> QCoro::Task<> {
            return poll_status(service, p);
        });
    }

    int frames_handled() const {
        int count = 0;
        for (const JournalEntry& e : bus->journal())
            count += e.note != u"bytes outside a frame";
        return count;
    }

    void connect_and_scan() {
        trigger("connect_serial_action");
        const QString found = QStringLiteral("发现%1个站点.").arg(station_count);
        QTRY_COMPARE_WITH_TIMEOUT(last_log_line(), found, 20000);
    }

    // Waits as the window does: its event loop keeps running meanwhile.
    void wait_for(const TaskHandle& task) { QTRY_VERIFY_WITH_TIMEOUT(task.is_finished(), 30000); }

    void read_params(QList<MotorParam>& params) {
        wait_for(submit([&params, service = window->request_service()] {
            params = service->read_all_param(node);
        }));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
        heartbeat.setInterval(5);
        connect(&heartbeat, &QTimer::timeout, this, [this] { ++beats; });
        heartbeat.start();
    }

    void init() {
        QVERIFY(ErrorLog::open(dir.filePath("app.log")));
        window = make_test_window(loop.get(), running);
        window->show();
        {
            MainWindowApp::SerialSettings settings = window->serial_settings();
            settings.baudrate = 9600;
            settings.parity = QStringLiteral("None");
            settings.parity_short = QStringLiteral("N");
            settings.databits = 8;
            settings.stopbits = 1.0;
            window->set_serial_settings(settings);
        }
        // The disconnect clears the current node, which ends the status poll.
        connect(
            window.get(), &MainWindowApp::clear_station_list_signal, this,
            [this] {
                if (poll)
                    poll->node_current = false;
            },
            Qt::DirectConnection);
        start_bus();
    }

    void cleanup() {
        if (poll)
            poll->node_current = false;
        QTRY_VERIFY(!poll || poll->ended);
        poll.reset();
        if (window)
            wind_down(*window, *loop);
        window.reset();
        settle();
        bus.reset();
        ErrorLog::close();
    }

    void cleanupTestCase() { loop->stop(); }

    void fault_runs_data() {
        QTest::addColumn<FaultOptions>("faults");
        QTest::addColumn<QString>("operation"); // params, poll, scan or program
        // Empty: the faults hold from the operation's start. Otherwise they
        // hit only the one frame that follows this one.
        QTest::addColumn<QByteArray>("fault_after");
        QTest::addColumn<int>("vanish_after"); // the line closes at this frame of the operation
        QTest::addColumn<int>("records");      // in app.log
        QTest::addColumn<bool>("result_right");
        QTest::addColumn<int>("stations"); // listed after a scan

        FaultOptions f;
        f.stray = true;
        QTest::newRow("stray bytes") << f << "params" << QByteArray() << 0 << 0 << true << 0;
        f = {};
        f.noise = true;
        QTest::newRow("noise") << f << "params" << QByteArray() << 0 << 0 << true << 0;
        f = {};
        f.drop = 1;
        QTest::newRow("dropped replies") << f << "params" << QByteArray() << 0 << 1 << false << 0;
        // Later than the time-out, but in before the poll's next frame: that
        // frame must still get its own reply, not the late one. Midway in the
        // quiet time the tool keeps after a missing reply (twice the wait),
        // so that load moves it neither before the time-out nor past it.
        f = {};
        f.late_ms = 2 * test_timing::reply_ms;
        QTest::newRow("late reply") << f << "poll" << QByteArray("/1?aS") << 0 << 0 << true << 0;
        f = {};
        f.babble_node = 2;
        QTest::newRow("babbling node")
            << f << "scan" << QByteArray() << 0 << 0 << true << station_count - 1;
        f = {};
        f.bad_utf8_node = 2;
        QTest::newRow("reply not UTF-8") << f << "scan" << QByteArray() << 0 << 1 << false << 1;
        QTest::newRow("line vanishes during a status poll")
            << FaultOptions() << "poll" << QByteArray() << 5 << 0 << false << 0;
        QTest::newRow("line vanishes during a program write")
            << FaultOptions() << "program" << QByteArray() << 20 << 1 << false << 0;
    }

    void fault_runs() {
        QFETCH(FaultOptions, faults);
        QFETCH(QString, operation);
        QFETCH(QByteArray, fault_after);
        QFETCH(int, vanish_after);
        QFETCH(int, records);
        QFETCH(bool, result_right);
        QFETCH(int, stations);

        connect_and_scan();
        QList<MotorParam> truth;
        read_params(truth);
        if (QTest::currentTestFailed())
            return;
        QCOMPARE(truth.size(), 5);
        QVERIFY(error_records().isEmpty());

        // The faults.
        if (vanish_after > 0)
            faults.vanish_at = frames_handled() + vanish_after;
        if (fault_after.isEmpty()) {
            bus->set_faults(faults);
        } else {
            auto armed = std::make_shared<std::atomic_int>(0);
            bus->set_journal_callback([this, faults, fault_after, armed](const JournalEntry& e) {
                if (*armed == 0 && e.text == fault_after) {
                    *armed = 1;
                    bus->set_faults(faults);
                } else if (*armed == 1) {
                    *armed = 2;
                    bus->set_faults({});
                }
            });
        }
        const int beats_before = beats;

        if (operation == u"params") {
            QList<MotorParam> params;
            read_params(params);
            QCOMPARE(params == truth, result_right);
        } else if (operation == u"poll") {
            start_poll();
            if (vanish_after > 0) {
                QTRY_VERIFY_WITH_TIMEOUT(poll->failures >= 2, 10000);
                QVERIFY(!bus->line_open());
            } else {
                QTRY_VERIFY_WITH_TIMEOUT(poll->samples().size() >= 5, 10000);
                // The late cycle lost its last reply (unknown, not 0); every
                // other cycle, the next one first, got its own replies.
                const QList<StatusPoll::Sample> samples = poll->samples();
                QCOMPARE(samples.count(right_status), samples.size() - 1);
                QCOMPARE(samples.count({port_status, 0, -1}), 1);
                QCOMPARE(poll->failures.load(), 0);
            }
        } else if (operation == u"scan") {
            trigger("scan_stations_action");
            // The scan runs on the worker: wait for its last line.
            QTRY_COMPARE_WITH_TIMEOUT(last_log_line(),
                                      QStringLiteral("发现%1个站点.").arg(stations), 30000);
            QCOMPARE(station_list_of(*window)->count(), stations);
            QCOMPARE(station_list_of(*window)->item(0)->text(), QStringLiteral("KVX208-B4#1"));
        } else if (operation == u"program") {
            wait_for(
                submit([service = window->request_service()] { write_program(service, 100); }));
            QVERIFY(!bus->line_open());
        }
        settle();
        QTRY_COMPARE(error_records().size(), records);
        for (const QString& record : error_records())
            QVERIFY2(record.contains(" - ERROR - An unexpected error occurred: "),
                     qPrintable(record));
        QVERIFY(beats > beats_before);
        QVERIFY(!QApplication::activeModalWidget());

        // A new connect: the same line with its faults gone, or a new one.
        bus->set_journal_callback({});
        bus->set_faults({});
        trigger("disconnect_serial_action");
        QTRY_VERIFY(!window->connected());
        QTRY_VERIFY(!poll || poll->ended);
        if (!bus->line_open())
            start_bus();
        connect_and_scan();
        QList<MotorParam> again;
        read_params(again);
        QCOMPARE(again, truth);
        start_poll();
        QTRY_VERIFY_WITH_TIMEOUT(poll->samples().size() >= 2, 5000);
        QCOMPARE(poll->samples().last(), right_status);
        wait_for(submit([service = window->request_service()] { write_program(service, 10); }));
        QCOMPARE(bus->snapshot(1)->offline_buffer.size(), 10);
        settle();
        QCOMPARE(error_records().size(), records);
    }
};

QTEST_MAIN(TestFaultRuns)
#include "test_fault_runs.moc"
