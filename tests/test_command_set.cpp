// The node's command set over the real serial port against a scripted peer:
// exact frames, reading of replies, parameter read-out, command word packing.
#include "services/axis_param_write.h"
#include "services/errors.h"
#include "services/exchange_counters.h"
#include "services/log_sink.h"
#include "services/request_service.h"
#include "support/log_collector.h"
#include "support/pty_peer.h"
#include "support/test_timing.h"

#include <QTest>

#include <functional>
#include <mutex>

using Op = std::function<void(RequestService&)>;
// Runs a query and writes its result as text, or the failure's kind.
using Query = std::function<QString(RequestService&)>;
using Replies = QMap<QByteArray, QByteArray>; // frame -> payload; absent: silence
// QTest keeps the cells of a data table as Qt metatypes, so addColumn(), the << of a row and
// QFETCH need these types declared. The macro specialises a Qt template and has to stand at global
// scope, which is why it comes before the unnamed namespace.
Q_DECLARE_METATYPE(Op)
Q_DECLARE_METATYPE(Query)
Q_DECLARE_METATYPE(Replies)
Q_DECLARE_METATYPE(PtyPeer::Script)

namespace {

// Builds the expected side of a comparison with peer->frames(). Each text ends at its first NUL,
// so a frame with arbitrary bytes, such as one with a CRC appended, can't be written this way and
// is put together as a QByteArray instead.
QList<QByteArray> frames(std::initializer_list<const char*> texts) {
    QList<QByteArray> out;
    for (const char* t : texts)
        out << QByteArray(t);
    return out;
}

// Keeps a missing value apart from every number in the result texts: an empty optional gives
// "absent", a value of 0 gives "0".
QString optional_text(const std::optional<qint64>& v) {
    return v ? QString::number(*v) : QStringLiteral("absent");
}

// Writes a step as number, cmd, option, value. The two fields that the tests fill with {} are left
// out, so a difference in them doesn't show here. Step 0 read from the word 0x141 becomes "0 A 1
// 0".
QString step_text(const std::optional<OfflineCmd>& c) {
    if (!c)
        return QStringLiteral("absent");
    // Each arg() call fills the lowest marker still left, so the calls have to stay in the order
    // of the text.
    return QStringLiteral("%1 %2 %3 %4").arg(c->number).arg(c->cmd).arg(c->option).arg(c->value);
}

// Answers like a node with per-axis values; each single-value query of the
// selected axis i answers 10*i plus a digit of its own, so a mix-up shows.
struct ParamNode {
    QByteArray positions = "100,-200,300,400";
    // In these four lists the tens digit tells the list and the last digit the axis: the third
    // stop speed is 23. expected_param() computes the same numbers, so both have to change
    // together. Tests for five axes append a fifth element to each.
    QByteArray start_speeds = "11,12,13,14";
    QByteArray stop_speeds = "21,22,23,24";
    QByteArray max_speeds = "31,32,33,34";
    QByteArray accelerations = "41,42,43,44";
    // "axis:query" -> payload, or "axis:query" -> "" for silence.
    QMap<QByteArray, QByteArray> overrides;
    // Stays 0 until the first selection. The list queries come before any selection, so an
    // override for one of them has a key such as "0:?aA".
    int selected = 0;

    // Looks for an override first, then a selection, then the lists, then the single values; a
    // query found nowhere gets an empty Reply, which is silence. The selected axis is the one
    // thing remembered between frames, so the answers depend on the order in which frames arrive.
    PtyPeer::Reply answer(const QByteArray& frame) {
        // Drops the slash and a node address of one character: "/1?aA" becomes "?aA". The address
        // itself isn't looked at.
        const QByteArray body = frame.mid(2);
        // An unanswered selection leaves the axis selected before.
        const QByteArray key = QByteArray::number(selected) + ':' + body;
        // This has to come before the selection is handled: an override for "1:aM2R" then silences
        // that frame and leaves axis 1 selected. contains() is needed because an empty payload
        // means a wanted silence, which value() alone couldn't tell from no override.
        if (overrides.contains(key)) {
            // An override is the whole payload, status character included, so "`" makes a reply
            // without field 1 and "` fast" one whose field 1 is no number. The lists and single
            // values below get their "` " put in front for them.
            const QByteArray payload = overrides.value(key);
            return {payload.isEmpty() ? QByteArray() : PtyPeer::plain_reply(payload)};
        }
        if (body.startsWith("aM") && body.endsWith('R')) {
            // "aM2R" has four characters, so mid(2, 1) leaves "2". Only digits may stand between
            // "aM" and "R"; toInt() would turn anything else into axis 0.
            selected = body.mid(2, body.size() - 3).toInt();
            return {PtyPeer::plain_reply("` 0")};
        }
        // The digit that each query adds to 10 times the axis. These are constants, so one table
        // serves all nodes.
        static const QMap<QByteArray, int> single{{"?6", 1}, {"?5", 2},  {"?7", 3}, {"?a8", 4},
                                                  {"?8", 5}, {"?aE", 6}, {"?aC", 7}};
        // Rebuilt at each call because it copies fields that the tests change after construction.
        // A static map would go on answering with the lists of the first node that was asked.
        const QMap<QByteArray, QByteArray> lists{{"?aA", positions},
                                                 {"?1", start_speeds},
                                                 {"?3", stop_speeds},
                                                 {"?aV", max_speeds},
                                                 {"?9", accelerations}};
        if (lists.contains(body))
            return {PtyPeer::plain_reply("` " + lists.value(body))};
        // With axis 3 selected, "?7" answers 33 and "?a8" answers 34. If the reader sent a query
        // before its selection, the tens digit would be that of the axis before.
        if (single.contains(body))
            return {PtyPeer::plain_reply("` " +
                                         QByteArray::number(10 * selected + single.value(body)))};
        return {};
    }
};

// The record that read_all_param() should build from ParamNode's answers. For axis 2 and list_base
// 0 the lists give 12, 22, 32 and 42, and the single values 21, 22 and 24. The position is passed
// in because the node's positions follow no pattern. "?7" is asked for too, but its answer has no
// place here.
MotorParam expected_param(int axis, qint64 position, qint64 list_base) {
    MotorParam p;
    p.motor_number = axis;
    p.motor_position = position;
    p.start_speed = list_base + 10 + axis;
    p.stop_speed = list_base + 20 + axis;
    p.max_speed = list_base + 30 + axis;
    p.acceleration = list_base + 40 + axis;
    p.work_current_ratio = 10 * axis + 1;
    p.idle_current_ratio = 10 * axis + 2;
    p.microstep = 10 * axis + 4;
    // Axes above 2 keep the defaults, since the reader asks only axes 1 and 2 for encoder values.
    // The node would answer 35 to "?8" on axis 3, so a value read there by mistake differs from
    // what is expected.
    if (axis <= 2) {
        p.encoder_position = 10 * axis + 5;
        p.encoder_ratio = 10 * axis + 6;
        p.encoder_allow_error = 10 * axis + 7;
    }
    return p;
}

} // namespace

// Each test gives open() a script that maps a frame to a reply, calls the service, and then checks
// up to three things: the value or exception that came back, the exact frames the peer received,
// and the lines in the log. The data functions hold the rows, and the function of the same name
// without "_data" runs once per row.
class TestCommandSet : public QObject {
    Q_OBJECT

