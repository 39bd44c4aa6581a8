/*
 * Runs a simulated serial bus of KVX208 motor controller nodes against the code that talks to such
 * nodes. Many cases build a SimLine, send frame texts through its RequestService, and then compare
 * both sides: the reply the tool read, and the journal and node snapshots of the simulator. Cases
 * about exact bytes open the simulator's path with QSerialPort or work on a pseudo-terminal, and
 * the last case starts the built programs. An address character is '0' plus the node number, so
 * ':' is node 10 and '?' is node 15. The simulator works beside the test, so anything that changes
 * with time is awaited with the QTRY macros.
 */
#include "bus_simulator.h"
#include "frame_splitter.h"
#include "reply_encoder.h"

#include "services/errors.h"
#include "services/kvx208.h"
#include "services/reply_text.h"
#include "services/request_service.h"
#include "support/log_collector.h"
#include "support/test_timing.h"

#include <QFileInfo>
#include <QProcess>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

// Lets a FaultOptions value travel through QVariant, which QTest::addColumn and QFETCH need for
// the rows of faults_data().
Q_DECLARE_METATYPE(FaultOptions)

namespace {

// A simulator with its nodes, and the tool's facade connected to it.
struct SimLine {
    // Leaves a connected line behind: the nodes are parsed and added, the simulator starts, the
    // short test wait is set, and only then does the service open the device path. The rate here
    // is that of the tool's side; a node has its own rate and stays silent when the two differ.
    explicit SimLine(const QStringList& specs, BusSimulator::Options options = {}, int baud = 9600)
        : sim(std::move(options)), service(&sink) {
        for (const QString& spec : specs)
            sim.add_node(NodeSetup::parse(spec));
        // Nodes are added before the start, and connect() below needs the started simulator for
        // its device path.
        sim.start();
        // The tests of the reply wait, the read bound and line times put
        // back the tool's own wait.
        service.set_reply_timeout_ms(test_timing::reply_ms);
        connect(baud);
    }
    // Called again by a test to change the tool's rate. The old connection is closed first, while
    // the simulator and the state of its nodes carry on untouched.
    void connect(int baud) {
        if (service.has_device())
            service.disconnect_serial();
        service.connect_serial(sim.device_path(), baud, "N", 8, 1);
    }

    QString ask(const QString& frame) { return service.send_code(frame).text; }
    // A refusal reaches the tool as such, with the node's code.
    int refused_with(const QString& frame) {
        // The result is the node's error number, and 0 stands for any other outcome, including a
        // good reply or none at all. A status of 'c' (0x63) comes back as 3.
        const Kvx208::Answer answer = service.send_code(frame);
        return answer.fault == ReplyFault::refused ? answer.node_error : 0;
    }
    // Field 0 is the status and field 1 the value, so a reply text of "` 4" gives "4". A reply
    // such as "Error" has no field 1 and turns into a marker text that shows up in a failed
    // comparison.
    QString value(const QString& frame) {
        return reply_text::field(ask(frame), 1).value_or(QStringLiteral("<no field 1>"));
    }
    // Takes the node number, not the address character: 10 for the node that frames call ':'. The
    // result is dereferenced unchecked, so the number has to be that of a node on this line.
    NodeSnapshot node(int address) const { return *sim.snapshot(address); }
    // Needs at least one journal entry, so a frame must have reached the simulator before this is
    // called.
    JournalEntry last_frame() const { return sim.journal().constLast(); }

    // The order of these members matters. The service is built last, from a pointer to the sink,
    // and destroyed first, so both the log sink and the simulated line outlive it.
    BusSimulator sim;
    LogCollector sink;
    RequestService service;
};

// The first frame text made by `make(n)` whose CRC byte at `index` is `value`.
QString text_with_crc_byte(const std::function<QString(int)>& make, int index, char value,
                           std::function<bool(const QByteArray&)> also = {}) {
    // A plain search: one byte of the CRC hits a given value about once in 256 texts, both bytes
    // together about once in 65536. The bound keeps a hopeless search finite.
    for (int n = 0; n < 1000000; ++n) {
        const QString text = make(n);
        // The CRC is taken over the Latin-1 bytes without the closing carriage return. Index 0 is
        // the low byte and index 1 the high byte, in the order they go out on the line.
        const QByteArray crc = Kvx208::modbus_crc16(text.toLatin1());
        // An empty `also` means no further condition; calling it without this check would throw.
        if (crc[index] == value && (!also || also(crc)))
            return text;
    }
    // An empty text means that nothing matched, and callers have to check for it before they use
    // the result.
    return QString();
}

// Reads raw bytes from the line until `done` holds or five seconds pass.
QByteArray read_raw(QSerialPort& port, const std::function<bool(const QByteArray&)>& done) {
    QByteArray bytes;
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before each wait, so nothing more is read once it holds. The short
    // wait of 50 ms lets the deadline be looked at regularly even on a silent line.
    while (!done(bytes) && timer.elapsed() < 5000) {
        if (port.waitForReadyRead(50))
            bytes += port.readAll();
    }
    // On a time-out the bytes so far are returned without any sign of failure, so the caller has
    // to compare them itself.
    return bytes;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration. A slot whose name ends in
// _data is not a test of its own: it fills the table for the slot of the same name, which then
// runs once per row.
class TestSim : public QObject {
    Q_OBJECT

private slots:
    void identification_data();
    void identification();
    void reply_lines_data();
    void reply_lines();
    void reply_lines_with_echo();
    void check_mode_frames_reach_the_node();
    void frame_splitter_data();
    void frame_splitter();
    void check_reply_with_line_feed_in_crc_data();
    void check_reply_with_line_feed_in_crc();
    void parameters_data();
    void parameters();
    void global_settings_reach_the_node();
    void velocity_run_and_stop();
    void moves_reach_their_targets_data();
    void moves_reach_their_targets();
    void limits_and_motor5();
    void offline_program();
    void memory_survives_a_restart();
    void baud_rate_change_data();
    void baud_rate_change();
    void faults_data();
    void faults();
    void stray_and_noise_bytes_reach_the_line();
    void babbling_node_fills_the_line();
    void babbling_node_costs_a_bounded_exchange();
    void late_node_holds_only_its_own_reply();
    void node_answers_twice();
    void offline_buffer_capacity_data();
    void offline_buffer_capacity();
    void slow_paced_line_data();
    void slow_paced_line();
    void device_operations_data();
    void device_operations();
    void serves_a_serial_device();
    void program_prints_path_and_answers_scan();
};

void TestSim::identification_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("form2");
    QTest::addColumn<bool>("found");
    QTest::addColumn<QString>("product");
    QTest::addColumn<bool>("checked");
    QTest::addColumn<QList<int>>("crc_kinds"); // of the frames the bus received

    // The journal's CRC kinds are kept as int, so that they fit a QList<int> column without a
    // metatype of their own.
    const int none = int(JournalEntry::Crc::none);
    const int right = int(JournalEntry::Crc::right);
    QTest::newRow("plain node") << "1:product=KVX208-B4"
                                << "1" << false << true << "KVX208-B4" << false << QList<int>{none};
    QTest::newRow("plain node, second form")
        << "1:product=KVX208-A1"
        << "1" << true << true << "KVX208-A1" << false << QList<int>{none};
    // The first frame goes out without a CRC, the node in check mode ignores it, and the second
    // attempt carries one. That makes two journal entries, none and right. The address ':' is
    // character 58, and 58 - 48 = 10.
    QTest::newRow("check mode, second attempt")
        << "10:check"
        << ":" << false << true << "KVX208-B4" << true << QList<int>{none, right};
    QTest::newRow("node 15 in check mode")
        << "15:check,product=KVX208-C2"
        << "?" << false << true << "KVX208-C2" << true << QList<int>{none, right};
    // With nobody to answer, both attempts still go out and are still journaled, so the list of
    // CRC kinds matches that of a check-mode node; only the result differs.
    QTest::newRow("no node at the address")
        << "1"
        << "3" << false << false << "" << false << QList<int>{none, right};
    QTest::newRow("address 0") << "1"
                               << "0" << false << false << "" << false << QList<int>{none, right};
    // The node listens at 19200 baud while the tool is connected at 9600. Both frames show up in
    // the journal but neither is answered.
    QTest::newRow("node listening at another rate")
        << "1:baud=19200"
        << "1" << false << false << "" << false << QList<int>{none, right};
    // Together with the status in front, this text splits into eight fields, while the default one
    // has nine: status, product, version, hardware, serial number, "Build", date, time and zone.
    // One field short means the node does not count as found, although it did answer.
    QTest::newRow("eight fields only")
        << "1:ident=KVX208-B4 V1 HW1 SN1 Build 2024 noon"
        << "1" << false << false << "" << false << QList<int>{none, right};
}

void TestSim::identification() {
    QFETCH(QString, spec);
    QFETCH(QString, address);
    QFETCH(bool, form2);
    QFETCH(bool, found);
    QFETCH(QString, product);
    QFETCH(bool, checked);
    QFETCH(QList<int>, crc_kinds);

    BusSimulator::Options options;
    options.form2 = form2;
    SimLine line({spec}, options);
    const std::optional<KVX208_version> v = line.service.get_version(address);
    QCOMPARE(v.has_value(), found);
    if (found) {
        QCOMPARE(v->product_name, product);
        QCOMPARE(v->checked, checked);
        // The serial number ends in the node number, padded to two digits: address '1' gives
        // SN208001, and ':' gives 58 - 48 = 10 and so SN208010.
        QCOMPARE(v->version,
                 product + QStringLiteral(" V2.1.3 HW1.2 SN2080") +
                     QStringLiteral("%1").arg(address.at(0).unicode() - 48, 2, 10, QChar(u'0')));
        QCOMPARE(v->timestamp, QStringLiteral(" Build 2024-05-10 10:32:17 +0800"));
    }
    QList<int> kinds;
    // Both attempts must carry the same text, for example "/:&". The CRC is not part of the
    // journaled text, only its kind is noted, and the order of the kinds shows which attempt came
    // first.
    for (const JournalEntry& e : line.sim.journal()) {
        QCOMPARE(e.text, QStringLiteral("/%1&").arg(address).toLatin1());
        kinds << int(e.crc);
    }
    QCOMPARE(kinds, crc_kinds);
}

void TestSim::reply_lines_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<bool>("form2");
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("reply");

