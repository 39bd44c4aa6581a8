// Leaving the program: the frame under way ends with its reply, and no frame
// starts after it. Against a scripted peer that answers late.
#include "services/async_loop.h"
#include "services/request_service.h"
#include "services/stop_point.h"
#include "support/pty_peer.h"
#include "support/test_timing.h"

#include <QScopeGuard>
#include <QTest>

#include <QThread>

#include <atomic>
#include <thread>

class TestLeaving : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { stop_point::clear_leave(); }

    // Asked while a frame waits for its reply, the wait ends only once that
    // exchange has ended, answered; the frame queued behind it never goes out.
    void the_frame_under_way_ends_and_no_other_starts() {
        PtyPeer peer;
        // Late, but within the reply wait: the exchange is still under way
        // when the leave is asked for.
        peer.start([](const QByteArray&) {
            return PtyPeer::Reply{PtyPeer::plain_reply("ok"), 300};
        });
        AsyncLoop loop;
        loop.start(std::make_shared<std::atomic_bool>(true));
        const auto stop_loop = qScopeGuard([&loop] { loop.stop(); });
        RequestService service(nullptr);
        service.set_reply_timeout_ms(2000);
        const QString path = peer.slave_path();
        loop.submit([&] { service.connect_serial(path, 9600, QStringLiteral("N"), 8, 1.0); })
            .result();

        std::atomic_bool second_stopped{false};
        const TaskHandle task = loop.submit([&] {
            service.send_code(QStringLiteral("/1aM1C0R"));
            try {
                service.send_code(QStringLiteral("/1aM2C0R"));
            } catch (const stop_point::TaskStopped&) {
                second_stopped = true;
            }
        });
        QTRY_COMPARE(peer.frames().size(), 1);
        QCOMPARE(service.exchange_counters().snapshot(1).exchanges, 0u);

        stop_point::request_leave();
        QVERIFY(stop_point::wait_for_quiet_line(10000));
        // The exchange has ended, with its reply, before the wait did.
        QCOMPARE(service.exchange_counters().snapshot(1),
                 (ExchangeCounters::Counts{1, 0}));
        task.result();
        QVERIFY(second_stopped);
        QCOMPARE(peer.frames(), QList<QByteArray>{"/1aM1C0R"});
    }

    // Nothing under way: the wait returns at once, and leaving needs no line.
    void without_an_exchange_the_line_is_quiet() {
        stop_point::request_leave();
        QVERIFY(stop_point::wait_for_quiet_line(0));
    }

    // An exchange still under way at the ceiling: the wait says so.
    void the_ceiling_ends_the_wait() {
        std::atomic_bool release{false};
        std::atomic_bool held{false};
        std::thread exchange([&] {
            const stop_point::ExchangeScope under_way;
            held = true;
            while (!release)
                QThread::msleep(1);
        });
        const auto join = qScopeGuard([&] {
            release = true;
            exchange.join();
        });
        QTRY_VERIFY(held.load());
        stop_point::request_leave();
        int between = 0;
        QVERIFY(!stop_point::wait_for_quiet_line(50, [&between] { ++between; }));
        QVERIFY(between > 0);
        // And one asked for after the leave does not start.
        QVERIFY_THROWS_EXCEPTION(stop_point::TaskStopped, stop_point::ExchangeScope());
        release = true;
        QVERIFY(stop_point::wait_for_quiet_line(10000));
    }
};

QTEST_GUILESS_MAIN(TestLeaving)
#include "test_leaving.moc"