    std::unique_ptr<PtyPeer> peer;
    // The service is given a plain pointer to this sink, so the sink has to outlive it. It is
    // declared first and therefore destroyed after the service.
    std::unique_ptr<LogCollector> sink;
    std::unique_ptr<RequestService> service;

    // Not part of init(), because each test brings its own script and some rows are built from
    // fetched data. A test that skips this call has a service without an open port.
    void open(PtyPeer::Script script) {
        // The script is handed over before the port opens, so that it is in place for the first
        // frame.
        peer->start(std::move(script));
        service->connect_serial(peer->slave_path(), 115200, QStringLiteral("N"), 8, 1);
    }

private slots:
    // QTest calls this before each row as well as before each test, so the frames and log lines
    // that a row counts are its own.
    void init() {
        peer = std::make_unique<PtyPeer>();
        sink = std::make_unique<LogCollector>();
        service = std::make_unique<RequestService>(sink.get());
    }
    void cleanup() {
        // The service goes first, while the other end of its port still exists. The sink stays
        // until the next init() replaces it, and by then no service points to it.
        service.reset();
        peer.reset();
    }

    // One row per operation, with the complete list of frames it has to send, in order. Arguments
    // differ from each other where a swap could go unnoticed.
    void frames_sent_data() {
        QTest::addColumn<Op>("op");
        QTest::addColumn<QList<QByteArray>>("expected");

        // The parameter types turn the bare lambda into an Op and the braces into a QList.
        // Streamed directly into newRow(), a lambda would keep its own closure type and not match
        // the column.
        const auto row = [](const char* name, Op op, QList<QByteArray> expected) {
            QTest::newRow(name) << op << expected;
        };
        row(
            "edit_baudrate", [](RequestService& s) { s.edit_baudrate("1", "9600"); },
            frames({"/1b9600!R"}));
        row(
            "stop_stepping", [](RequestService& s) { s.stop_stepping("1", 3); }, frames({"/1T3R"}));
        row(
            "stop_stepping_all", [](RequestService& s) { s.stop_stepping_all("1"); },
            frames({"/1TR"}));
        // An address is one character. Node 10 follows '9' in the ASCII table: '0' + 10 is ':'.
        row(
            "stop_stepping_all node 10", [](RequestService& s) { s.stop_stepping_all(":"); },
            frames({"/:TR"}));
        // Two queries make up one status, so one call sends two frames. Their order is fixed here:
        // the port status first, then the run status.
        row(
            "read_status", [](RequestService& s) { s.read_status("1"); },
            frames({"/1?4", "/1?aS"}));
        row(
            "read_limit_flag", [](RequestService& s) { s.read_limit_flag("1"); },
            frames({"/1?aL"}));
        row(
            "is_motor5_enable", [](RequestService& s) { s.is_motor5_enable("1"); },
            frames({"/1?aN"}));
        row(
            "to_zero_position_all", [](RequestService& s) { s.to_zero_position_all("1", "0"); },
            frames({"/1Z0,0,0,0R"}));
        // An operation on one axis puts the selection "aM2" in the same frame as the command, so
        // no other frame can come between them and change the axis.
        row(
            "to_zero_position", [](RequestService& s) { s.to_zero_position("1", 2, "5"); },
            frames({"/1aM2Z5R"}));
        // The flag for motor 5 decides how many times the value is repeated: five times with it,
        // four times without.
        row(
            "absolute_all with motor 5",
            [](RequestService& s) { s.start_stepping_absolute_all("2", "100", true); },
            frames({"/2B100,100,100,100,100R"}));
        row(
            "absolute_all without motor 5",
            [](RequestService& s) { s.start_stepping_absolute_all("2", "100", false); },
            frames({"/2B100,100,100,100R"}));
        row(
            "absolute", [](RequestService& s) { s.start_stepping_absolute("1", 1, "100"); },
            frames({"/1aM1B100R"}));
        row(
            "relative_all dir 1",
            [](RequestService& s) { s.start_stepping_relative_all("1", 1, "50", false); },
            frames({"/1C50,50,50,50R"}));
        row(
            "relative_all dir 0 with motor 5",
            [](RequestService& s) { s.start_stepping_relative_all("1", 0, "50", true); },
            frames({"/1E50,50,50,50,50R"}));
        // Direction 1 gives "C". This row shows that 2 gives "E" just as 0 does, so the test is
        // for 1 and not for 0.
        row(
            "relative_all dir 2",
            [](RequestService& s) { s.start_stepping_relative_all("1", 2, "50", false); },
            frames({"/1E50,50,50,50R"}));
        row(
            "relative dir 0", [](RequestService& s) { s.start_stepping_relative("1", 3, 0, "50"); },
            frames({"/1aM3E50R"}));
        row(
            "relative dir 1", [](RequestService& s) { s.start_stepping_relative("1", 3, 1, "50"); },
            frames({"/1aM3C50R"}));
        row(
            "set_motor_enable", [](RequestService& s) { s.set_motor_enable("1", 2, 1); },
            frames({"/1aM2O1R"}));
        // The setting is followed by a query for the same state, and the caller gets what the node
        // reports and not what was asked for.
        row(
            "set_motor5_enable", [](RequestService& s) { s.set_motor5_enable("1", 0); },
            frames({"/1N0R", "/1?aN"}));
        row(
            "read_motor_position", [](RequestService& s) { s.read_motor_position("1", 1); },
            frames({"/1?aA"}));
        // All axes go out in one frame: the group "aM…dL…dV…dM…dB…" is repeated for each axis and
        // a single "R" closes it. The argument order differs from the frame: the fifth argument,
        // 1, becomes "dM1" and stands before the position, "dB1000".
        row(
            "pp_absolute_all four axes",
            [](RequestService& s) {
                s.start_stepping_pp_absolute_all("1", "10", "200", "1000", 1, false);
            },
            frames({"/1aM1dL10dV200dM1dB1000aM2dL10dV200dM1dB1000aM3dL10dV200dM1dB1000"
                    "aM4dL10dV200dM1dB1000R"}));
        row(
            "pp_absolute_all five axes",
            [](RequestService& s) {
                s.start_stepping_pp_absolute_all("1", "10", "200", "1000", 0, true);
            },
            frames({"/1aM1dL10dV200dM0dB1000aM2dL10dV200dM0dB1000aM3dL10dV200dM0dB1000"
                    "aM4dL10dV200dM0dB1000aM5dL10dV200dM0dB1000R"}));
        row(
            "pp_absolute",
            [](RequestService& s) { s.start_stepping_pp_absolute("1", 3, "10", "200", "1000", 1); },
            frames({"/1aM3dL10dV200dM1dB1000R"}));
        // Texts have to reach the frame untouched. A "%3" would be taken for a marker if the frame
        // were built with chained arg() calls, "007" would lose its zeros on a way through a
        // number, and "-5" has to keep its sign.
        row(
            "pp_absolute texts unchanged",
            [](RequestService& s) { s.start_stepping_pp_absolute("1", 1, "%3", "007", "-5", 0); },
            frames({"/1aM1dL%3dV007dM0dB-5R"}));
        row(
            "pp_relative_all dir 1",
            [](RequestService& s) {
                s.start_stepping_pp_relative_all("1", 1, "10", "200", "30", 1, false);
            },
            frames({"/1aM1dL10dV200dM1dC30aM2dL10dV200dM1dC30aM3dL10dV200dM1dC30"
                    "aM4dL10dV200dM1dC30R"}));
        // A distance of "0" is still sent, as "dE0", for each of the five axes.
        row(
            "pp_relative_all dir 0 five axes",
            [](RequestService& s) {
                s.start_stepping_pp_relative_all("1", 0, "10", "200", "0", 0, true);
            },
            frames({"/1aM1dL10dV200dM0dE0aM2dL10dV200dM0dE0aM3dL10dV200dM0dE0"
                    "aM4dL10dV200dM0dE0aM5dL10dV200dM0dE0R"}));
        row(
            "pp_relative dir 1",
            [](RequestService& s) {
                s.start_stepping_pp_relative("1", 2, 1, "10", "200", "30", 1);
            },
            frames({"/1aM2dL10dV200dM1dC30R"}));
        row(
            "pp_relative dir 0",
            [](RequestService& s) {
                s.start_stepping_pp_relative("1", 2, 0, "10", "200", "30", 1);
            },
            frames({"/1aM2dL10dV200dM1dE30R"}));
        // There is no flag for motor 5 in this call, and the frame covers axes 1 to 4.
        row(
            "pv_target_speed_all",
            [](RequestService& s) { s.update_pv_target_speed_all("1", "200"); },
            frames({"/1aM1dV200aM2dV200aM3dV200aM4dV200R"}));
        row(
            "pv_target_speed", [](RequestService& s) { s.update_pv_target_speed("1", 2, "-300"); },
            frames({"/1aM2dV-300R"}));
        row(
            "edit_motor_limit", [](RequestService& s) { s.edit_motor_limit("1", 1, 22); },
            frames({"/1aM1f22R"}));
        row(
            "clear_limit5", [](RequestService& s) { s.clear_limit5("1"); }, frames({"/1aN1R"}));
        // This frame ends without the "R" that closes most of the others.
        row(
            "save_param_power_down", [](RequestService& s) { s.save_param_power_down("1"); },
            frames({"/1!"}));

        // The values differ so that two swapped fields show: work current 60 becomes "m60", idle
        // current 30 "h30", microstep 16 "j16", start speed "v100", stop speed "c200",
        // acceleration "L10", maximum speed "V900". The position of 0 is written as "z0" and not
        // left out.
        MotorParam axis2;
        axis2.motor_number = 2;
        axis2.work_current_ratio = 60;
        axis2.idle_current_ratio = 30;
        axis2.microstep = 16;
        axis2.start_speed = 100;
        axis2.stop_speed = 200;
        axis2.acceleration = 10;
        axis2.max_speed = 900;
        axis2.motor_position = 0;
        row(
            "write_all_motor_param axis 2",
            [axis2](RequestService& s) { s.write_all_motor_param("1", {axis2}); },
            frames({"/1aM2m60h30j16v100c200L10V900z0R"}));
        // Adds the encoder fields. They go out in a second frame after the motor values: ratio 4,
        // allowed error 10 and 3 retries give "/1aM1aE4aC10au3R".
        MotorParam axis1 = axis2;
        axis1.motor_number = 1;
        axis1.motor_position = -7;
        axis1.encoder_ratio = 4;
        axis1.encoder_allow_error = 10;
        axis1.retry_times = 3;
        axis1.encoder_position = 99; // never written
        axis1.motor_enable = 1;      // never written
        axis1.exti_mode = 2;         // never written
        // With 0 retries the encoder frame is left out, although ratio and allowed error are still
        // set.
        MotorParam axis1_no_retry = axis1;
        axis1_no_retry.retry_times = 0;
        // Has the same encoder values as axis 1, including 3 retries, but an axis above 2 gets no
        // encoder frame.
        MotorParam axis3 = axis1;
        axis3.motor_number = 3;
        // Three records make four frames: two for axis1 and one each for the other two. Axis 1
        // stands in the list twice and is written twice, so records are neither merged nor sorted.
        row(
            "write_all_motor_param in list order with encoder frame",
            [=](RequestService& s) {
                s.write_all_motor_param("1", {axis1, axis1_no_retry, axis3});
            },
            frames({"/1aM1m60h30j16v100c200L10V900z-7R", "/1aM1aE4aC10au3R",
                    "/1aM1m60h30j16v100c200L10V900z-7R", "/1aM3m60h30j16v100c200L10V900z-7R"}));

        // Without the solenoid fields, "J" and "K" are missing from the frame. The number after
        // "n" is led_enable plus twice exti_enable, here 1 + 0 = 1. The two digits after "I" are
        // exti_switch and exti_mode, here 1 and 0.
        GlobalParam no_solenoid;
        no_solenoid.solenoid1_enable = std::nullopt;
        no_solenoid.solenoid1_value = std::nullopt;
        no_solenoid.solenoid2_enable = std::nullopt;
        no_solenoid.solenoid2_value = std::nullopt;
        no_solenoid.solenoid_dir = std::nullopt;
        no_solenoid.led_enable = 1;
        no_solenoid.exti_enable = 0;
        no_solenoid.exti_switch = 1;
        no_solenoid.exti_mode = 0;
        row(
            "write_global_param without solenoids",
            [=](RequestService& s) { s.write_global_param("1", no_solenoid); },
            frames({"/1n1I10R"}));
        // The number after "J" packs both valves: the two enables are bits 0 and 1,
        // solenoid1_value starts at bit 8 and solenoid2_value at bit 16. Here that is 1 + 2 + 3 *
        // 256 = 771. solenoid_dir gives "K2", and led and exti together give "n3".
        GlobalParam full;
        full.solenoid1_enable = 1;
        full.solenoid2_enable = 1;
        full.solenoid1_value = 3;
        full.solenoid2_value = 0;
        full.solenoid_dir = 2;
        full.exti_enable = 1;
        full.led_enable = 1;
        full.exti_switch = 0;
        full.exti_mode = 3;
        row(
            "write_global_param with solenoids",
            [=](RequestService& s) { s.write_global_param("1", full); },
            frames({"/1J771K2n3I03R"}));
        // Checks the upper end of the packing: 2 for the second enable plus 255 * 65536 = 16711680
        // makes 16711682. With the led off and exti on, "n" becomes 2, which tells the two bits
        // apart.
        GlobalParam valve2 = full;
        valve2.solenoid1_enable = 0;
        valve2.solenoid1_value = 0;
        valve2.solenoid2_value = 255;
        valve2.exti_enable = 1;
        valve2.led_enable = 0;
        row(
            "write_global_param valve 2 only",
            [=](RequestService& s) { s.write_global_param("1", valve2); },
            frames({"/1J16711682K2n2I03R"}));

        row(
            "offline_auto_run on", [](RequestService& s) { s.offline_auto_run("1", 1); },
            frames({"/1t1R"}));
        row(
            "offline_auto_run off", [](RequestService& s) { s.offline_auto_run("1", 0); },
            frames({"/1t0R"}));
        row(
            "get_offline_cmd_num", [](RequestService& s) { s.get_offline_cmd_num("1"); },
            frames({"/1?b2"}));
        // The step is chosen by one frame and read by the next, because "?b1" carries no step
        // number.
        row(
            "get_offline_cmd", [](RequestService& s) { s.get_offline_cmd("1", 4); },
            frames({"/1F4R", "/1?b1"}));
        row(
            "write_offline_cmd_num", [](RequestService& s) { s.write_offline_cmd_num("1", 7); },
            frames({"/1i7R"}));
        // The word is sent in decimal: 'A' is 65, plus option 1 * 256, gives 321.
        row(
            "write_offline_cmd_to_buffer",
            [](RequestService& s) {
                s.write_offline_cmd_to_buffer("1", {0, "A", {}, 1, {}, 0});
            },
            frames({"/1F0H321R"}));
        // 65535 * 65536 + 255 * 256 + 122 = 4294967162. This is beyond a signed 32-bit integer, so
        // a word handled as int would come out negative.
        row(
            "write_offline_cmd_to_buffer widest step",
            [](RequestService& s) {
                s.write_offline_cmd_to_buffer("1", {12, "z", {}, 255, {}, 65535});
            },
            frames({"/1F12H4294967162R"}));
        // Selection and start share one frame here, unlike reading a step, which needs two.
        row(
            "run_current_command", [](RequestService& s) { s.run_current_command("1", 4); },
            frames({"/1F4r0R"}));
        row(
            "write_offline_cmd_to_flash",
            [](RequestService& s) { s.write_offline_cmd_to_flash("1"); }, frames({"/1S0R"}));
    }
    void frames_sent() {
        QFETCH(Op, op);
        QFETCH(QList<QByteArray>, expected);
        // "` 1" satisfies the commands and the single-value queries alike. "?aA" needs a real
        // list, as a single number isn't accepted as an answer to it.
        open([](const QByteArray& frame) {
            return PtyPeer::Reply{
                PtyPeer::plain_reply(frame.endsWith("?aA") ? "` 1,2,3,4" : "` 1")};
        });
        op(*service);
        // Compares the whole list, so a repeated or additional frame fails the row just as a
        // missing one does.
        QCOMPARE(peer->frames(), expected);
        // Every frame and reply shows in the communication log.
        const QStringList lines = sink->taken();
        // One ">>>" line and one "<<<" line per exchange: read_status() with its two frames has to
        // leave four. The exact count also means that opening the port logs nothing.
        QCOMPARE(lines.size(), 2 * expected.size());
        QCOMPARE(lines.first(), ">>>" + QString::fromLatin1(expected.first()));
    }

