// The transport and identification over a real QSerialPort on a pseudo-terminal.
#include "services/async_loop.h"
#include "services/errors.h"
#include "services/kvx208.h"
#include "services/request_service.h"
#include "services/stop_point.h"
#include "support/log_collector.h"
#include "support/pty_peer.h"

#include <QFile>
#include <QMutex>
#include <QScopeGuard>
#include <QSerialPort>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <linux/serial.h>
#include <sys/ioctl.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace {

// Nine fields separated by blanks, counting the leading "&", which is the number identification
// needs. The KVX208-B4 to r7 part is expected back as the version, the rest as the timestamp.
const QByteArray identity = "& KVX208-B4 HW1 FW2.0.4 r7 2024-05-01 13:45:10 build 42";

// Splits a received frame into its text and whether it carried a right CRC.
std::pair<QByteArray, bool> split_frame(const QByteArray& frame) {
    // A CRC takes two bytes, so a frame of two bytes or fewer cannot hold both text and CRC. A
    // wrong CRC is not cut off: the whole frame comes back as text.
    if (frame.size() > 2) {
        const QByteArray text = frame.chopped(2);
        if (Kvx208::modbus_crc16(text) == frame.right(2))
            return {text, true};
    }
    return {frame, false};
}

// One node at `node`: answers "&" with `ident`, everything else with "ok <frame>".
// In check mode it ignores frames without a right CRC, as a real node does.
PtyPeer::Script node_script(int node, bool check_mode, QByteArray ident = identity) {
    return [=](const QByteArray& frame) -> PtyPeer::Reply {
        const auto [text, has_crc] = split_frame(frame);
        // The address is the character '0' + node, so node 10 listens to "/:". The mode test works
        // both ways: a plain node is as silent to a frame with CRC as a check node is to one
        // without.
        if (text.size() < 2 || text[1] != char('0' + node) || has_crc != check_mode)
            return {};
        const QByteArray payload = text.endsWith('&') ? ident : "ok " + text;
        return {check_mode ? PtyPeer::check_reply(node, payload) : PtyPeer::plain_reply(payload)};
    };
}

// The first payload made by `make(n)` whose check-mode reply from `node` has
// `value` as check byte `index` (0 low, 1 high).
QByteArray payload_with_check_byte(int node, const std::function<QByteArray(int)>& make, int index,
                                   char value) {
    // The check bytes depend on the whole payload, so the wanted value is found by trying payloads
    // in turn. They stand just before the closing byte: in a line of 20 bytes index 0 is position
    // 17 and index 1 position 18. An empty result means that no n gave the value.
    for (int n = 0; n < 1000000; ++n) {
        const QByteArray payload = make(n);
        const QByteArray line = PtyPeer::check_reply(node, payload);
        if (line[line.size() - 3 + index] == value)
            return payload;
    }
    return {};
}

// A log sink that also counts the lost-line reports.
class LossCounter : public LogCollector {
public:
    // Can run on the thread that owns the port while the test thread polls the lists, hence the
    // lock. The thread is kept so that tests can check where the report was made.
    void connection_lost(const QString& reason) override {
        QMutexLocker lock(&mutex_);
        reasons_ << reason;
        threads_ << QThread::currentThread();
    }
    QList<QThread*> threads() {
        QMutexLocker lock(&mutex_);
        return threads_;
    }
    QStringList reasons() {
        QMutexLocker lock(&mutex_);
        return reasons_;
    }

private:
    QMutex mutex_;
    QStringList reasons_;
    QList<QThread*> threads_;
};

// CPU time of the whole process, over its threads, in milliseconds: 1 s and 500000000 ns give
// 1500.0.
double process_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

} // namespace

// Tests that exchange frames drive the service or a device on the slave end of a pseudo-terminal,
// while the peer answers at the master end by a script. Two records are compared: peer->frames()
// holds the bytes that crossed the line, CRC included, and the log holds the frame text and the
// reply or 'Error'.
class TestTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<PtyPeer> peer;
    // Stands before `service`, which holds its address, so it is destroyed after it.
    LogCollector log;
    std::unique_ptr<RequestService> service;

    void open(PtyPeer::Script script, const QString& parity = "N", double stopbits = 1,
              int baudrate = 9600) {
        peer = std::make_unique<PtyPeer>();
        peer->start(std::move(script));
        service = std::make_unique<RequestService>(&log);
        service->connect_serial(peer->slave_path(), baudrate, parity, 8, stopbits);
        // Emptied so that the log a test compares starts with its own first frame.
        log.taken();
    }