    // The check form ends differently from the plain one: after the text come two CRC bytes and a
    // line feed, with no 0x03 and no carriage return. The CRC covers the leading 0xFA as well.
    QByteArray check_frame("/:?aS");
    check_frame += Kvx208::modbus_crc16(check_frame);
    QByteArray check_reply("\xFA/0` 0");
    check_reply += Kvx208::modbus_crc16(check_reply) + '\n';

    QTest::newRow("plain form") << "1" << false << QByteArray("/1?aS")
                                << QByteArray("\xFF/0` 0\x03\r\n");
    // The length is given because the reply contains a zero byte, at which the plain constructor
    // would stop. The ten bytes are FF / 0 ` space 0 03 0D 00 FF.
    QTest::newRow("second form") << "1" << true << QByteArray("/1?aS")
                                 << QByteArray("\xFF/0` 0\x03\r\x00\xFF", 10);
    QTest::newRow("check mode") << "10:check" << false << check_frame << check_reply;
    QTest::newRow("command without a payload")
        << "1" << false << QByteArray("/1aM1V500R") << QByteArray("\xFF/0`\x03\r\n");
    // At a speed of one step per second a move of a million steps is certainly still running when
    // the reply is formed, so the status is '@' (0x40) for busy and not '`' (0x60) for ready.
    QTest::newRow("busy after a move starts")
        << "1:speed=1" << false << QByteArray("/1aM1C1000000R") << QByteArray("\xFF/0@\x03\r\n");
    // The low bits of the status carry the error number: 'b' is 0x62, error 2 for an unknown
    // command, and 'c' in the next row is 0x63, error 3 for a bad operand.
    QTest::newRow("unknown command")
        << "1" << false << QByteArray("/1Q5R") << QByteArray("\xFF/0b\x03\r\n");
    QTest::newRow("bad operand") << "1" << false << QByteArray("/1aM7R")
                                 << QByteArray("\xFF/0c\x03\r\n");
}

void TestSim::reply_lines() {
    QFETCH(QString, spec);
    QFETCH(bool, form2);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, reply);

    BusSimulator::Options options;
    options.form2 = form2;
    BusSimulator sim(options);
    sim.add_node(NodeSetup::parse(spec));
    sim.start();
    QSerialPort port(sim.device_path());
    port.setBaudRate(9600);
    QVERIFY(port.open(QIODevice::ReadWrite));
    // The carriage return ends the frame and is not covered by the CRC that the check-mode row
    // already holds.
    port.write(frame + '\r');
    QVERIFY(port.waitForBytesWritten(1000));
    // Reading stops once as many bytes are in as the expected reply has. A reply that is too short
    // waits out the time limit and then fails the comparison.
    const QByteArray got =
        read_raw(port, [&](const QByteArray& b) { return b.size() >= reply.size(); });
    QCOMPARE(got, reply);
}

// Some firmware puts the query's name before the value; --echo plays it.
void TestSim::reply_lines_with_echo() {
    BusSimulator::Options options;
    options.echo = true;
    SimLine line({"1"}, options);
    // With the echo the query name takes the place of the status as field 0, so the value 0 stays
    // in field 1.
    QCOMPARE(line.ask("/1?aS"), QStringLiteral("?aS 0"));
    QCOMPARE(line.last_frame().reply, QByteArray("\xFF/`?aS 0\x03\r\n"));
    // The tool reads field 1 either way.
    QCOMPARE(line.service.device().query_decimal("1", QStringLiteral("?aS")), 0);
}

void TestSim::check_mode_frames_reach_the_node() {
    SimLine line({"10:check"});
    // The identification comes first because it is how the tool learns that node 10 wants a CRC;
    // the requests after it then carry one without being told.
    QVERIFY(line.service.get_version(":"));
    QCOMPARE(line.ask("/:aM1V500R"), QStringLiteral("`"));
    QCOMPARE(line.last_frame().crc, JournalEntry::Crc::right);
    QCOMPARE(line.node(10).settings.axes[0].max_speed, 500);
    QCOMPARE(line.value("/:?aV"), QStringLiteral("500,1000,1000,1000"));
    // A frame without CRC is ignored by a check-mode node.
    QCOMPARE(line.service.device().transmit("/:aM1V600R", false), QStringLiteral("Error"));
    QCOMPARE(line.node(10).settings.axes[0].max_speed, 500);

    // CRC bytes that are themselves carriage returns, low and high.
    const auto frame = [](int n) { return QStringLiteral("/:aM1V%1R").arg(n); };
    // A carriage return also ends a frame, so a receiver that cut at the first one would lose part
    // of the CRC, take the frame for a plain or broken one, and the node would not answer.
    for (const int index : {0, 1}) {
        const QString text = text_with_crc_byte(frame, index, '\r');
        QVERIFY(!text.isEmpty());
        QCOMPARE(line.ask(text), QStringLiteral("`"));
        QCOMPARE(line.last_frame().crc, JournalEntry::Crc::right);
        // The text is rebuilt from the speed the node holds now. If the node had ignored this
        // frame, the speed of an earlier one would give another text.
        QCOMPARE(QStringLiteral("/:aM1V%1R").arg(line.node(10).settings.axes[0].max_speed), text);
    }
}