    // The peer is silent to frames without a CRC, and nothing in open() tells the service about
    // that. get_version() has to find it out, and later commands then have to carry the CRC
    // without being told.
    void check_mode_frames_carry_crc() {
        open([](const QByteArray& frame) {
            // Answers the identification only when it carries a CRC.
            if (frame == QByteArray("/1&") + Kvx208::modbus_crc16("/1&"))
                return PtyPeer::Reply{PtyPeer::check_reply(1, "` KVX208B4 V1 2 3 2024 01 01 x")};
            if (frame == QByteArray("/1aM1B100R") + Kvx208::modbus_crc16("/1aM1B100R"))
                return PtyPeer::Reply{PtyPeer::check_reply(1, "`")};
            return PtyPeer::Reply{};
        });
        // This has to run before the command, since it is what settles how frames are sent from
        // here on.
        QVERIFY(service->get_version("1"));
        service->start_stepping_absolute("1", 1, "100");
        // Only the last frame is compared, so how many identification frames came before is left
        // open.
        QCOMPARE(peer->frames().last(),
                 QByteArray("/1aM1B100R") + Kvx208::modbus_crc16("/1aM1B100R"));
    }

    // Each row pairs a query with the replies of the peer, keyed by the complete frame. A frame
    // missing from the map gets silence, so a row for a missing reply simply leaves it out.
    void reply_readings_data() {
        QTest::addColumn<Query>("query");
        QTest::addColumn<Replies>("replies");
        QTest::addColumn<QString>("result");

        // No usable reply is "absent", never a value: not 0, not false.
        const Query status = [](RequestService& s) {
            // The two halves are independent: a missing or unreadable first answer must not keep
            // the second from being asked or reported.
            const auto [port, run] = s.read_status("1");
            return QStringLiteral("%1,%2").arg(optional_text(port), optional_text(run));
        };
        QTest::newRow("status") << status << Replies{{"/1?4", "` 16842752"}, {"/1?aS", "` 5"}}
                                << "16842752,5";
        QTest::newRow("status, first unanswered")
            << status << Replies{{"/1?aS", "` 5"}} << "absent,5";
        QTest::newRow("status, second unanswered")
            << status << Replies{{"/1?4", "` 3"}} << "3,absent";
        QTest::newRow("status without field 1")
            << status << Replies{{"/1?4", "`"}, {"/1?aS", "` 5"}} << "absent,5";
        QTest::newRow("status not a number")
            << status << Replies{{"/1?4", "` 1"}, {"/1?aS", "` x5"}} << "1,absent";
        // The identification has plenty of digits in it, yet none of them may be picked out as the
        // port status.
        QTest::newRow("status, an identification for a number")
            << status
            << Replies{{"/1?4", "` KVX208B4 V2.1.3 HW1.2 SN1 Build 2024-05-10 10:32:17 +0800"},
                       {"/1?aS", "` 0"}}
            << "absent,0";

        const Query limit = [](RequestService& s) { return optional_text(s.read_limit_flag("1")); };
        QTest::newRow("limit flag") << limit << Replies{{"/1?aL", "` 256"}} << "256";
        QTest::newRow("limit flag unanswered") << limit << Replies{} << "absent";
        // 0x100 would be the 256 of the row above, but this query reads decimal only, so the text
        // is no number to it.
        QTest::newRow("limit flag hexadecimal")
            << limit << Replies{{"/1?aL", "` 0x100"}} << "absent";

        // Gives three results, so that a missing answer can't pass for "off".
        const Query motor5 = [](RequestService& s) {
            const std::optional<bool> on = s.is_motor5_enable("1");
            return on ? QString(*on ? "true" : "false") : QStringLiteral("absent");
        };
        QTest::newRow("motor 5 on") << motor5 << Replies{{"/1?aN", "` 1"}} << "true";
        QTest::newRow("motor 5 off") << motor5 << Replies{{"/1?aN", "` 0"}} << "false";
        // Only 0 and 1 count as a state. A plain conversion to bool would turn 2 into "true".
        QTest::newRow("motor 5 other value") << motor5 << Replies{{"/1?aN", "` 2"}} << "absent";
        QTest::newRow("motor 5 unanswered") << motor5 << Replies{} << "absent";
        // The payload has no status character before the number, so the 1 is field 0 and there is
        // no field 1 to read.
        QTest::newRow("motor 5 without field 1") << motor5 << Replies{{"/1?aN", "1"}} << "absent";
        QTest::newRow("motor 5 not a number") << motor5 << Replies{{"/1?aN", "` on"}} << "absent";
        QTest::newRow("set motor 5 reads back")
            << Query([](RequestService& s) {
                   const std::optional<bool> on = s.set_motor5_enable("1", 1);
                   return on ? QString::number(*on) : QStringLiteral("absent");
               })
            << Replies{{"/1N1R", "`"}, {"/1?aN", "` 1"}} << "1";
        // The read-back would give 1 here, but the setting itself got no answer. That has to fail,
        // and not be covered up by the state the node happens to report.
        QTest::newRow("set motor 5 unanswered")
            << Query([](RequestService& s) {
                   s.set_motor5_enable("1", 1);
                   return QStringLiteral("done");
               })
            << Replies{{"/1?aN", "` 1"}} << "NoAnswerError";

        // Returns a Query for one axis. The axis is captured by value because the query runs long
        // after this lambda's argument is gone.
        const auto position = [](int axis) {
            return Query([axis](RequestService& s) {
                return optional_text(s.read_motor_position("1", axis));
            });
        };
        // Axes count from 1 and list elements from 0, so axis 2 is the second element, -20.
        QTest::newRow("position axis 2")
            << position(2) << Replies{{"/1?aA", "` 10,-20,30,40"}} << "-20";
        QTest::newRow("position axis 5 of five")
            << position(5) << Replies{{"/1?aA", "` 10,20,30,40,50"}} << "50";
        // Not the same as silence: the node did answer, with a valid list that has no fifth
        // element. That raises ProtocolError, while an unusable answer is "absent".
        QTest::newRow("position axis 5 of four")
            << position(5) << Replies{{"/1?aA", "` 10,20,30,40"}} << "ProtocolError";
        QTest::newRow("position unanswered") << position(1) << Replies{} << "absent";
        // One bad element makes the whole list unusable: a lost comma shifts the rest.
        QTest::newRow("position element not a number")
            << position(2) << Replies{{"/1?aA", "` 1,x,3,4"}} << "absent";
        QTest::newRow("position, other element not a number")
            << position(1) << Replies{{"/1?aA", "` 1,x,3,4"}} << "absent";
        QTest::newRow("position without field 1")
            << position(1) << Replies{{"/1?aA", "`"}} << "absent";
        QTest::newRow("position, a single number for the list")
            << position(1) << Replies{{"/1?aA", "` 10"}} << "absent";

        const Query count = [](RequestService& s) {
            const std::optional<int> n = s.get_offline_cmd_num("1");
            return n ? QString::number(*n) : QStringLiteral("absent");
        };
        QTest::newRow("command count") << count << Replies{{"/1?b2", "` 12"}} << "12";
        QTest::newRow("command count unanswered") << count << Replies{} << "absent";
        // The count is decimal, unlike the word of a step below, where "1f" would be a valid
        // number.
        QTest::newRow("command count in hexadecimal")
            << count << Replies{{"/1?b2", "` 1f"}} << "absent";

        const auto step = [](int number) {
            return Query(
                [number](RequestService& s) { return step_text(s.get_offline_cmd("1", number)); });
        };
        // The word comes back in hexadecimal: 0x141 has 0x41, 'A', in its low byte, option 1 in
        // the next and value 0 above.
        QTest::newRow("step") << step(0) << Replies{{"/1F0R", "`"}, {"/1?b1", "` 141"}}
                              << "0 A 1 0";
        QTest::newRow("step, selection unanswered")
            << step(3) << Replies{{"/1?b1", "` 141"}} << "absent";
        // 1FFFF0141 has 33 bits. Without the leading 1 it is FFFF0141: value 65535, option 1 and
        // 'A'.
        QTest::newRow("step, bits above 31 ignored")
            << step(1) << Replies{{"/1F1R", "`"}, {"/1?b1", "` 1FFFF0141"}} << "1 A 1 65535";
        QTest::newRow("step unanswered") << step(0) << Replies{{"/1F0R", "`"}} << "absent";
        QTest::newRow("step not hexadecimal")
            << step(0) << Replies{{"/1F0R", "`"}, {"/1?b1", "` 14g"}} << "absent";
        QTest::newRow("step without field 1")
            << step(0) << Replies{{"/1F0R", "`"}, {"/1?b1", "141"}} << "absent";

        // A command is done when its frame was answered, and only then.
        const Query auto_run = [](RequestService& s) {
            s.offline_auto_run("1", 1);
            return QStringLiteral("done");
        };
        QTest::newRow("auto run answered") << auto_run << Replies{{"/1t1R", "`"}} << "done";
        QTest::newRow("auto run unanswered") << auto_run << Replies{} << "NoAnswerError";

        const Query stop = [](RequestService& s) {
            s.stop_stepping_all("1");
            return QStringLiteral("done");
        };
        QTest::newRow("command answered") << stop << Replies{{"/1TR", "`"}} << "done";
        // A number after the status doesn't stop the reply from counting as an acknowledgement.
        // The identification and the list in the last two rows do, because they belong to other
        // frames.
        QTest::newRow("command answered with a value") << stop << Replies{{"/1TR", "` 0"}}
                                                       << "done";
        QTest::newRow("command unanswered") << stop << Replies{} << "NoAnswerError";
        QTest::newRow("command, an identification for its acknowledgement")
            << stop
            << Replies{{"/1TR", "` KVX208B4 V2.1.3 HW1.2 SN1 Build 2024-05-10 10:32:17 +0800"}}
            << "NoAnswerError";
        QTest::newRow("command, a list for its acknowledgement")
            << stop << Replies{{"/1TR", "` 1,2,3,4"}} << "NoAnswerError";
    }
    void reply_readings() {
        QFETCH(Query, query);
        QFETCH(Replies, replies);
        QFETCH(QString, result);
        // The map is captured by value, as the script is kept by the peer. Both branches name
        // PtyPeer::Reply, because the lambda's return type is deduced and has to agree.
        open([replies](const QByteArray& frame) {
            if (!replies.contains(frame))
                return PtyPeer::Reply{};
            return PtyPeer::Reply{PtyPeer::plain_reply(replies.value(frame))};
        });
        // Values and failures end up in the same text, so one comparison covers both.
        // NoAnswerError is caught first; were it a kind of ProtocolError, the other order would
        // report it under the wider name. Any other exception is left to fail the test.
        QString got;
        try {
            got = query(*service);
        } catch (const NoAnswerError&) {
            got = QStringLiteral("NoAnswerError");
        } catch (const ProtocolError&) {
            got = QStringLiteral("ProtocolError");
        }
        QCOMPARE(got, result);
    }