private slots:
    // Runs after each test function and data row. The service goes first, so its port is closed
    // while the peer still holds the other end.
    void cleanup() {
        service.reset();
        peer.reset();
    }

    void identifies_plain_node_in_one_exchange() {
        open(node_script(1, false));
        const std::optional<KVX208_version> v = service->get_version("1");
        QVERIFY(v.has_value());
        QCOMPARE(v->node_id, QString("1"));
        QCOMPARE(v->product_name, QString("KVX208-B4"));
        QCOMPARE(v->version, QString("KVX208-B4 HW1 FW2.0.4 r7"));
        // The leading blank belongs to the timestamp: the text is split after r7 and not trimmed.
        QCOMPARE(v->timestamp, QString(" 2024-05-01 13:45:10 build 42"));
        QVERIFY(!v->checked);
        QCOMPARE(peer->frames(), (QList<QByteArray>{"/1&"}));
        QCOMPARE(log.taken(), (QStringList{">>>/1&", "<<<b'" + identity + "'"}));
        // A remembered plain node gives false; an address not yet identified gives nullopt.
        QCOMPARE(service->device().check_mode("1"), std::optional<bool>(false));
    }

    void identifies_check_node_on_second_attempt_and_remembers() {
        // Node 10 has the address ':'. It ignores the plain attempt, which ends as 'Error', and
        // answers the second one, whose CRC appears on the line but not in the log.
        open(node_script(10, true));
        const std::optional<KVX208_version> v = service->get_version(":");
        QVERIFY(v.has_value());
        QVERIFY(v->checked);
        QCOMPARE(peer->frames(), (QList<QByteArray>{"/:&", "/:&" + Kvx208::modbus_crc16("/:&")}));
        QCOMPARE(log.taken(),
                 (QStringList{">>>/:&", "<<<b'Error'", ">>>/:&", "<<<b'" + identity + "'"}));
        // Later frames to that node carry the CRC without being asked to.
        QCOMPARE(service->send_code("/:aM1B100R").text, QString("ok /:aM1B100R"));
        QCOMPARE(peer->frames().last(), "/:aM1B100R" + Kvx208::modbus_crc16("/:aM1B100R"));

        // A new connection starts with an empty memory.
        PtyPeer second;
        second.start(node_script(10, true));
        service->connect_serial(second.slave_path(), 9600, "N", 8, 1);
        // Without the remembered mode the frame goes out plain, and the check node does not answer
        // it.
        QCOMPARE(service->send_code("/:aM1B100R").text, QString("Error"));
        QCOMPARE(second.frames(), (QList<QByteArray>{"/:aM1B100R"}));
        QVERIFY(!service->device().check_mode(":").has_value());
    }

    void identification_needs_nine_fields() {
        // Eight fields, one short: the closing build number is missing. The plain reply arrives
        // but is refused, so the attempt with CRC follows, which this plain node ignores.
        open(node_script(1, false, "& KVX208-B4 HW1 FW2 r7 2024-05-01 13:45:10 build"));
        QVERIFY(!service->get_version("1").has_value());
        QCOMPARE(peer->frames().size(), 2); // plain, then with CRC
        QVERIFY(!service->device().check_mode("1").has_value());
    }

    void silent_address_costs_two_exchanges() {
        open(node_script(1, false));
        QVERIFY(!service->get_version("5").has_value());
        QCOMPARE(peer->frames(), (QList<QByteArray>{"/5&", "/5&" + Kvx208::modbus_crc16("/5&")}));
        QCOMPARE(log.taken(), (QStringList{">>>/5&", "<<<b'Error'", ">>>/5&", "<<<b'Error'"}));
    }

    void frame_bytes_on_the_wire() {
        open(node_script(1, false));
        QCOMPARE(service->device().transmit("/1&", true), QString("Error"));
        QCOMPARE(service->device().transmit("/1&", false), QString(identity));
        // The CRC is asked for here too, yet the frame list below shows the text going out without
        // one. The bytes 2f 31 26 there are "/1&", and d4 43 its CRC, written out rather than
        // computed by the code under test.
        QCOMPARE(service->device().transmit("no address", true), QString("Error"));
        // Raw master-side bytes: the peer strips only the closing carriage return.
        QCOMPARE(peer->frames(),
                 (QList<QByteArray>{QByteArray::fromHex("2f3126d443"), "/1&", "no address"}));
    }

    void slow_reply_is_read_whole() {
        // Bytes 50 ms apart: the whole reply takes far longer than the time-out.
        open([](const QByteArray&) -> PtyPeer::Reply {
            // The fields are the bytes, the delay before they start and the gap between them, both
            // in ms. The seven payload bytes alone need six gaps, or 300 ms.
            return {PtyPeer::plain_reply("` 12345"), 0, 50};
        });
        QCOMPARE(service->send_code("/1?aA").text, QString("` 12345"));
    }

    void late_reply_is_not_taken_for_the_next_one() {
        int count = 0;
        open([&count](const QByteArray& frame) -> PtyPeer::Reply {
            if (++count == 1)
                return {}; // its answer comes too late, below
            return {PtyPeer::plain_reply("fresh " + frame)};
        });
        QCOMPARE(service->send_code("/1?4").text, QString("Error"));
        // These bytes are waiting in the input when the next frame is sent. The exchange has to
        // drop them before it writes, or "stale" would be read as its reply.
        peer->inject(PtyPeer::plain_reply("stale"));
        QCOMPARE(service->send_code("/1?aS").text, QString("fresh /1?aS"));
    }

    void overlong_line_is_cut_and_flushed() {
        int count = 0;
        open([&count](const QByteArray& frame) -> PtyPeer::Reply {
            // The 3000 leading bytes take the read past its 512-byte limit, so it ends as 'Error'
            // though a framed reply follows them.
            if (++count == 1)
                return {QByteArray(3000, 'x') + PtyPeer::plain_reply(QByteArray(3000, 'y'))};
            return {PtyPeer::plain_reply("next " + frame)};
        });
        QCOMPARE(service->send_code("/1?aA").text, QString("Error"));
        // The rest of the long line is dropped only once it has come: what
        // still arrives after the next frame is written cannot be told from
        // that frame's reply.
        QTRY_VERIFY_WITH_TIMEOUT(!peer->sending(), 10000);
        QCOMPARE(service->send_code("/1?4").text, QString("next /1?4"));
    }

    void check_reply_read_whole_data() {
        QTest::addColumn<QByteArray>("payload");
        QTest::addColumn<int>("gap_ms"); // between the reply's bytes
        const auto speeds = [](int n) {
            return QByteArray("?aV ") + QByteArray::number(n) + ",1000,1000,1000";
        };
        // A reader that stops at the first line feed would cut this reply before its high check
        // byte and closing line feed.
        const QByteArray low = payload_with_check_byte(10, speeds, 0, '\n');
        const QByteArray high = payload_with_check_byte(10, speeds, 1, '\n');
        const QByteArray low_cr = payload_with_check_byte(10, speeds, 0, '\r');
        QTest::newRow("line feed as low check byte") << low << 0;
        QTest::newRow("line feed as high check byte") << high << 0;
        // Bytes that trickle in must not end the reply early. At 300 baud the
        // quiet time is 117 ms, so a loaded machine that delays a 5 ms gap
        // many times over still keeps within it.
        QTest::newRow("line feed as low check byte, bytes 5 ms apart") << low << 5;
        QTest::newRow("line feed as high check byte, bytes 5 ms apart") << high << 5;
        QTest::newRow("carriage return as check byte") << low_cr << 0;
        QTest::newRow("line feed in the payload") << QByteArray("a\nb") << 0;
    }
    void check_reply_read_whole() {
        QFETCH(QByteArray, payload);
        QFETCH(int, gap_ms);
        // An empty payload means that the search found no match; the row would then test nothing.
        QVERIFY(!payload.isEmpty());
        open(
            [&](const QByteArray& frame) -> PtyPeer::Reply {
                const auto [text, has_crc] = split_frame(frame);
                // Silence to the plain attempt is what makes the service settle on check mode.
                if (!has_crc)
                    return {};
                return {PtyPeer::check_reply(10, text.endsWith('&') ? identity : payload), 0,
                        gap_ms};
            },
            "N", 1, gap_ms > 0 ? 300 : 9600);
        // Has to come before send_code: identification stores the check mode, and a frame without
        // CRC would get no answer from this script.
        QVERIFY(service->get_version(":").has_value());
        QCOMPARE(service->send_code("/:?aV").text, QString::fromLatin1(payload));
        // The next exchange gets its own reply, nothing left over.
        QCOMPARE(service->send_code("/:?aV").text, QString::fromLatin1(payload));
    }

    // The quiet time that closes a check-mode reply: 3.5 character times,
    // never less than 20 ms, which a USB adapter's latency timer can put
    // between two bytes of one reply. Fast rates use the floor, which the
    // trickling rows above (at 300 baud) do not reach.
    void quiet_time_data() {
        QTest::addColumn<int>("baudrate");
        QTest::addColumn<int>("quiet_ms");
        // 3.5 characters of 10 bits are 35 bits: 35000 / 300 = 116.7 ms, rounded up to 117. At
        // 1200 baud 29.2 becomes 30; at 9600 the 3.6 ms give way to the 20 ms floor.
        QTest::newRow("300 baud, 3.5 characters of 10 bits") << 300 << 117;
        QTest::newRow("1200 baud, 3.5 characters of 10 bits") << 1200 << 30;
        QTest::newRow("9600 baud, the floor") << 9600 << 20;
        QTest::newRow("115200 baud, the floor") << 115200 << 20;
    }
    void quiet_time() {
        QFETCH(int, baudrate);
        QFETCH(int, quiet_ms);
        QSerialPort port; // its settings only; never opened
        // One start bit, eight data bits, no parity bit and one stop bit make the 10 bits per
        // character the rows count on.
        QVERIFY(port.setBaudRate(baudrate));
        QVERIFY(port.setDataBits(QSerialPort::Data8));
        QVERIFY(port.setParity(QSerialPort::NoParity));
        QVERIFY(port.setStopBits(QSerialPort::OneStop));
        QCOMPARE(Kvx208::quiet_time_ms(port), quiet_ms);
    }

    void check_reply_that_does_not_verify_is_none_data() {
        QTest::addColumn<QByteArray>("line");
        const QByteArray good = PtyPeer::check_reply(10, "?aV 1000");
        QByteArray flipped = good;
        // Changed after the check bytes were computed, so they no longer match the payload.
        flipped[5] = '7';
        QTest::newRow("payload byte changed") << flipped;
        // Four bytes off the end take the line feed, both check bytes and the last payload byte.
        QTest::newRow("cut short, no line feed") << good.left(good.size() - 4);
        QTest::newRow("last byte lost") << good.chopped(1);
        // The CRC is right for this line; it is the header that does not belong to the node asked.
        QTest::newRow("other node's header") << PtyPeer::check_reply(11, "?aV 1000");
        QTest::newRow("plain reply") << PtyPeer::plain_reply("?aV 1000");
    }
    void check_reply_that_does_not_verify_is_none() {
        QFETCH(QByteArray, line);
        open([&](const QByteArray&) -> PtyPeer::Reply { return {line}; });
        QCOMPARE(service->device().transmit("/:?aV", true), QString("Error"));
        QCOMPARE(log.taken(), (QStringList{">>>/:?aV", "<<<b'Error'"}));
    }

    void late_plain_node_stays_plain() {
        // The plain reply comes 250 ms late, during the attempt with CRC.
        open([](const QByteArray& frame) -> PtyPeer::Reply {
            const auto [text, has_crc] = split_frame(frame);
            Q_UNUSED(text);
            if (has_crc)
                return {};
            // The wait for a first byte is 0.2 s, so at 250 ms the identity lands in the second
            // attempt. There it lacks check bytes and is refused, and neither mode is remembered.
            return {PtyPeer::plain_reply(identity), 250};
        });
        QVERIFY(!service->get_version("1").has_value());
        QTRY_COMPARE(peer->frames(),
                     (QList<QByteArray>{"/1&", "/1&" + Kvx208::modbus_crc16("/1&")}));
        QVERIFY(!service->device().check_mode("1").has_value());
        // Later frames still go out plain.
        service->send_code("/1?aS").text;
        QCOMPARE(peer->frames().last(), QByteArray("/1?aS"));
    }

    void never_ending_reply_is_bounded_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("gap_ms");
        // More than 512 bytes at once, and a trickle that never pauses 0.2 s
        // and outlasts 0.2 s plus the line time of 512 bytes (0.73 s at 9600).
        QTest::newRow("too long") << QByteArray(600, 'x') << 0;
        QTest::newRow("too long, with a header")
            << (QByteArray("\xFF/`") + QByteArray(600, 'x')) << 0;
        // 60 bytes at 40 ms take about 2.4 s, well past the 0.73 s bound, though no single gap
        // reaches 0.2 s.
        QTest::newRow("still arriving") << QByteArray(60, 'x') << 40;
    }
    void never_ending_reply_is_bounded() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, gap_ms);
        int count = 0;
        open([&](const QByteArray& frame) -> PtyPeer::Reply {
            if (++count == 1)
                return {bytes, 0, gap_ms};
            return {PtyPeer::plain_reply("next " + frame)};
        });
        QCOMPARE(service->send_code("/2?aS").text, QString("Error"));
        QCOMPARE(log.taken(), (QStringList{">>>/2?aS", "<<<b'Error'"}));
        // The read gave up while the node was still sending.
        if (gap_ms > 0)
            QVERIFY(peer->sending());
        // Bytes still coming after the next frame is written would be read as its reply, so the
        // test waits for the peer to finish.
        QTRY_VERIFY_WITH_TIMEOUT(!peer->sending(), 10000);
        QCOMPARE(service->send_code("/1?4").text, QString("next /1?4"));
    }

    void cancel_ends_the_reply_wait_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("gap_ms");
        // A silent node (the first-byte wait) and a node that keeps sending
        // (the waits never time out); either read would end as "Error".
        QTest::newRow("silent node") << QByteArray() << 0;
        QTest::newRow("trickling node") << QByteArray(60, 'x') << 20;
    }
    void cancel_ends_the_reply_wait() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, gap_ms);
        int count = 0;
        // Atomic because the peer's script sets it while the test thread is inside send_code.
        std::atomic_bool cancelled = false;
        // Set by the peer once the frame has arrived: the tool has written it
        // and waits for the reply, which never ends by itself.
        open([&](const QByteArray& frame) -> PtyPeer::Reply {
            if (++count == 1) {
                cancelled = true;
                return {bytes, 0, gap_ms};
            }
            return {PtyPeer::plain_reply("next " + frame)};
        });
        {
            // Ties the flag to calls made inside this block. It stays true after the block, so the
            // later send_code also shows that the tie has ended.
            const stop_point::CancelScope scope(cancelled);
            QVERIFY_THROWS_EXCEPTION(stop_point::TaskStopped, service->send_code("/2?aS").text);
        }
        QVERIFY(cancelled);
        // Outside the scope the flag means nothing; the line is usable again.
        QTRY_VERIFY_WITH_TIMEOUT(!peer->sending(), 10000);
        QCOMPARE(service->send_code("/1?4").text, QString("next /1?4"));
    }

    void stuck_write_times_out_naming_the_port() {
        open(node_script(1, false));
        peer->hold_output(true);
        try {
            service->send_code("/1?aS").text;
            QFAIL("the write did not time out");
        } catch (const SerialError& e) {
            QVERIFY2(QString(e.what()).contains(peer->slave_path()), e.what());
            QVERIFY2(QString(e.what()).contains("timed out"), e.what());
        }
        // A write that timed out leaves the port open and usable; it is not counted as a lost
        // line.
        QVERIFY(!service->device().connection_lost());
        peer->hold_output(false);
        QCOMPARE(service->send_code("/1?aS").text, QString("ok /1?aS"));
    }

    void idle_input_stays_bounded() {
        peer = std::make_unique<PtyPeer>();
        peer->start(node_script(1, false));
        SerialConnectService link;
        link.connect_serial(peer->slave_path(), 9600, "N", 8, 1);
        Kvx208 device(link.ser(), &log);
        LinePtr port = link.ser();
        std::atomic_bool written{false};
        // The injection needs its own thread: 200000 bytes are more than a pseudo-terminal
        // buffers, so the writer waits until this thread's event loop has read some.
        std::thread noise([&] {
            peer->inject(QByteArray(200000, 'n'));
            written = true;
        });
        // The port reads as the event loop runs; the watch drops the excess.
        QTRY_VERIFY_WITH_TIMEOUT(written.load(), 20000);
        noise.join();
        QTRY_VERIFY(port->bytes_available() > 0);
        QCoreApplication::processEvents();
        QVERIFY2(port->bytes_available() <= PortWatch::idle_input_limit,
                 qPrintable(QString::number(port->bytes_available())));
        // Some noise may still be waiting here; the exchange must discard it to get its own reply.
        QCOMPARE(device.transmit("/1?aS"), QString("ok /1?aS"));
    }

    void vanished_line_is_reported_once_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<int>("hang_up_at"); // the frame whose reply is the last; 0: while idle
        QTest::newRow("during a status poll") << "poll" << 3;
        QTest::newRow("during a program write") << "program" << 12;
        QTest::newRow("while idle") << "idle" << 0;
    }
    void vanished_line_is_reported_once() {
        QFETCH(QString, operation);
        QFETCH(int, hang_up_at);
        auto sink = std::make_unique<LossCounter>();
        int count = 0;
        peer = std::make_unique<PtyPeer>();
        peer->start([&](const QByteArray& frame) -> PtyPeer::Reply {
            // With hang_up_at at 0 this never matches, as the count starts from 1; the idle row
            // hangs up by itself below.
            const bool last = ++count == hang_up_at;
            const auto [text, has_crc] = split_frame(frame);
            Q_UNUSED(has_crc);
            if (last)
                return {{}, 0, 0, true}; // pulled before it answers
            // A query is echoed from its '?' with a value added, so "/1?aS" gets "?aS 0"; a
            // command gets an empty payload.
            const qsizetype query = text.indexOf('?');
            const QByteArray payload = query >= 0 ? text.mid(query) + " 0" : QByteArray();
            return {PtyPeer::plain_reply(payload)};
        });
        SerialConnectService link;
        link.connect_serial(peer->slave_path(), 9600, "N", 8, 1);
        Kvx208 device(link.ser(), sink.get());

        int failures = 0;
        QString message;
        try {
            // Both loops would send more frames than hang_up_at, so one of the calls has to throw
            // and end the loop.
            if (operation == "poll") {
                for (int i = 0; i < 10; ++i)
                    device.read_status("1");
            } else if (operation == "program") {
                device.write_offline_cmd_num("1", 20);
                for (int i = 0; i < 20; ++i)
                    device.write_offline_cmd_to_buffer("1", {i, "A", {}, 1, {}, quint16(i)});
            } else {
                device.read_status("1");
                peer->hang_up();
                // No call is running, so it is the event loop, kept turning by this macro, that
                // notices the loss; hence no exception is expected.
                QTRY_VERIFY(device.connection_lost());
            }
        } catch (const ConnectionLostError& e) {
            ++failures;
            message = e.what();
        }
        QCOMPARE(failures, operation == "idle" ? 0 : 1);
        if (!message.isEmpty())
            QVERIFY2(message.contains(peer->slave_path()), qPrintable(message));
        QVERIFY(device.connection_lost());
        QVERIFY(!link.ser()->is_open());
        QCOMPARE(sink->reasons().size(), 1);
        QVERIFY2(sink->reasons()[0].contains(peer->slave_path()), qPrintable(sink->reasons()[0]));
        QCOMPARE(sink->threads(), QList<QThread*>{link.ser()->thread()});
        // The frame that got no answer is the last one sent: nothing is retried after the loss.
        if (hang_up_at > 0)
            QCOMPARE(peer->frames().size(), hang_up_at);

        // Nothing runs on the dead line: the closed port raises nothing more
        // and nothing more is logged. The CPU figure is only information.
        QSignalSpy port_errors(link.ser()->serial_port(), &QSerialPort::errorOccurred);
        QSignalSpy port_reads(link.ser()->serial_port(), &QSerialPort::readyRead);
        sink->taken();
        const double before = process_cpu_ms();
        QTest::qWait(500);
        qInfo("after the loss: %.1f ms CPU in 500 ms", process_cpu_ms() - before);
        QCOMPARE(port_errors.count(), 0);
        QCOMPARE(port_reads.count(), 0);
        QCOMPARE(sink->taken(), QStringList());
        QCOMPARE(sink->reasons().size(), 1);

        // Later use fails as on any closed port, without a second report.
        QVERIFY_THROWS_EXCEPTION(SerialError, device.read_status("1"));
        QCOMPARE(sink->reasons().size(), 1);
    }

    void vanished_line_on_the_worker_is_reported_there() {
        // As in the program: the port lives on the worker, whose event loop
        // notices the pull while no exchange runs.
        LossCounter sink;
        peer = std::make_unique<PtyPeer>();
        peer->start(node_script(1, false));
        service = std::make_unique<RequestService>(&sink);
        AsyncLoop loop;
        loop.start(std::make_shared<std::atomic_bool>(true));
        const QString path = peer->slave_path();
        QThread* worker = nullptr;
        // Connecting inside the task makes the worker the port's thread. result() waits for the
        // task, so `worker` is set and the captured locals stay valid.
        loop.submit([&] {
                service->connect_serial(path, 9600, "N", 8, 1);
                worker = QThread::currentThread();
            })
            .result();
        QString reply;
        loop.submit([&] { reply = service->send_code("/1?aS").text; }).result();
        QCOMPARE(reply, QString("ok /1?aS"));
        peer->hang_up();
        QTRY_COMPARE(sink.reasons().size(), 1);
        QCOMPARE(sink.threads(), QList<QThread*>{worker});
        QVERIFY(service->device().connection_lost());
        bool refused = false;
        try {
            loop.submit([&] { (void)service->send_code("/1?aS").text; }).result();
        } catch (const SerialError&) {
            refused = true;
        }
        QVERIFY(refused);
        QCOMPARE(sink.reasons().size(), 1);
        // The port has to be destroyed on its own thread while the loop still runs, and before
        // `sink`, whose address the service holds, goes out of scope. cleanup() then finds nothing
        // left to reset.
        loop.submit([&] { service.reset(); }).result();
    }

    void two_names_of_one_device_are_refused_data() {
        QTest::addColumn<bool>("link_first");
        QTest::addColumn<bool>("same_name");
        QTest::newRow("target, then a link to it") << false << false;
        QTest::newRow("link, then its target") << true << false;
        QTest::newRow("the same name twice") << false << true;
    }
    void two_names_of_one_device_are_refused() {
        QFETCH(bool, link_first);
        QFETCH(bool, same_name);
        PtyPeer line;
        line.start(node_script(1, false));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString link = dir.filePath("kvx-line");
        QVERIFY(QFile::link(line.slave_path(), link));
        const QString first = link_first ? link : line.slave_path();
        // Reads as: the same name again, or else whichever of link and target was not used first.
        const QString second = same_name ? first : link_first ? line.slave_path() : link;

        SerialConnectService holder;
        holder.connect_serial(first, 9600, "N", 8, 1);
        SerialConnectService other;
        try {
            other.connect_serial(second, 9600, "N", 8, 1);
            QFAIL("the second opening was not refused");
        } catch (const SerialError& e) {
            // The message carries the name that was asked for, even when the device was opened
            // under the other one.
            QCOMPARE(QString(e.what()), second + " is in use by another program");
        }
        QVERIFY(!other.ser());
        // Once the first user lets go, the other name opens.
        holder.disconnect_serial();
        other.connect_serial(second, 9600, "N", 8, 1);
        Kvx208 device(other.ser(), &log);
        QCOMPARE(device.transmit("/1?aS"), QString("ok /1?aS"));
    }

    void payload_that_is_not_utf8_fails_after_logging() {
        open([](const QByteArray&) -> PtyPeer::Reply {
            // 0xC3 opens a two-byte UTF-8 sequence and 0x28, '(', cannot continue it. The log
            // keeps the raw bytes, so the line appears although decoding fails.
            return {PtyPeer::plain_reply("bad \xC3\x28")};
        });
        QVERIFY_THROWS_EXCEPTION(ProtocolError, service->send_code("/1?aA").text);
        QCOMPARE(log.taken(), (QStringList{">>>/1?aA", "<<<b'bad \\xc3('"}));
    }

    void closed_port_fails_after_logging_the_frame() {
        open(node_script(1, false));
        service->disconnect_serial();
        service->disconnect_serial(); // closing a closed port is fine
        // The frame is logged before the port is used, hence one sent line and no reply line.
        QVERIFY_THROWS_EXCEPTION(SerialError, service->send_code("/1?aA").text);
        QCOMPARE(log.taken(), (QStringList{">>>/1?aA"}));
    }

    void vanished_line_fails() {
        open(node_script(1, false));
        peer->hang_up();
        QVERIFY_THROWS_EXCEPTION(SerialError, service->send_code("/1?aA").text);
    }

    void opening_failures_keep_the_earlier_link() {
        RequestService fresh(&log);
        // A service that has not been connected has nothing to close and throws, unlike one whose
        // port is already closed.
        QVERIFY_THROWS_EXCEPTION(UsageError, fresh.disconnect_serial());
        QVERIFY_THROWS_EXCEPTION(SerialError,
                                 fresh.connect_serial("/dev/kvx208-missing", 9600, "N", 8, 1));
        QVERIFY(!fresh.has_device());
        QVERIFY_THROWS_EXCEPTION(UsageError, fresh.send_code("/1?aA").text);

        open(node_script(1, false));
        PtyPeer other;
        other.start(node_script(2, false));
        fresh.connect_serial(other.slave_path(), 9600, "N", 8, 1);
        // The port already held by `service` is refused; `fresh` keeps its own.
        QVERIFY_THROWS_EXCEPTION(SerialError,
                                 fresh.connect_serial(peer->slave_path(), 9600, "N", 8, 1));
        // Node 2 lives on `other` only, so this answer shows that `fresh` still talks over its
        // first link.
        QCOMPARE(fresh.send_code("/2?aA").text, QString("ok /2?aA"));
    }

    void port_settings_data() {
        QTest::addColumn<int>("baud");
        QTest::addColumn<QString>("parity");
        QTest::addColumn<int>("bits");
        QTest::addColumn<double>("stop");
        QTest::addColumn<int>("expected_stop");
        for (int baud : {110, 300, 600, 1200, 2400, 4800, 9600, 14400, 19200, 38400, 56000, 115200,
                         128000, 256000})
            QTest::addRow("%d", baud) << baud << "N" << 8 << 1.0 << int(QSerialPort::OneStop);
        QTest::newRow("even 7") << 9600 << "E" << 7 << 1.0 << int(QSerialPort::OneStop);
        QTest::newRow("odd 6") << 9600 << "O" << 6 << 2.0 << int(QSerialPort::TwoStop);
        // The request for 1.5 stop bits is expected to end up as two.
        QTest::newRow("mark 5, 1.5 stop") << 9600 << "M" << 5 << 1.5 << int(QSerialPort::TwoStop);
        QTest::newRow("space 8") << 9600 << "S" << 8 << 1.0 << int(QSerialPort::OneStop);
    }
    void port_settings() {
        QFETCH(int, baud);
        QFETCH(QString, parity);
        QFETCH(int, bits);
        QFETCH(double, stop);
        QFETCH(int, expected_stop);
        // Not started, since the port's settings are read back and no frame is sent.
        PtyPeer line;
        SerialConnectService link;
        link.connect_serial(line.slave_path(), baud, parity, bits, stop);
        QVERIFY(link.ser()->serial_port()->isOpen());
        QCOMPARE(link.ser()->serial_port()->baudRate(), baud);
        QCOMPARE(link.ser()->serial_port()->parity(), SerialConnectService::parity_from_letter(parity));
        QCOMPARE(int(link.ser()->serial_port()->dataBits()), bits);
        QCOMPARE(int(link.ser()->serial_port()->stopBits()), expected_stop);
        QCOMPARE(link.ser()->serial_port()->flowControl(), QSerialPort::NoFlowControl);
    }

    void port_works_where_low_latency_is_refused() {
        // Opening asks the driver for low-latency mode; a pseudo-terminal has
        // no serial driver behind it and refuses.
        PtyPeer line;
        line.start(node_script(1, false));
        SerialConnectService link;
        link.connect_serial(line.slave_path(), 115200, "N", 8, 1);
        serial_struct info{};
        // Confirms the premise: the serial driver's settings cannot be read here, so the
        // low-latency request cannot have been granted either.
        QCOMPARE(::ioctl(int(link.ser()->serial_port()->handle()), TIOCGSERIAL, &info), -1);
        QVERIFY(link.ser()->serial_port()->isOpen());
        QCOMPARE(link.ser()->serial_port()->error(), QSerialPort::NoError);
        Kvx208 device(link.ser(), &log);
        QCOMPARE(device.transmit("/1?aA"), QString("ok /1?aA"));
        QCOMPARE(line.frames(), (QList<QByteArray>{"/1?aA"}));
    }

    void calls_from_another_thread_wait_for_the_port() {
        // The port lives on the worker; identification from this thread is
        // handed over and never overlaps the worker's own exchanges.
        peer = std::make_unique<PtyPeer>();
        peer->start(node_script(1, false));
        service = std::make_unique<RequestService>(&log);
        AsyncLoop loop;
        loop.start(std::make_shared<std::atomic_bool>(true));
        const QString path = peer->slave_path();
        loop.submit([&] { service->connect_serial(path, 115200, "N", 8, 1); }).result();
        QCOMPARE(service->device().check_mode("1"), std::nullopt);

        std::atomic_int mismatches{0};
        // Not waited for yet, so these 30 exchanges run while the identifications below are made.
        const TaskHandle busy = loop.submit([&] {
            for (int i = 0; i < 30; ++i) {
                // A different frame each time lets a reply that went to the wrong exchange show as
                // a mismatch.
                const QString frame = QStringLiteral("/1?a%1").arg(i);
                if (service->send_code(frame).text != "ok " + frame)
                    ++mismatches;
            }
        });
        for (int i = 0; i < 5; ++i) {
            const auto v = service->get_version("1");
            QVERIFY(v.has_value());
            QCOMPARE(v->product_name, QString("KVX208-B4"));
        }
        busy.result();
        QCOMPARE(mismatches.load(), 0);
        // 30 frames from the worker plus one for each of the 5 identifications, since a plain node
        // answers the first attempt.
        QCOMPARE(peer->frames().size(), 35);
        // Destroyed on the worker, where the port lives, before the loop ends with this function.
        loop.submit([&] { service.reset(); }).result();
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "test_transport.moc"