void TestSim::frame_splitter_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("stray");

    const auto with_crc = [](const QString& text) {
        const QByteArray t = text.toLatin1();
        return t + Kvx208::modbus_crc16(t) + '\r';
    };
    const auto frame = [](int n) { return QStringLiteral("/:aM1V%1R").arg(n); };
    // Splits the cases with a carriage return as high byte by what stands before it. A printable
    // low byte could be read as one more character of a plain frame that ends at that return.
    const auto printable = [](char c) { return c >= 0x20 && c < 0x7F; };
    const QString low_cr = text_with_crc_byte(frame, 0, '\r');
    const QString high_cr_printable_low = text_with_crc_byte(
        frame, 1, '\r', [&](const QByteArray& crc) { return printable(crc[0]); });
    const QString high_cr_binary_low = text_with_crc_byte(
        frame, 1, '\r', [&](const QByteArray& crc) { return !printable(crc[0]); });
    // Two operands give the search a million different texts: n = 12345 becomes "/1aM1V345B12R".
    // Both CRC bytes have to match, so even this many texts promise no hit, and the row below is
    // added only if there was one.
    const QString both_cr = text_with_crc_byte(
        [](int n) { return QStringLiteral("/1aM1V%1B%2R").arg(n % 1000).arg(n / 1000); }, 0, '\r',
        [](const QByteArray& crc) { return crc[1] == '\r'; });

    const int plain = int(FrameSplitter::Kind::plain);
    const int checked = int(FrameSplitter::Kind::checked);
    QTest::newRow("plain") << QByteArray("/1?aA\r") << QByteArray("/1?aA") << plain << QByteArray();
    QTest::newRow("with CRC") << with_crc("/1&") << QByteArray("/1&") << checked << QByteArray();
    QTest::newRow("CRC low byte is CR")
        << with_crc(low_cr) << low_cr.toLatin1() << checked << QByteArray();
    QTest::newRow("CRC high byte is CR, low printable")
        << with_crc(high_cr_printable_low) << high_cr_printable_low.toLatin1() << checked
        << QByteArray();
    QTest::newRow("CRC high byte is CR, low binary")
        << with_crc(high_cr_binary_low) << high_cr_binary_low.toLatin1() << checked << QByteArray();
    if (!both_cr.isEmpty())
        QTest::newRow("both CRC bytes are CR")
            << with_crc(both_cr) << both_cr.toLatin1() << checked << QByteArray();
    // The explicit length keeps the zero byte in front of the slash. Bytes before a frame are
    // handed out apart from it and must not end up in its text.
    QTest::newRow("bytes before the frame") << QByteArray("\xFF\x00/1?4\r", 7) << QByteArray("/1?4")
                                            << plain << QByteArray("\xFF\x00", 2);
}

void TestSim::frame_splitter() {
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(QByteArray, stray);

    // All at once, and one byte at a time as a slow line delivers them.
    for (const bool bytewise : {false, true}) {
        // Each pass gets its own splitter, so that nothing left from the first delivery can help
        // the second.
        FrameSplitter splitter;
        QList<FrameSplitter::Frame> frames;
        // One instant serves for all bytes of a pass, so the splitter sees no gap between them and
        // cannot close a frame early because of time.
        const auto now = FrameSplitter::Clock::now();
        if (bytewise) {
            // After each byte the splitter is asked for a frame while the line still counts as
            // busy. Cutting too early, such as at a carriage return inside the CRC, would give a
            // wrong text or a second frame and fail below.
            for (const char b : bytes) {
                splitter.feed(QByteArray(1, b), now);
                while (const auto f = splitter.take(false))
                    frames << *f;
            }
        } else {
            splitter.feed(bytes, now);
        }
        // Whatever waited for more bytes closes once the line is quiet.
        while (const auto f = splitter.take(frames.isEmpty() ? false : true))
            frames << *f;
        while (const auto f = splitter.take(true))
            frames << *f;
        // Exactly one frame may come out. Stray bytes are fetched separately, and nothing may be
        // left waiting, since leftovers would run into the next frame on a real line.
        QCOMPARE(frames.size(), 1);
        QCOMPARE(frames[0].text, text);
        QCOMPARE(int(frames[0].kind), kind);
        QCOMPARE(splitter.take_stray(), stray);
        QVERIFY(!splitter.pending());
    }
}

void TestSim::check_reply_with_line_feed_in_crc_data() {
    QTest::addColumn<int>("index"); // of the check byte that is 0x0A
    QTest::addColumn<char>("value");
    // The line feed ends a reply in check mode, so a reader that stops at the first one would cut
    // these replies one or two bytes short.
    QTest::newRow("line feed as low check byte") << 0 << '\n';
    QTest::newRow("line feed as high check byte") << 1 << '\n';
    QTest::newRow("carriage return as low check byte") << 0 << '\r';
}

void TestSim::check_reply_with_line_feed_in_crc() {
    QFETCH(int, index);
    QFETCH(char, value);
    // A maximum speed for axis 1 whose "?aV" reply from node 10 has that check byte.
    QByteArray payload;
    QByteArray reply;
    int speed = 0;
    // Tries speeds until the encoded reply has the wanted byte. The last three bytes of a reply
    // are CRC low, CRC high and line feed, so size - 3 + index points at the low byte for index 0
    // and at the high byte for index 1.
    for (; speed < 100000; ++speed) {
        payload = QStringLiteral("` %1,1000,1000,1000").arg(speed).toLatin1();
        reply = ReplyEncoder::checked(10, '0', payload);
        if (reply[reply.size() - 3 + index] == value)
            break;
    }
    QVERIFY(speed < 100000);
    // Checks the encoder against the tool's own CRC routine: chopped(3) leaves the covered bytes,
    // and chopped(1).right(2) is the CRC without the line feed.
    QCOMPARE(Kvx208::modbus_crc16(reply.chopped(3)), reply.chopped(1).right(2));

    SimLine line({"10:check"});
    QVERIFY(line.service.get_version(":"));
    // Puts the speed just found into the node, so that its real answer to the query is the very
    // reply computed above.
    line.ask(QStringLiteral("/:aM1V%1R").arg(speed));
    // The node sends the line as computed, and the tool reads it whole.
    QCOMPARE(line.ask("/:?aV"), QString::fromLatin1(payload));
    QCOMPARE(line.last_frame().reply, reply);
    // A parameter read over every reply of the node gets the same value.
    QCOMPARE(line.service.device().read_all_param(":").value(0).max_speed, speed);
}