    // A reply is taken only when it can belong to the frame just sent. Each
    // row asks "?4" (port status 7) and then "?aS" (run status 5) and shows
    // what the two queries gave, with the fault put on "?4".
    void attribution_data() {
        QTest::addColumn<PtyPeer::Script>("script");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("logged"); // a line the log must hold
        using R = PtyPeer::Reply;
        // plain_reply() wraps the payload: 0xFF, "/0", the payload, then 0x03, CR and LF. "` 7"
        // makes nine bytes, as the log line of the late reply shows.
        const QByteArray port = PtyPeer::plain_reply("` 7");
        const QByteArray run = PtyPeer::plain_reply("` 5");
        const QByteArray ident =
            PtyPeer::plain_reply("` KVX208B4 V2.1.3 HW1.2 SN1 Build 2024-05-10 10:32:17 +0800");
        // Only the reply to "?4" varies. "?aS" is answered properly in each row, so a 5 shows that
        // the fault didn't spill over into the next exchange. The copies made by [=] keep the
        // script valid after this function has returned.
        const auto script = [=](R on_port) {
            return PtyPeer::Script([=](const QByteArray& frame) {
                return frame == "/1?4" ? on_port : frame == "/1?aS" ? R{run} : R{};
            });
        };
        QTest::newRow("clean") << script(R{port}) << "7,5" << "<<<b'` 5'";
        QTest::newRow("no reply") << script(R{}) << "absent,5" << "<<<b'Error'";
        // Past the wait: it comes while the line must be quiet, and is thrown away.
        QTest::newRow("late reply") << script(R{port, test_timing::reply_ms + 60}) << "absent,5"
                                    << R"(<<<b'\xff/0` 7\x03\r\n' (late, discarded))";
        // The first five of the nine bytes are 0xFF, "/0", "`" and the space: the reply stops
        // before its value and its end mark.
        QTest::newRow("cut reply") << script(R{port.left(5)}) << "absent,5" << "<<<b'Error'";
        QTest::newRow("an identification for a number")
            << script(R{ident}) << "absent,5" << "(not a decimal number: no reply to this frame)";
        // Asked again once after an ambiguous reply; doubled again, it gives nothing.
        QTest::newRow("doubled reply") << script(R{port + port}) << "absent,5"
                                       << R"(<<<b'\xff/0` 7\x03\r\n' (after the reply: it may answer an earlier frame))";
        // Two stray bytes form no second reply, so the value stands and they are thrown away. The
        // doubled reply above is different, since its second half is a complete reply that could
        // answer another frame.
        QTest::newRow("line noise after the reply")
            << script(R{port + QByteArray("\x01\x02")}) << "7,5" << "(line noise, discarded)";
    }
    void attribution() {
        QFETCH(PtyPeer::Script, script);
        QFETCH(QString, result);
        QFETCH(QString, logged);
        open(script);
        // Has to be set before the first query: the late row delays its reply to 60 ms past
        // exactly this wait.
        service->set_reply_timeout_ms(test_timing::reply_ms);
        const auto [port, run] = service->read_status("1");
        QCOMPARE(QStringLiteral("%1,%2").arg(optional_text(port), optional_text(run)), result);
        // What came after "?aS" (a late copy) shows at the next frame.
        service->send_code("/1?aS");
        const QStringList lines = sink->taken();
        // Some rows give the complete log line, others just its tail, where the reply itself
        // stands in front of the remark.
        QVERIFY2(lines.contains(logged) ||
                     std::any_of(lines.begin(), lines.end(),
                                 [&](const QString& l) { return l.endsWith(logged); }),
                 qPrintable(lines.join(u'\n')));
    }

