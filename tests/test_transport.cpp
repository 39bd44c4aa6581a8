// The transport and identification over a real QSerialPort on a pseudo-terminal.
#include "services/async_loop.h"
#include "services/errors.h"
#include "services/kvx208.h"
#include "services/request_service.h"
#include "support/log_collector.h"
#include "support/pty_peer.h"

#include <QMutex>
#include <QTest>

#include <linux/serial.h>
#include <sys/ioctl.h>

namespace {

const QByteArray identity = "& KVX208-B4 HW1 FW2.0.4 r7 2024-05-01 13:45:10 build 42";

// Splits a received frame into its text and whether it carried a right CRC.
std::pair<QByteArray, bool> split_frame(const QByteArray& frame) {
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
        if (text.size() < 2 || text[1] != char('0' + node) || has_crc != check_mode)
            return {};
        const QByteArray payload = text.endsWith('&') ? ident : "ok " + text;
        return {check_mode ? PtyPeer::check_reply(node, payload) : PtyPeer::plain_reply(payload)};
    };
}

} // namespace

class TestTransport : public QObject {
    Q_OBJECT

    std::unique_ptr<PtyPeer> peer;
    LogCollector log;
    std::unique_ptr<RequestService> service;

    void open(PtyPeer::Script script, const QString& parity = "N", double stopbits = 1) {
        peer = std::make_unique<PtyPeer>();
        peer->start(std::move(script));
        service = std::make_unique<RequestService>(&log);
        service->connect_serial(peer->slave_path(), 9600, parity, 8, stopbits);
        log.taken();
    }

private slots:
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
        QCOMPARE(v->timestamp, QString(" 2024-05-01 13:45:10 build 42"));
        QVERIFY(!v->checked);
        QCOMPARE(peer->frames(), (QList<QByteArray>{"/1&"}));
        QCOMPARE(log.taken(), (QStringList{">>>/1&", "<<<b'" + identity + "'"}));
        QCOMPARE(service->device().check_mode("1"), std::optional<bool>(false));
    }

    void identifies_check_node_on_second_attempt_and_remembers() {
        open(node_script(10, true));
        const std::optional<KVX208_version> v = service->get_version(":");
        QVERIFY(v.has_value());
        QVERIFY(v->checked);
        QCOMPARE(peer->frames(), (QList<QByteArray>{"/:&", "/:&" + Kvx208::modbus_crc16("/:&")}));
        QCOMPARE(log.taken(),
                 (QStringList{">>>/:&", "<<<b'Error'", ">>>/:&", "<<<b'" + identity + "'"}));
        // Later frames to that node carry the CRC without being asked to.
        QCOMPARE(service->send_code("/:aM1B100R"), QString("ok /:aM1B100R"));
        QCOMPARE(peer->frames().last(), "/:aM1B100R" + Kvx208::modbus_crc16("/:aM1B100R"));

        // A new connection starts with an empty memory.
        PtyPeer second;
        second.start(node_script(10, true));
        service->connect_serial(second.slave_path(), 9600, "N", 8, 1);
        QCOMPARE(service->send_code("/:aM1B100R"), QString("Error"));
        QCOMPARE(second.frames(), (QList<QByteArray>{"/:aM1B100R"}));
        QVERIFY(!service->device().check_mode(":").has_value());
    }

    void identification_needs_nine_fields() {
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
        QCOMPARE(service->device().transmit("no address", true), QString("Error"));
        // Raw master-side bytes: the peer strips only the closing carriage return.
        QCOMPARE(peer->frames(),
                 (QList<QByteArray>{QByteArray::fromHex("2f3126d443"), "/1&", "no address"}));
    }

    void slow_reply_is_read_whole() {
        // Bytes 60 ms apart: the whole reply takes far longer than the time-out.
        open([](const QByteArray&) -> PtyPeer::Reply {
            return {PtyPeer::plain_reply("` 123456789"), 0, 60};
        });
        QCOMPARE(service->send_code("/1?aA"), QString("` 123456789"));
    }

    void late_reply_is_not_taken_for_the_next_one() {
        int count = 0;
        open([&count](const QByteArray& frame) -> PtyPeer::Reply {
            if (++count == 1)
                return {}; // its answer comes too late, below
            return {PtyPeer::plain_reply("fresh " + frame)};
        });
        QCOMPARE(service->send_code("/1?4"), QString("Error"));
        peer->inject(PtyPeer::plain_reply("stale"));
        QCOMPARE(service->send_code("/1?aS"), QString("fresh /1?aS"));
    }

    void overlong_line_is_cut_and_flushed() {
        int count = 0;
        open([&count](const QByteArray& frame) -> PtyPeer::Reply {
            if (++count == 1)
                return {QByteArray(3000, 'x') + PtyPeer::plain_reply(QByteArray(3000, 'y'))};
            return {PtyPeer::plain_reply("next " + frame)};
        });
        QCOMPARE(service->send_code("/1?aA"), QString("Error"));
        QCOMPARE(service->send_code("/1?4"), QString("next /1?4"));
    }

    void payload_that_is_not_utf8_fails_after_logging() {
        open([](const QByteArray&) -> PtyPeer::Reply {
            return {PtyPeer::plain_reply("bad \xC3\x28")};
        });
        QVERIFY_THROWS_EXCEPTION(ProtocolError, service->send_code("/1?aA"));
        QCOMPARE(log.taken(), (QStringList{">>>/1?aA", "<<<b'bad \\xc3('"}));
    }

    void closed_port_fails_after_logging_the_frame() {
        open(node_script(1, false));
        service->disconnect_serial();
        service->disconnect_serial(); // closing a closed port is fine
        QVERIFY_THROWS_EXCEPTION(SerialError, service->send_code("/1?aA"));
        QCOMPARE(log.taken(), (QStringList{">>>/1?aA"}));
    }

    void vanished_line_fails() {
        open(node_script(1, false));
        peer->hang_up();
        QVERIFY_THROWS_EXCEPTION(SerialError, service->send_code("/1?aA"));
    }

    void opening_failures_keep_the_earlier_link() {
        RequestService fresh(&log);
        QVERIFY_THROWS_EXCEPTION(UsageError, fresh.disconnect_serial());
        QVERIFY_THROWS_EXCEPTION(SerialError,
                                 fresh.connect_serial("/dev/kvx208-missing", 9600, "N", 8, 1));
        QVERIFY(!fresh.has_device());
        QVERIFY_THROWS_EXCEPTION(UsageError, fresh.send_code("/1?aA"));

        open(node_script(1, false));
        PtyPeer other;
        other.start(node_script(2, false));
        fresh.connect_serial(other.slave_path(), 9600, "N", 8, 1);
        // The port already held by `service` is refused; `fresh` keeps its own.
        QVERIFY_THROWS_EXCEPTION(SerialError,
                                 fresh.connect_serial(peer->slave_path(), 9600, "N", 8, 1));
        QCOMPARE(fresh.send_code("/2?aA"), QString("ok /2?aA"));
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
        QTest::newRow("mark 5, 1.5 stop") << 9600 << "M" << 5 << 1.5 << int(QSerialPort::TwoStop);
        QTest::newRow("space 8") << 9600 << "S" << 8 << 1.0 << int(QSerialPort::OneStop);
    }
    void port_settings() {
        QFETCH(int, baud);
        QFETCH(QString, parity);
        QFETCH(int, bits);
        QFETCH(double, stop);
        QFETCH(int, expected_stop);
        PtyPeer line;
        SerialConnectService link;
        link.connect_serial(line.slave_path(), baud, parity, bits, stop);
        QVERIFY(link.ser()->isOpen());
        QCOMPARE(link.ser()->baudRate(), baud);
        QCOMPARE(link.ser()->parity(), SerialConnectService::parity_from_letter(parity));
        QCOMPARE(int(link.ser()->dataBits()), bits);
        QCOMPARE(int(link.ser()->stopBits()), expected_stop);
        QCOMPARE(link.ser()->flowControl(), QSerialPort::NoFlowControl);
    }

    void port_works_where_low_latency_is_refused() {
        // Opening asks the driver for low-latency mode; a pseudo-terminal has
        // no serial driver behind it and refuses.
        PtyPeer line;
        line.start(node_script(1, false));
        SerialConnectService link;
        link.connect_serial(line.slave_path(), 115200, "N", 8, 1);
        serial_struct info{};
        QCOMPARE(::ioctl(int(link.ser()->handle()), TIOCGSERIAL, &info), -1);
        QVERIFY(link.ser()->isOpen());
        QCOMPARE(link.ser()->error(), QSerialPort::NoError);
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
        const TaskHandle busy = loop.submit([&] {
            for (int i = 0; i < 30; ++i) {
                const QString frame = QStringLiteral("/1?a%1").arg(i);
                if (service->send_code(frame) != "ok " + frame)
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
        QCOMPARE(peer->frames().size(), 35);
        loop.submit([&] { service.reset(); }).result();
    }
};

QTEST_GUILESS_MAIN(TestTransport)
#include "test_transport.moc"