void TestSim::parameters_data() {
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("value"); // field 1 of the last reply

    // One frame sets many values of axis 2, which aM2 selects: currents, microstep, start, stop
    // and maximum speed, acceleration and position. The values differ from the defaults, so a
    // setting that went to another axis or another field would be noticed.
    const QString write = "/1aM2m61h31j32v101c201L11V901z5R";
    // Queries such as ?6 and ?5 answer for the selected axis alone, so the axis is chosen again
    // before them. Queries such as ?1 and ?aV list the axes side by side and need no selection.
    QTest::newRow("working current") << QStringList{write, "/1aM2R", "/1?6"} << "61";
    QTest::newRow("idle current") << QStringList{write, "/1aM2R", "/1?5"} << "31";
    QTest::newRow("microstep") << QStringList{write, "/1aM2R", "/1?a8"} << "32";
    QTest::newRow("decay") << QStringList{write, "/1aM2R", "/1?7"} << "2";
    QTest::newRow("start speeds") << QStringList{write, "/1?1"} << "100,101,100,100";
    QTest::newRow("stop speeds") << QStringList{write, "/1?3"} << "100,201,100,100";
    QTest::newRow("maximum speeds") << QStringList{write, "/1?aV"} << "1000,901,1000,1000";
    QTest::newRow("accelerations") << QStringList{write, "/1?9"} << "10,11,10,10";
    QTest::newRow("positions") << QStringList{write, "/1?aA"} << "0,5,0,0";
    // The first ?6 asks for axis 1 and its answer is thrown away; only the last reply is compared.
    // Axis 2 has to report 61 after the selection has moved away and back.
    QTest::newRow("selection stays for later queries")
        << QStringList{write, "/1aM1R", "/1?6", "/1aM2R", "/1?6"} << "61";
    QTest::newRow("encoder ratio") << QStringList{"/1aM1aE5aC12au3R", "/1aM1R", "/1?aE"} << "5";
    QTest::newRow("encoder error") << QStringList{"/1aM2aE5aC12au3R", "/1aM2R", "/1?aC"} << "12";
    QTest::newRow("encoder position") << QStringList{"/1aM2z-40R", "/1aM2R", "/1?8"} << "-40";
    // The final R makes a frame take effect. Without it m61 is not carried out, and the current
    // stays at the default of 50.
    QTest::newRow("without R nothing changes") << QStringList{"/1aM2m61", "/1aM2R", "/1?6"} << "50";
    // The unknown Q comes after a valid m61, and still the current stays at 50: a frame is carried
    // out as a whole or not at all.
    QTest::newRow("a bad frame changes nothing")
        << QStringList{"/1aM2m61Q3R", "/1aM2R", "/1?6"} << "50";
    // The node of this test has motor 5 but starts with it switched off, so N1 has to come before
    // the list can show a fifth value.
    QTest::newRow("motor 5 adds a fifth value")
        << QStringList{"/1N1R", "/1aM5v77R", "/1?1"} << "100,100,100,100,77";
}

void TestSim::parameters() {
    QFETCH(QStringList, frames);
    QFETCH(QString, value);
    // "motor5=off" describes a node that has the fifth motor but starts without using it, which is
    // not the same as leaving the option out.
    SimLine line({"1:motor5=off"});
    QString last;
    for (const QString& frame : frames)
        last = line.ask(frame);
    QCOMPARE(reply_text::field(last, 1).value_or("<none>"), value);
    QCOMPARE(QString::fromLatin1(line.last_frame().text), frames.last());
}

void TestSim::global_settings_reach_the_node() {
    SimLine line({"1"});
    line.ask("/1J771K2n3I03R");
    NodeSettings s = line.node(1).settings;
    QCOMPARE(s.solenoid_word, 771);
    QCOMPARE(s.solenoid_dir, 2);
    QCOMPARE(s.led_limit_word, 3);
    QCOMPARE(s.limit_mode_text, QStringLiteral("03"));
    // This frame names only two of the settings. The solenoid word has to keep its 771, so a frame
    // changes what it mentions and nothing else.
    line.ask("/1n1I10R");
    s = line.node(1).settings;
    QCOMPARE(s.led_limit_word, 1);
    // The limit mode is compared as text, because "03" and "10" are two separate digits and a
    // number would lose the leading zero.
    QCOMPARE(s.limit_mode_text, QStringLiteral("10"));
    QCOMPARE(s.solenoid_word, 771);
}

void TestSim::velocity_run_and_stop() {
    SimLine line({"1"});
    // A relative profile move of no distance in control mode 0 runs until stopped.
    line.ask("/1aM3dL10dV400dM0dC0R");
    // The status value holds one bit per axis with axis 1 as bit 0, so axis 3 alone gives 1 << 2 =
    // 4. Further down axes 1 and 2 together give 1 + 2 = 3.
    QCOMPARE(line.value("/1?aS"), QStringLiteral("4"));
    QTRY_VERIFY(line.node(1).position(3) > 20);
    // A new speed during the run takes effect without a stop. Here motion[2] is axis 3 counted
    // from zero, while position(3) counts from one.
    line.ask("/1aM3dV800R");
    QCOMPARE(line.node(1).motion[2].speed, 800.0);
    line.ask("/1T3R");
    QCOMPARE(line.value("/1?aS"), QStringLiteral("0"));
    // The position is read twice with an exchange between the two reads; the same value means that
    // the axis really stands still and does not merely report so.
    const QString stopped = line.value("/1?aA");
    QCOMPARE(line.value("/1?aA"), stopped);
    QVERIFY(line.node(1).position(3) > 20);

    // dE runs backwards where dC runs forwards, so the position of axis 1 has to become negative.
    // The T without a number further down stops both axes at once.
    line.ask("/1aM1dL10dV400dM0dE0R");
    line.ask("/1aM2dL10dV400dM0dC0R");
    QCOMPARE(line.value("/1?aS"), QStringLiteral("3"));
    QTRY_VERIFY(line.node(1).position(1) < -20);
    line.ask("/1TR");
    QCOMPARE(line.value("/1?aS"), QStringLiteral("0"));
}

void TestSim::moves_reach_their_targets_data() {
    QTest::addColumn<QStringList>("frames");
    QTest::addColumn<QString>("positions");

    QTest::newRow("absolute") << QStringList{"/1aM2B300R"} << "0,300,0,0,0";
    QTest::newRow("relative forward and back")
        << QStringList{"/1aM1C250R", "/1aM1E100R"} << "150,0,0,0,0";
    QTest::newRow("all axes absolute")
        << QStringList{"/1B100,100,100,100,100R"} << "100,100,100,100,100";
    // Four operands leave the fifth axis where it is, which is why the last position stays 0.
    QTest::newRow("all axes relative backwards")
        << QStringList{"/1E40,40,40,40R"} << "-40,-40,-40,-40,0";
    QTest::newRow("profile absolute") << QStringList{"/1aM4dL5dV3000dM1dB-500R"} << "0,0,0,-500,0";
    QTest::newRow("profile relative")
        << QStringList{"/1aM1dL5dV3000dM1dC70R", "/1aM1dL5dV3000dM1dE20R"} << "50,0,0,0,0";
    QTest::newRow("return to zero") << QStringList{"/1aM1z400R", "/1aM1Z1000R"} << "0,0,0,0,0";
    // z400 only declares the present position to be 400. Z100 then goes back towards zero by at
    // most 100 steps, so the axis ends at 300.
    QTest::newRow("return to zero, at most 100 steps")
        << QStringList{"/1aM1z400R", "/1aM1Z100R"} << "300,0,0,0,0";
    // An operand of 0 does not mean zero steps here: the axes stand at 5, 6, 7 and 8 and still
    // have to get back to 0.
    QTest::newRow("all axes to zero") << QStringList{"/1z5,6,7,8R", "/1Z0,0,0,0R"} << "0,0,0,0,0";
    QTest::newRow("released axis does not move")
        << QStringList{"/1aM1O0R", "/1aM1B100R"} << "0,0,0,0,0";
}

void TestSim::moves_reach_their_targets() {
    QFETCH(QStringList, frames);
    QFETCH(QString, positions);
    SimLine line({"1:motor5,speed=4000"});
    for (const QString& frame : frames) {
        line.ask(frame);
        // Waits until no axis is moving before the next frame goes out. In the relative rows the
        // second distance counts from the end of the first move: 250 - 100 = 150.
        QTRY_COMPARE(line.value("/1?aS"), QStringLiteral("0"));
    }
    QCOMPARE(line.value("/1?aA"), positions);
}