    // A node that answers with an error code in its status did nothing: the
    // operation fails with the code in words, is not asked again, and the
    // log keeps the reply line as it came.
    void refusal_is_a_failure_data() {
        QTest::addColumn<QByteArray>("frame");
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("logged");
        const QByteArray end("\x03\r\n");
        // The low four bits of the status character are the error code: 'b' is 0x62, so 2. 'c',
        // 'd' and 'E' give 3, 4 and 5 the same way, while "`" (0x60) and "@" (0x40) give 0. Those
        // two differ in the bit 0x20, which is set when the node is idle.
        QTest::newRow("command, status as field 0")
            << QByteArray("/1TR") << PtyPeer::plain_reply("b")
            << "node 1 refused /1TR (error 2: bad command)" << "<<<b'b'";
        // The status can also stand directly after the slash, where plain_reply() puts "0". It is
        // then no part of the payload, so the log shows an empty text.
        QTest::newRow("command, status after the slash")
            << QByteArray("/1TR") << QByteArray("\xff/c") + end
            << "node 1 refused /1TR (error 3: bad operand)" << "<<<b''";
        QTest::newRow("command, busy and refused")
            << QByteArray("/1TR") << PtyPeer::plain_reply("E")
            << "node 1 refused /1TR (error 5: not ready)" << "<<<b'E'";
        QTest::newRow("command, a code without a name")
            << QByteArray("/1TR") << PtyPeer::plain_reply("d")
            << "node 1 refused /1TR (error 4)" << "<<<b'd'";
        // The reply has a 7 in field 1, but a refused query has no value. Unlike a command, it
        // reports that as "absent" and throws nothing.
        QTest::newRow("query refused: no value, not asked again")
            << QByteArray("/1?4") << PtyPeer::plain_reply("b 7") << "absent" << "<<<b'b 7'";
        QTest::newRow("command, busy, no code")
            << QByteArray("/1TR") << PtyPeer::plain_reply("@") << "done" << "<<<b'@'";
        QTest::newRow("query, idle, no code")
            << QByteArray("/1?4") << PtyPeer::plain_reply("` 7") << "7" << "<<<b'` 7'";
        // With the status after the slash, the payload is "?4 7": the echoed query is field 0 and
        // the value still field 1.
        QTest::newRow("query, status after the slash, no code")
            << QByteArray("/1?4") << QByteArray("\xff/`?4 7") + end << "7" << "<<<b'?4 7'";
        // 'o' is 0x6F and would mean error 15 if its low bits were read. A status is a single
        // character, so "ok" is taken as an ordinary acknowledgement.
        QTest::newRow("a field 0 of several characters is no status")
            << QByteArray("/1TR") << PtyPeer::plain_reply("ok") << "done" << "<<<b'ok'";
    }
    void refusal_is_a_failure() {
        QFETCH(QByteArray, frame);
        QFETCH(QByteArray, line);
        QFETCH(QString, result);
        QFETCH(QString, logged);
        open([line](const QByteArray&) { return PtyPeer::Reply{line}; });
        service->set_reply_timeout_ms(test_timing::reply_ms);
        // Repeats are allowed on purpose. Without them the count of one frame at the end would
        // prove nothing.
        service->set_query_retries(2);
        QString got;
        try {
            // Commands report a refusal by throwing, queries by an empty result, so both ways are
            // needed here.
            if (frame == "/1TR") {
                service->stop_stepping_all("1");
                got = QStringLiteral("done");
            } else {
                const std::optional<qint64> value = service->query_decimal("1", "?4");
                got = value ? QString::number(*value) : QStringLiteral("absent");
            }
        } catch (const NoAnswerError& e) {
            got = QString::fromUtf8(e.what());
            // The fault kind tells a refusal from plain silence, which raises the same exception
            // type.
            QCOMPARE(e.fault(), ReplyFault::refused);
        }
        QCOMPARE(got, result);
        // Asked once: a refusal would come again.
        QCOMPARE(peer->frames().size(), 1);
        QVERIFY2(sink->taken().contains(logged), qPrintable(logged));
    }