void TestSim::limits_and_motor5() {
    SimLine line({"1:motor5,travel=-50:50,speed=5000", "2"});
    QCOMPARE(line.value("/1?4"), QStringLiteral("0"));
    line.sim.set_limit_inputs(1, 1u << 19);
    QCOMPARE(line.value("/1?4"), QString::number(1u << 19));
    // Cleared again, because the values of ?4 below must contain only the bits that the moves
    // themselves cause.
    line.sim.set_limit_inputs(1, 0);

    // Axis 1 runs into its upper travel limit and stops there.
    line.ask("/1aM1B100R");
    QTRY_COMPARE(line.value("/1?aS"), QStringLiteral("0"));
    QCOMPARE(line.value("/1?aA"), QStringLiteral("50,0,0,0,0"));
    // The upper limit of axis 1 shows as bit 16, 65536, for as long as the axis stands there. The
    // flag read by ?aL stays 0, since it belongs to motor 5 alone.
    QCOMPARE(line.value("/1?4"), QString::number(1u << 16));
    QCOMPARE(line.value("/1?aL"), QStringLiteral("0"));

    // Motor 5 at its lower limit: limit input bit 24 and the latched flag.
    line.ask("/1aM5E100R");
    QTRY_COMPARE(line.value("/1?aS"), QStringLiteral("0"));
    QCOMPARE(line.value("/1?4"), QString::number((1u << 16) | (1u << 24)));
    QCOMPARE(line.value("/1?aL"), QStringLiteral("256"));
    // Moves motor 5 off its limit, from -50 to -30. The flag stays at 256 all the same, because it
    // is latched and only aN1 clears it.
    line.ask("/1aM5C20R");
    QTRY_COMPARE(line.value("/1?aS"), QStringLiteral("0"));
    QCOMPARE(line.value("/1?aL"), QStringLiteral("256"));
    line.ask("/1aN1R");
    QCOMPARE(line.value("/1?aL"), QStringLiteral("0"));

    // Switching motor 5 off shortens every list; a node without it never has it.
    QCOMPARE(line.value("/1?aN"), QStringLiteral("1"));
    line.ask("/1N0R");
    QCOMPARE(line.value("/1?aN"), QStringLiteral("0"));
    QCOMPARE(line.value("/1?aA"), QStringLiteral("50,0,0,0"));
    QCOMPARE(line.value("/1?aV"), QStringLiteral("5000,5000,5000,5000"));
    line.ask("/1N1R");
    QCOMPARE(line.value("/1?aN"), QStringLiteral("1"));
    // Motor 5 was only hidden while switched off; it comes back at the -30 it had reached before.
    QCOMPARE(line.value("/1?aA"), QStringLiteral("50,0,0,0,-30"));
    line.ask("/2N1R");
    QCOMPARE(line.value("/2?aN"), QStringLiteral("0"));
    QCOMPARE(line.value("/2?aA"), QStringLiteral("0,0,0,0"));

    // The flag can be set from the test even for a node without motor 5, and the query reports it
    // as 256 in the same way.
    line.sim.set_limit5_flag(2, true);
    QCOMPARE(line.value("/2?aL"), QStringLiteral("256"));
}

void TestSim::offline_program() {
    SimLine line({"1"});
    // Three steps are reserved with i3 before any is written, because a step number beyond the
    // count is refused. A step is one 32-bit word with the letter in the low byte, the option in
    // the next byte and the value in the upper half: 321 is 0x141, so "A", option 1, value 0.
    line.ask("/1t0R");
    line.ask("/1i3R");
    line.ask("/1F0H321R");
    line.ask("/1F1H4294967105R"); // "A", option 255, value 65535
    line.ask("/1F2H4098R");
    QCOMPARE(line.value("/1?b2"), QStringLiteral("3"));
    // F with a number alone selects a step, and ?b1 then returns its word in hexadecimal without a
    // prefix: 141 for 321, and FFFFFF41 for the largest option and value.
    line.ask("/1F0R");
    QCOMPARE(line.value("/1?b1"), QStringLiteral("141"));
    line.ask("/1F1R");
    QCOMPARE(line.value("/1?b1"), QStringLiteral("FFFFFF41"));
    NodeSnapshot s = line.node(1);
    QCOMPARE(s.offline_buffer, (QList<quint32>{321, 0xFFFFFF41, 4098}));
    // Writing steps fills only the working buffer; the lasting memory holds no program until S0
    // stores it.
    QVERIFY(!s.memory.program);

    // A step beyond the count is refused.
    line.ask("/1F5H77R");
    QCOMPARE(line.node(1).offline_buffer.size(), 3);

    // Starts the program at step 2. It is the last of the three steps, so it is also the last one
    // to run.
    line.ask("/1F2r0R");
    s = line.node(1);
    QCOMPARE(s.run_count, 1);
    QCOMPARE(s.last_run_step, 2);

    line.ask("/1S0R");
    line.ask("/1t1R");
    s = line.node(1);
    QCOMPARE(s.memory.program, s.offline_buffer);
    QVERIFY(s.memory.auto_run);
    // Cutting the buffer down to one step leaves the stored program at three, since nothing has
    // stored the shorter one.
    line.ask("/1i1R");
    QCOMPARE(line.value("/1?b2"), QStringLiteral("1"));
    QCOMPARE(line.node(1).memory.program->size(), 3);
}

void TestSim::memory_survives_a_restart() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    BusSimulator::Options options;
    options.state_file = dir.filePath("state.json");
    {
        // This line lives in a block of its own, so the first simulator is gone before the second
        // starts, and the state file is the only thing that connects the two.
        SimLine line({"1", "2"}, options);
        line.ask("/1aM1V777R");
        // Stores the settings as they are now. The 888 that follows reaches only the working
        // settings, so 777 has to come back after the restart.
        line.ask("/1!");
        line.ask("/1aM1V888R"); // not stored
        line.ask("/1i1R");
        line.ask("/1F0H321R");
        line.ask("/1S0R");
        line.ask("/1t1R");
        // Sets the rate of node 2 and stores it in one frame. After the restart node 2 listens at
        // 19200 while the tool comes back at 9600, so its identification fails at the end.
        line.ask("/2b19200!R");
    }
    SimLine again({"1", "2"}, options);
    const NodeSnapshot one = again.node(1);
    QCOMPARE(one.settings.axes[0].max_speed, 777);
    // The stored program is back in the working buffer after the start, without any command from
    // the tool.
    QCOMPARE(one.offline_buffer, QList<quint32>{321});
    QVERIFY(one.memory.auto_run);
    QCOMPARE(again.node(2).settings.baud, 19200);
    QCOMPARE(again.value("/1?aV"), QStringLiteral("777,1000,1000,1000"));
    QVERIFY(!again.service.get_version("2"));
}

void TestSim::baud_rate_change_data() {
    QTest::addColumn<int>("rate");
    QTest::newRow("standard rate") << 19200;
    QTest::newRow("custom rate") << 256000;
    QTest::newRow("slow rate") << 1200;
}

void TestSim::baud_rate_change() {
    QFETCH(int, rate);
    SimLine line({"1", "2"});
    QVERIFY(line.service.get_version("1"));
    // The reply still comes at the old rate; then the node listens at the new one.
    QCOMPARE(line.ask(QStringLiteral("/1b%1!R").arg(rate)), QStringLiteral("`"));
    QCOMPARE(line.node(1).settings.baud, rate);
    // The '!' in the frame stores the new rate as well, so the working and the stored settings
    // agree.
    QCOMPARE(line.node(1).memory.settings->baud, rate);
    QVERIFY(!line.service.get_version("1"));
    QVERIFY(line.service.get_version("2"));

    // Now the tool follows to the new rate, and the roles are swapped: node 1 is heard, and node
    // 2, still at 9600, is not.
    line.connect(rate);
    QVERIFY(line.service.get_version("1"));
    QCOMPARE(line.last_frame().line_baud, rate);
    QVERIFY(!line.service.get_version("2"));
}

void TestSim::faults_data() {
    QTest::addColumn<FaultOptions>("faults");
    QTest::addColumn<QStringList>("replies"); // the tool's reply texts, or the kind of failure
    QTest::addColumn<QString>("note");        // what the journal says of the last frame

    // The reply text is "` 0": ready, no error, and no axis moving. A read that brings no usable
    // reply gives the text "Error" instead of an exception.
    const QStringList right{"` 0", "` 0"};
    const QStringList lost{"Error", "Error"};
    FaultOptions f;
    QTest::newRow("none") << f << right << "";
    // Back to the defaults before each row, so that a row plays just the one fault it names.
    f = {};
    f.drop = 1;
    QTest::newRow("drop") << f << lost << "dropped";
    f = {};
    // One exchange only: the late reply lands in whichever read comes next.
    f.late_ms = 1000;
    QTest::newRow("late") << f << QStringList{"Error"} << "late";
    f = {};
    f.truncate = true;
    QTest::newRow("truncate") << f << lost << "truncated";
    f = {};
    f.stray = true;
    QTest::newRow("stray bytes are skipped by the tool") << f << right << "stray";
    f = {};
    f.noise = true;
    QTest::newRow("noise after the reply") << f << right << "noise";
    f = {};
    f.bad_utf8_node = 1;
    QTest::newRow("bad UTF-8") << f << QStringList{"ProtocolError", "ProtocolError"} << "";
    f = {};
    // The line closes at the second frame, so the first exchange still succeeds and the second one
    // ends in a SerialError.
    f.vanish_at = 2;
    QTest::newRow("line vanishes") << f << QStringList{"` 0", "SerialError"} << "line closed";
    f = {};
    f.latency_ms = 30;
    QTest::newRow("latency within the time-out") << f << right << "";
}

void TestSim::faults() {
    QFETCH(FaultOptions, faults);
    QFETCH(QStringList, replies);
    QFETCH(QString, note);

    BusSimulator::Options options;
    options.faults = faults;
    SimLine line({"1"}, options);
    line.service.set_reply_timeout_ms(0); // late and slow replies against the real wait
    QStringList got;
    // The number of expected replies decides how many exchanges are made. Exceptions are turned
    // into words, so that one list can hold both replies and failures and the loop goes on after a
    // failure.
    for (qsizetype i = 0; i < replies.size(); ++i) {
        try {
            got << line.ask("/1?aS");
        } catch (const ProtocolError&) {
            got << QStringLiteral("ProtocolError");
        } catch (const SerialError&) {
            got << QStringLiteral("SerialError");
        }
    }
    QCOMPARE(got, replies);
    QCOMPARE(line.last_frame().note, note);
    QCOMPARE(line.last_frame().text, QByteArray("/1?aS"));
    // The simulator closes its side on its own thread, just after the failed read.
    QTRY_COMPARE(line.sim.line_open(), faults.vanish_at == 0);
}

void TestSim::stray_and_noise_bytes_reach_the_line() {
    BusSimulator::Options options;
    options.faults.stray = true;
    options.faults.noise = true;
    BusSimulator sim(options);
    sim.add_node(NodeSetup::parse("1"));
    sim.start();
    QSerialPort port(sim.device_path());
    port.setBaudRate(9600);
    QVERIFY(port.open(QIODevice::ReadWrite));
    const QByteArray reply("\xFF/0` 0\x03\r\n");
    port.write("/1?aS\r");
    // Stray bytes before the header, the reply, then garbage after its line feed.
    const QByteArray got = read_raw(port, [&](const QByteArray& b) {
        // Stops only when the reply is in and at least one byte has followed it; stopping at the
        // reply itself could miss the noise.
        const qsizetype at = b.indexOf(reply);
        return at >= 0 && b.size() > at + reply.size();
    });
    const qsizetype at = got.indexOf(reply);
    // A position above 0 proves that stray bytes came first. The single line feed belongs to the
    // reply, so neither the stray bytes nor the noise contain one.
    QVERIFY(at > 0);
    QVERIFY(got.size() > at + reply.size());
    QCOMPARE(got.count('\n'), 1);
}

void TestSim::babbling_node_fills_the_line() {
    BusSimulator::Options options;
    options.faults.babble_node = 2;
    // A rate of -1 paces the bytes by the baud rate. Without that the babble could arrive in one
    // burst and the timing below would prove nothing.
    options.line_rate = -1;
    BusSimulator sim(options);
    sim.add_node(NodeSetup::parse("1"));
    sim.add_node(NodeSetup::parse("2"));
    sim.start();
    QSerialPort port(sim.device_path());
    port.setBaudRate(9600);
    QVERIFY(port.open(QIODevice::ReadWrite));
    port.write("/2?aS\r");
    // It keeps sending, at about the line rate (960 bytes a second), without a line feed.
    QElapsedTimer timer;
    timer.start();
    // With ten bits to a byte, 9600 baud carries 960 bytes a second, so 400 bytes take about 417
    // ms. The check for 300 ms leaves room for bytes delivered in chunks.
    QByteArray babble = read_raw(port, [](const QByteArray& b) { return b.size() >= 400; });
    const qint64 took = timer.elapsed();
    QVERIFY(babble.size() >= 400);
    QVERIFY(!babble.contains('\n'));
    QVERIFY2(took >= 300, qPrintable(QString::number(took)));
    // A frame to another node silences it; that node answers.
    port.write("/1?aS\r");
    const QByteArray reply("\xFF/0` 0\x03\r\n");
    babble = read_raw(port, [&](const QByteArray& b) { return b.endsWith(reply); });
    QVERIFY(babble.endsWith(reply));
    // After the answer of node 1 the line must stay quiet for 300 ms, which shows that the babble
    // has ended and not just paused.
    QVERIFY(!port.waitForReadyRead(300));
}

void TestSim::babbling_node_costs_a_bounded_exchange() {
    BusSimulator::Options options;
    options.faults.babble_node = 2;
    options.line_rate = -1;
    SimLine line({"1", "2"}, options);
    line.service.set_reply_timeout_ms(0); // the read bound as the tool has it
    // A good exchange with node 1 comes first, so there is an earlier reply that could wrongly be
    // passed off as the answer of node 2.
    QCOMPARE(line.value("/1?aS"), QStringLiteral("0"));
    // The tool gives up on the endless line: no reply, not a borrowed one.
    QCOMPARE(line.ask("/2?aS"), QStringLiteral("Error"));
    QCOMPARE(line.last_frame().note, QStringLiteral("babbling"));
    QVERIFY(!line.service.get_version("2"));
    // The next frame to node 1 ends the babble; node 1 is heard again.
    QCOMPARE(line.value("/1?aS"), QStringLiteral("0"));
}

void TestSim::late_node_holds_only_its_own_reply() {
    BusSimulator::Options options;
    // Far past the quiet time the tool keeps after a missing reply, so that
    // node 1's reply is still held when node 2's frame goes out.
    options.faults.late_ms = 1500;
    options.faults.late_node = 1;
    SimLine line({"1", "2"}, options);
    QCOMPARE(line.ask("/1?aS"), QStringLiteral("Error"));
    QCOMPARE(line.last_frame().note, QStringLiteral("late"));
    // Node 2 answers at once while node 1's reply is still held.
    QCOMPARE(line.ask("/2?aS"), QStringLiteral("` 0"));
    QCOMPARE(line.last_frame().note, QString());
    // Proves that the late reply was really still waiting while node 2 answered. The test then
    // waits for it to go out, so that it cannot fall into the exchanges that follow.
    QVERIFY(line.sim.sends_pending());
    QTRY_VERIFY_WITH_TIMEOUT(!line.sim.sends_pending(), 10000);

    // A plain node that answers 250 ms late is not taken for a check-mode one.
    line.sim.set_faults([] {
        FaultOptions f;
        f.late_ms = 250;
        f.late_node = 1;
        return f;
    }());
    // The identification fails because the answers come too late, and the tool must not conclude
    // anything about the CRC from that: check_mode() stays without a value, and the next frame
    // goes out plain.
    QVERIFY(!line.service.get_version("1"));
    QVERIFY(!line.service.device().check_mode("1").has_value());
    line.sim.clear_journal();
    line.ask("/1?aS");
    QCOMPARE(line.last_frame().crc, JournalEntry::Crc::none);
}