    // The peer would answer every frame, so the failures can come only from the closed port. Calls
    // that return "absent" for a silent node have to throw here as well: a closed port is not an
    // unanswered query.
    void closed_port() {
        open([](const QByteArray&) { return PtyPeer::Reply{PtyPeer::plain_reply("` 1")}; });
        service->disconnect_serial();
        QVERIFY_THROWS_EXCEPTION(SerialError, service->stop_stepping_all("1"));
        QVERIFY_THROWS_EXCEPTION(SerialError, service->read_status("1"));
        QVERIFY_THROWS_EXCEPTION(SerialError, service->read_all_param("1"));
        QVERIFY_THROWS_EXCEPTION(SerialError, service->is_motor5_enable("1"));
    }

    void read_all_param_four_axes() {
        ParamNode node;
        node.start_speeds = "11,12,13,14,15"; // longer lists do not add an axis
        // The node is captured by reference because answer() changes the selected axis, which has
        // to last from one frame to the next.
        open([&node](const QByteArray& frame) { return node.answer(frame); });
        const QList<MotorParam> params = service->read_all_param("1");
        QCOMPARE(params.size(), 4);
        QCOMPARE(params[0], expected_param(1, 100, 0));
        QCOMPARE(params[1], expected_param(2, -200, 0));
        QCOMPARE(params[2], expected_param(3, 300, 0));
        QCOMPARE(params[3], expected_param(4, 400, 0));

        // The lists are asked once for all axes, then each axis is selected before its own values
        // are read.
        QList<QByteArray> order = frames({"/1?aA", "/1?1", "/1?3", "/1?aV", "/1?9"});
        for (int axis = 1; axis <= 4; ++axis) {
            order << "/1aM" + QByteArray::number(axis) + "R";
            order << frames({"/1?6", "/1?5", "/1?7", "/1?a8"});
            if (axis <= 2)
                order << frames({"/1?8", "/1?aE", "/1?aC"});
        }
        // 5 lists, 8 frames each for axes 1 and 2 and 5 each for axes 3 and 4: 5 + 16 + 10 = 31.
        QCOMPARE(order.size(), 31);
        QCOMPARE(peer->frames(), order);
    }