void TestSim::node_answers_twice() {
    BusSimulator::Options options;
    options.faults.twice_node = 1;
    options.faults.twice_ms = 120;
    BusSimulator sim(options);
    sim.add_node(NodeSetup::parse("1"));
    sim.start();
    QSerialPort port(sim.device_path());
    port.setBaudRate(9600);
    QVERIFY(port.open(QIODevice::ReadWrite));
    const QByteArray reply("\xFF/0` 0\x03\r\n");
    // Timed from the write, which comes before both copies: load can only
    // make the time longer.
    QElapsedTimer timer;
    timer.start();
    port.write("/1?aS\r");
    // Two complete replies are expected back to back, so the read goes on until twice the length
    // is in.
    const QByteArray got =
        read_raw(port, [&](const QByteArray& b) { return b.size() >= 2 * reply.size(); });
    QCOMPARE(got, reply + reply);
    // 120 ms after the first; a coarse timer may fire 5 % early.
    QVERIFY2(timer.elapsed() >= 110, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(sim.journal().constLast().note, QStringLiteral("twice"));

    // The copy lands between exchanges: the tool sees it before its next
    // frame, and after that frame's reply it listens for one more; the copy
    // of that reply makes it ambiguous, so the count is no value at all,
    // never the stale one.
    SimLine line({"1"}, options);
    line.service.set_reply_timeout_ms(0);
    // The count of delayed sends is taken before the frame and must rise by one, so the copy is
    // known to be on the line before the next request starts.
    const int sent_before = line.sim.scheduled_sends_done();
    QCOMPARE(line.ask(QStringLiteral("/1i5R")), QStringLiteral("`"));
    QTRY_COMPARE(line.sim.scheduled_sends_done(), sent_before + 1);
    QCOMPARE(line.ask("/1?b2"), QStringLiteral("Error"));
    // The node did take the count of 5. Only the reading of it failed, so the "Error" above does
    // not come from the command i5.
    QCOMPARE(line.node(1).offline_buffer.size(), 5);
}

void TestSim::offline_buffer_capacity_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<int>("capacity");
    QTest::newRow("default") << "1" << 1000;
    QTest::newRow("small") << "1:steps=5" << 5;
}

void TestSim::offline_buffer_capacity() {
    QFETCH(QString, spec);
    QFETCH(int, capacity);
    SimLine line({spec});
    const QByteArray refused("\xFF/0c\x03\r\n");
    // A count that fits is taken; one more is refused like any bad operand.
    QCOMPARE(line.ask(QStringLiteral("/1i%1R").arg(capacity)), QStringLiteral("`"));
    QCOMPARE(line.last_frame().reply, QByteArray("\xFF/0`\x03\r\n"));
    QCOMPARE(line.node(1).offline_buffer.size(), capacity);
    QCOMPARE(line.refused_with(QStringLiteral("/1i%1R").arg(capacity + 1)), 3);
    QCOMPARE(line.last_frame().reply, refused);
    QCOMPARE(line.node(1).offline_buffer.size(), capacity);
    // So is a step beyond it.
    QCOMPARE(line.refused_with(QStringLiteral("/1F%1H5R").arg(capacity)), 3);
    QCOMPARE(line.last_frame().reply, refused);
    // Steps count from zero, so a capacity of 5 has 4 as its last step; F5 was refused above and
    // F4 is accepted. The 5 found at the end of the buffer is the operand of H.
    QCOMPARE(line.ask(QStringLiteral("/1F%1H5R").arg(capacity - 1)), QStringLiteral("`"));
    QCOMPARE(line.node(1).offline_buffer.constLast(), 5u);
}

void TestSim::slow_paced_line_data() {
    QTest::addColumn<int>("baud");
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("address");
    // At 110 baud about 11 bytes pass in a second. The identification of some 70 bytes then takes
    // more than six seconds, so a fixed short wait would give up in the middle of a good reply.
    QTest::newRow("110 baud, plain") << 110 << "1:baud=110"
                                     << "1";
    QTest::newRow("1200 baud, plain") << 1200 << "1:baud=1200"
                                      << "1";
    QTest::newRow("1200 baud, check mode") << 1200 << "10:baud=1200,check"
                                           << ":";
}

void TestSim::slow_paced_line() {
    QFETCH(int, baud);
    QFETCH(QString, spec);
    QFETCH(QString, address);
    BusSimulator::Options options;
    options.line_rate = -1; // every byte takes its time on the wire
    SimLine line({spec}, options, baud);
    line.service.set_reply_timeout_ms(0); // line times with the tool's own wait
    const std::optional<KVX208_version> v = line.service.get_version(address);
    QVERIFY(v.has_value());
    QCOMPARE(v->product_name, QStringLiteral("KVX208-B4"));
    QCOMPARE(line.last_frame().line_baud, baud);
    line.ask(QStringLiteral("/%1aM3V777R").arg(address));
    QCOMPARE(line.value(QStringLiteral("/%1?aV").arg(address)),
             QStringLiteral("1000,1000,777,1000"));
    // Reading every parameter takes some thirty exchanges, which would last far too long at 110
    // baud, so only the faster rows do it.
    if (baud >= 1200) {
        const QList<MotorParam> params = line.service.device().read_all_param(address);
        QCOMPARE(params.size(), 4);
        QCOMPARE(params[2].max_speed, 777);
    }
}

void TestSim::device_operations_data() {
    QTest::addColumn<QString>("spec");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("axes");
    QTest::addColumn<int>("read_exchanges");

    // The last column is the exact number of frames that one read of all parameters may cost. The
    // row with a fifth axis expects five more than the row with four.
    QTest::newRow("plain, four axes") << "1"
                                      << "1" << 4 << 31;
    QTest::newRow("check mode, motor 5") << "12:check,motor5"
                                         << "<" << 5 << 36;
}