    void read_all_param_five_axes() {
        ParamNode node;
        // Six positions, but the result has to stop at five axes.
        node.positions = "1,2,3,4,5,6";
        node.start_speeds = "11,12,13,14,15";
        node.stop_speeds = "21,22,23,24,25";
        node.max_speeds = "31,32,33,34,35";
        node.accelerations = "41,42,43,44,45";
        open([&node](const QByteArray& frame) { return node.answer(frame); });
        const QList<MotorParam> params = service->read_all_param("1");
        QCOMPARE(params.size(), 5);
        QCOMPARE(params[4], expected_param(5, 5, 0));
        QCOMPARE(params[1], expected_param(2, 2, 0));
        // The 31 frames of four axes plus 5 for the fifth: its selection and four values, with no
        // encoder queries. mid(31) below is exactly that rest.
        QCOMPARE(peer->frames().size(), 36);
        QCOMPARE(peer->frames().mid(31), frames({"/1aM5R", "/1?6", "/1?5", "/1?7", "/1?a8"}));
    }

    // Each row breaks one answer and tells where the read-out has to stop: last_frame is the frame
    // at fault, or the last one before a list proved too short, and frame_count includes it. An
    // override key begins with the axis selected when the frame arrives.
    void read_all_param_failures_data() {
        QTest::addColumn<QByteArray>("positions");
        QTest::addColumn<QByteArray>("start_speeds");
        QTest::addColumn<QByteArray>("override_key");
        QTest::addColumn<QByteArray>("override_reply"); // empty: silence
        QTest::addColumn<QByteArray>("last_frame");
        QTest::addColumn<int>("frame_count");

        // The short list is noticed only when axis 5 is reached. The four axes before it take 31
        // frames, and axis 5 is not selected any more.
        QTest::newRow("five positions, four start speeds")
            << QByteArray("1,2,3,4,5") << QByteArray("11,12,13,14") << QByteArray() << QByteArray()
            << QByteArray("/1?a8") << 31;
        // 5 lists and 8 frames for axis 1 make 13; the selection of axis 2 is the 14th and "?6"
        // the 15th.
        QTest::newRow("no reply to ?6 of axis 2")
            << QByteArray("1,2,3,4") << QByteArray("11,12,13,14") << QByteArray("2:?6")
            << QByteArray() << QByteArray("/1?6") << 15;
        QTest::newRow("no reply to positions")
            << QByteArray("1,2,3,4") << QByteArray("11,12,13,14") << QByteArray("0:?aA")
            << QByteArray() << QByteArray("/1?aA") << 1;
        QTest::newRow("stop speed list without field 1")
            << QByteArray("1,2,3,4") << QByteArray("11,12,13,14") << QByteArray("0:?3")
            << QByteArray("`") << QByteArray("/1?3") << 3;
        // 5 lists and 8 frames each for axes 1 and 2 make 21; then come the selection of axis 3,
        // "?6", "?5" and, as the 25th, "?7".
        QTest::newRow("current decay not a number")
            << QByteArray("1,2,3,4") << QByteArray("11,12,13,14") << QByteArray("3:?7")
            << QByteArray("` fast") << QByteArray("/1?7") << 25;
        QTest::newRow("encoder ratio without field 1")
            << QByteArray("1,2,3,4") << QByteArray("11,12,13,14") << QByteArray("1:?aE")
            << QByteArray("aE") << QByteArray("/1?aE") << 12;
        // The key starts with 1, because axis 1 is still selected when "aM2R" arrives. Going on
        // without that answer would read the values of axis 1 as those of axis 2.
        QTest::newRow("no reply to the selection of axis 2")
            << QByteArray("1,2,3,4") << QByteArray("11,12,13,14") << QByteArray("1:aM2R")
            << QByteArray() << QByteArray("/1aM2R") << 14;
        // A list with an element that is no number is no answer to "?aA".
        QTest::newRow("position element not a number")
            << QByteArray("1,2,x,4") << QByteArray("11,12,13,14") << QByteArray() << QByteArray()
            << QByteArray("/1?aA") << 1;
    }
    void read_all_param_failures() {
        QFETCH(QByteArray, positions);
        QFETCH(QByteArray, start_speeds);
        QFETCH(QByteArray, override_key);
        QFETCH(QByteArray, override_reply);
        QFETCH(QByteArray, last_frame);
        QFETCH(int, frame_count);
        ParamNode node;
        node.positions = positions;
        node.start_speeds = start_speeds;
        if (!override_key.isEmpty())
            node.overrides.insert(override_key, override_reply);
        open([&node](const QByteArray& frame) { return node.answer(frame); });
        // One bad answer fails the whole read-out; the caller gets no list with gaps in it.
        QVERIFY_THROWS_EXCEPTION(ProtocolError, service->read_all_param("1"));
        // Also shows that the frame at fault was sent once and that nothing followed it.
        QCOMPARE(peer->frames().size(), frame_count);
        QCOMPARE(peer->frames().last(), last_frame);
    }

    // Unselected, "?b1" would answer for the step selected before.
    void offline_step_without_selection() {
        open([](const QByteArray& frame) {
            if (frame == "/1F9R")
                return PtyPeer::Reply{};
            if (frame == "/1?b1")
                return PtyPeer::Reply{PtyPeer::plain_reply("` 141")};
            return PtyPeer::Reply{PtyPeer::plain_reply("` 0")};
        });
        // The peer would answer "?b1" with a perfectly valid step, so an empty result proves that
        // the unanswered selection was respected.
        QVERIFY(!service->get_offline_cmd("1", 9));
        QCOMPARE(peer->frames(), frames({"/1F9R"}));
    }

    // The window's "write all axes": done only when every frame was answered,
    // and a failure names the node and the frame; nothing is sent after it.
    void axis_write_stops_at_the_first_unanswered_frame() {
        open([](const QByteArray& frame) {
            // The "m" makes this match the motor values of axis 2 but not its encoder frame, which
            // begins "/1aM2aE".
            if (frame.startsWith("/1aM2m"))
                return PtyPeer::Reply{};
            return PtyPeer::Reply{PtyPeer::plain_reply("` 0")};
        });
        QList<MotorParam> records;
        for (int axis = 1; axis <= 3; ++axis) {
            MotorParam p = expected_param(axis, axis * 10, 0);
            // Retries above 0 bring in the encoder frames for axes 1 and 2.
            p.retry_times = 3;
            records << p;
        }
        // The last argument names the axes whose position is written too. Axis 2 gets "z20" from
        // its position 2 * 10; the frame of axis 1 has no "z" at all.
        const QList<QString> sent = axis_param_write::frames("1", records, {2});
        QCOMPARE(sent.size(), 5); // axes 1 and 2 with their encoder frames, axis 3
        QVERIFY(!sent[0].contains(u'z'));
        QVERIFY(sent[2].endsWith(QStringLiteral("z20R")));
        try {
            axis_param_write::write(*service, "1", records, {2});
            QFAIL("an unanswered frame was taken as written");
        } catch (const ProtocolError& e) {
            const QString what = QString::fromUtf8(e.what());
            QVERIFY2(
                what.startsWith(QStringLiteral("node 1: no reply to axis 2 (%1)").arg(sent[2])),
                qPrintable(what));
        }
        // The two frames of axis 1 and the unanswered one of axis 2. The encoder frame of axis 2
        // and the frame of axis 3 are not sent.
        QCOMPARE(peer->frames().size(), 3);
        QCOMPARE(peer->frames().last(), sent[2].toLatin1());
    }

    // Every exchange counts for its node; a missing reply also names its frame.
    void unanswered_exchanges_counted() {
        open([](const QByteArray& frame) {
            if (frame == "/2?aA" || frame == "/1?aS")
                return PtyPeer::Reply{};
            return PtyPeer::Reply{PtyPeer::plain_reply("` 1")};
        });
        QCOMPARE(service->device().unanswered().count, 0u);
        // send_code() returns without throwing when no reply comes, so the four exchanges can run
        // one after another.
        service->send_code("/1?4").text;
        service->send_code("/2?aA").text;
        service->send_code("/1?aS").text;
        service->send_code("/1?4").text;
        const Kvx208::Unanswered missing = service->device().unanswered();
        QCOMPARE(missing.count, 2u);
        // The answered "?4" after it doesn't clear the name of the last missing frame.
        QCOMPARE(missing.last_frame, QStringLiteral("/1?aS"));
        // Counts holds the exchanges, then the unanswered ones among them. Node 1 had three, with
        // "?aS" missing; node 2 had one, which went unanswered.
        QCOMPARE(service->exchange_counters().snapshot(1), (ExchangeCounters::Counts{3, 1}));
        QCOMPARE(service->exchange_counters().snapshot(2), (ExchangeCounters::Counts{1, 1}));

        // A new opening starts from nothing.
        service->disconnect_serial();
        service->connect_serial(peer->slave_path(), 115200, QStringLiteral("N"), 8, 1);
        QCOMPARE(service->exchange_counters().snapshot(1), ExchangeCounters::Counts{});
        QCOMPARE(service->device().unanswered().count, 0u);
        service->send_code("/1?4").text;
        QCOMPARE(service->exchange_counters().snapshot(1), (ExchangeCounters::Counts{1, 0}));
    }

    // A failure listener that throws must not carry its failure into the event loop.
    void failure_listener_failure_stays_inside() {
        int calls = 0;
        service->set_failure_listener([&calls](std::exception_ptr) {
            ++calls;
            throw std::runtime_error("listener broke");
        });
        TaskHandle task;
        // The task is finished by hand with a failure, so no real work has to run for the handler
        // to have something to report.
        task.finish(std::make_exception_ptr(ProtocolError(QStringLiteral("no reply"))));
        try {
            service->handle_async_exception(task);
        } catch (...) {
            QFAIL("handle_async_exception let a failure escape");
        }
        // Without this, a handler that skipped the listener would pass as well.
        QCOMPARE(calls, 1);
    }

    void packing_round_trip_data() {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("value");
        QTest::addColumn<quint32>("word");
        // The word is the value shifted by 16, the option shifted by 8 and the character code in
        // the low byte: 0 + 256 + 65 = 321.
        QTest::newRow("A 1 0") << "A" << 1 << 0 << quint32(321);
        QTest::newRow("widest fields") << "z" << 255 << 65535 << quint32(0xFFFFFF7A);
        // A string holding the character 0 has length 1 and is a valid command, unlike the empty
        // string, which is refused.
        QTest::newRow("all zero") << QString(QChar(0)) << 0 << 0 << quint32(0);
        QTest::newRow("highest ASCII") << QString(QChar(127)) << 0 << 1 << quint32(0x1007F);
        // 0x8000 lands on bit 31, the sign bit of a 32-bit int, so the word has to be unsigned
        // throughout.
        QTest::newRow("value only") << "W" << 0 << 0x8000 << quint32(0x80000057);
    }
    // Checks the packing alone, then the way through the node: the step is written, kept by the
    // peer as decimal text, handed back in hexadecimal and read into an equal step.
    void packing_round_trip() {
        QFETCH(QString, cmd);
        QFETCH(int, option);
        QFETCH(int, value);
        QFETCH(quint32, word);
        const OfflineCmd step{9, cmd, {}, option, {}, value};
        QCOMPARE(Kvx208::pack_offline_cmd(step), word);

        // The node keeps the decimal word and hands it back in hexadecimal.
        QByteArray stored;
        open([&stored](const QByteArray& frame) {
            // In "/1F9H321R" the number starts at index 5, and chopped(1) takes off the "R".
            if (frame.startsWith("/1F9H"))
                stored = frame.mid(5).chopped(1);
            // 321 goes back as "141". The parse is wider than 32 bits, so 4294967162 fits and
            // returns as "FFFFFF7A".
            if (frame == "/1?b1")
                return PtyPeer::Reply{PtyPeer::plain_reply(
                    "` " + QByteArray::number(stored.toULongLong(), 16).toUpper())};
            return PtyPeer::Reply{PtyPeer::plain_reply("` 0")};
        });
        service->write_offline_cmd_to_buffer("1", step);
        QCOMPARE(stored, QByteArray::number(word));
        const std::optional<OfflineCmd> back = service->get_offline_cmd("1", 9);
        QVERIFY(back);
        QCOMPARE(*back, step);
    }

    // Each row is just outside one limit: a single ASCII character, an option of 0 to 255, a value
    // of 0 to 65535. Unchecked, option 256 shifted by 8 would be 65536 and read back as option 0
    // with value 1.
    void refused_steps_data() {
        QTest::addColumn<QString>("cmd");
        QTest::addColumn<int>("option");
        QTest::addColumn<int>("value");
        QTest::newRow("no command") << "" << 1 << 0;
        QTest::newRow("two characters") << "AB" << 1 << 0;
        // 0xE9 would fit into the low byte, but the limit is ASCII, up to 127.
        QTest::newRow("not ASCII") << QString(QChar(0xE9)) << 1 << 0;
        QTest::newRow("option -1") << "A" << -1 << 0;
        QTest::newRow("option 256") << "A" << 256 << 0;
        QTest::newRow("value -1") << "A" << 1 << -1;
        QTest::newRow("value 65536") << "A" << 1 << 65536;
    }
    void refused_steps() {
        QFETCH(QString, cmd);
        QFETCH(int, option);
        QFETCH(int, value);
        // The peer acknowledges everything, so a step that slipped through would succeed and not
        // throw.
        open([](const QByteArray&) { return PtyPeer::Reply{PtyPeer::plain_reply("` 0")}; });
        QVERIFY_THROWS_EXCEPTION(
            UsageError, service->write_offline_cmd_to_buffer("1", {0, cmd, {}, option, {}, value}));
        // The step is checked before anything is sent, so neither the peer nor the log may have
        // seen a frame.
        QVERIFY(peer->frames().isEmpty());
        QVERIFY(sink->taken().isEmpty());
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestCommandSet)
#include "test_command_set.moc"