void TestSim::device_operations() {
    QFETCH(QString, spec);
    QFETCH(QString, address);
    QFETCH(int, axes);
    QFETCH(int, read_exchanges);
    const int number = address.at(0).unicode() - 48;

    SimLine line({spec});
    Kvx208& device = line.service.device();
    // Has to come before the parameter calls, since it tells the device object whether this node
    // wants a CRC.
    QVERIFY(device.get_version(address));

    // Parameters written with the tool's operations come back the same.
    line.sim.clear_journal();
    QList<MotorParam> params = device.read_all_param(address);
    QCOMPARE(params.size(), axes);
    QCOMPARE(line.sim.journal().size(), read_exchanges);
    for (MotorParam& p : params) {
        p.work_current_ratio = 60 + p.motor_number;
        p.idle_current_ratio = 30;
        p.microstep = 32;
        p.start_speed = 100 * p.motor_number;
        p.stop_speed = 200;
        p.acceleration = 12;
        p.max_speed = 900 + p.motor_number;
        p.motor_position = -p.motor_number;
        // Only axes 1 and 2 get encoder settings; for the others these fields keep what was read.
        if (p.motor_number <= 2) {
            p.encoder_ratio = 8;
            p.encoder_allow_error = 20;
            p.retry_times = 3;
        }
    }
    device.write_all_motor_param(address, params);
    // Covers the first read as well as the writes, because the journal was cleared just before
    // both. Node 12 is the one in check mode, so its frames need a right CRC and those of node 1
    // none.
    for (const JournalEntry& e : line.sim.journal())
        QCOMPARE(e.crc, number == 12 ? JournalEntry::Crc::right : JournalEntry::Crc::none);
    QList<MotorParam> back = device.read_all_param(address);
    // Turns the written values into what a read should return. Writing a motor position also moves
    // the encoder position of axes 1 and 2: axis 2 gets -2 for both. The retry count cannot be
    // queried, so it is compared in the node itself.
    for (MotorParam& p : params) {
        p.retry_times = 0; // never read
        p.encoder_position = p.motor_number <= 2 ? p.motor_position : 0;
    }
    QCOMPARE(back, params);
    QCOMPARE(line.node(number).settings.axes[1].retry_times, 3);

    GlobalParam global;
    global.solenoid1_enable = 1;
    global.solenoid1_value = 3;
    global.solenoid2_enable = 1;
    global.solenoid_dir = 2;
    global.exti_enable = 1;
    global.led_enable = 1;
    global.exti_mode = 3;
    // The fields have to end up as the same word 771 and the same mode text "03" that
    // global_settings_reach_the_node() sends as a raw frame.
    device.write_global_param(address, global);
    QCOMPARE(line.node(number).settings.solenoid_word, 771);
    QCOMPARE(line.node(number).settings.limit_mode_text, QStringLiteral("03"));

    // Motion and status.
    device.start_stepping_absolute(address, 2, "40");
    // The second part of the status is the mask of moving axes, so 0 means that the move has ended
    // and the position may be read.
    QTRY_COMPARE(device.read_status(address).second, 0);
    QCOMPARE(device.read_motor_position(address, 2), 40);
    // A relative profile move of distance 0 in mode 0 runs until it is stopped, so bit 0 for axis
    // 1 is certain to be seen before stop_stepping_all() clears it.
    device.start_stepping_pp_relative(address, 1, 1, "10", "300", "0", 0);
    QCOMPARE(device.read_status(address).second, 1);
    device.stop_stepping_all(address);
    QCOMPARE(device.read_status(address).second, 0);
    QCOMPARE(device.is_motor5_enable(address), axes == 5);

    // An offline program written and read back.
    const QList<OfflineCmd> program{
        {0, "A", {}, 1, {}, 0}, {1, "B", {}, 255, {}, 65535}, {2, "t", {}, 0, {}, 1000}};
    // Auto run is switched off and the count is set before the steps are written, because the node
    // refuses a step that lies beyond its count.
    device.offline_auto_run(address, 0);
    device.write_offline_cmd_num(address, int(program.size()));
    for (const OfflineCmd& step : program)
        device.write_offline_cmd_to_buffer(address, step);
    QCOMPARE(device.get_offline_cmd_num(address), int(program.size()));
    for (const OfflineCmd& step : program)
        QCOMPARE(device.get_offline_cmd(address, step.number), step);
    device.write_offline_cmd_to_flash(address);
    device.run_current_command(address, 1);
    const NodeSnapshot s = line.node(number);
    QCOMPARE(s.memory.program->size(), program.size());
    QCOMPARE(s.last_run_step, 1);
    // The node keeps its frames without the slash and the address, so starting step 1 shows as
    // "F1r0R".
    QCOMPARE(s.frames.constLast(), QByteArray("F1r0R"));
}

void TestSim::serves_a_serial_device() {
    // A pseudo-terminal stands in for the cable: the simulator opens its slave
    // end as a device, the test plays the tool on the master end.
    int master = -1;
    // openpty() fills in both descriptors and the name of the slave end, which the simulator opens
    // like any serial device.
    int slave = -1;
    char name[256] = {};
    QCOMPARE(::openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
    BusSimulator::Options options;
    options.device_path = QString::fromLocal8Bit(name);
    options.device_baud = 19200;
    {
        BusSimulator sim(options);
        sim.add_node(NodeSetup::parse("1:baud=19200"));
        sim.add_node(NodeSetup::parse("2"));
        sim.start();
        QCOMPARE(sim.device_path(), options.device_path);
        // Two frames of six bytes each go out in one write, so the simulator also has to separate
        // them. Node 2 comes first and must stay silent, as it listens at 9600 on a line of 19200.
        QCOMPARE(::write(master, "/2?aS\r/1?aS\r", 12), 12);
        const QByteArray reply("\xFF/0` 0\x03\r\n");
        QByteArray got;
        QElapsedTimer timer;
        timer.start();
        // Polls for at most 50 ms at a time under a limit of five seconds. A read that returns
        // nothing or fails is simply tried again.
        while (got.size() < reply.size() && timer.elapsed() < 5000) {
            pollfd fd{master, POLLIN, 0};
            char buffer[256];
            if (::poll(&fd, 1, 50) > 0) {
                const ssize_t n = ::read(master, buffer, sizeof buffer);
                if (n > 0)
                    got.append(buffer, n);
            }
        }
        QTRY_COMPARE(sim.journal().size(), 2);
        // Exactly one reply came back. The journal still holds both frames in order, and the note
        // on the first says why node 2 did not answer.
        QCOMPARE(got, reply);
        QCOMPARE(sim.journal()[0].note, QStringLiteral("node listens at 9600 baud"));
        QCOMPARE(sim.journal()[1].line_baud, 19200);
    }
    ::close(master);
    ::close(slave);
}

void TestSim::program_prints_path_and_answers_scan() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("line");
    QProcess sim;
    sim.start(QStringLiteral(KVX_BIN_DIR "/kvx208-sim"),
              {"--node", "1", "--node", "10:check", "--link", link, "-v"});
    QVERIFY(sim.waitForStarted());
    // The first line of output is the path, and it is printed once the line is ready, so the scan
    // may start after it has been read.
    QTRY_VERIFY(sim.canReadLine());
    QCOMPARE(QString::fromLocal8Bit(sim.readLine()).trimmed(), link);
    QVERIFY(QFileInfo(link).isSymLink());
    // The link points at the slave end of a pseudo-terminal, so a caller can use a fixed name
    // although the system picks a new number each time.
    QVERIFY(QFileInfo(link).symLinkTarget().startsWith("/dev/pts/"));

    QProcess ctl;
    ctl.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
              {"--port", link, "--timeout", QString::number(test_timing::reply_ms), "scan"});
    QVERIFY(ctl.waitForFinished(30000));
    const QString listing = QString::fromUtf8(ctl.readAllStandardOutput());
    QVERIFY2(listing.contains("1\tKVX208-B4\t"), qPrintable(listing));
    QVERIFY2(listing.contains("10\tKVX208-B4\t"), qPrintable(listing));
    QVERIFY2(listing.contains("2 node(s) found"), qPrintable(listing));

    // -v journals every frame: 1 plain, 10 first plain then with CRC.
    QTRY_VERIFY(sim.bytesAvailable() > 0);
    QString journal;
    // Reading takes the bytes out of the process buffer, and the macro evaluates its expression
    // again and again, so each piece is appended to what came before. Address '?' is node 15, the
    // last of the scan, so its CRC attempt shows that the journal is complete.
    QTRY_VERIFY((journal += QString::fromUtf8(sim.readAllStandardOutput()),
                 journal.contains("node 15 crc right /?&")));
    QVERIFY(journal.contains("node 1 crc none /1& -> \\xff/0` KVX208-B4"));
    QVERIFY(journal.contains("node 10 crc none /:& -> no reply (no right CRC)"));

    // A polite end has to count as a normal exit with code 0 and has to remove the link.
    sim.terminate();
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // exists() follows the link and is also false for one whose target is gone, so isSymLink() is
    // asked as well to make sure that no dangling link stays behind.
    QVERIFY(!QFileInfo::exists(link) && !QFileInfo(link).isSymLink());

    QProcess bad;
    bad.start(QStringLiteral(KVX_BIN_DIR "/kvx208-sim"), {"--node", "16"});
    // Node numbers go up to 15, so 16 has to end the program at once with exit code 2 instead of
    // opening a line.
    QVERIFY(bad.waitForFinished(5000));
    QCOMPARE(bad.exitCode(), 2);
}

// Supplies main() with a QCoreApplication, so the test runs without a display. The moc output is
// included below because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestSim)
#include "test_sim.moc"
