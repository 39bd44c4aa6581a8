// kvx208ctl's node commands, run as a program against a scripted node on a
// pseudo-terminal: the frames they send, what they print, how they refuse.
#include "services/kvx208.h"
#include "support/pty_peer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <mutex>

namespace {

// A node at address 1 that answers identification, status and parameter
// queries; single-value queries of the selected axis i answer
// `value_base` + 10*i plus a digit of their own, but the microstep is one the
// motor page offers (4, 8, 16, 32, 64 for axes 1 to 5).
class ScriptedNode {
public:
    // When set, a frame without a valid CRC gets no reply, so a tool that opens with plain
    // identification has to try again in check mode.
    bool check_mode = false;
    int motor5 = 0;
    // Sent back as it stands for ?aA, whatever motor5 says, so a test that wants a fifth axis has
    // to lengthen this list and speeds itself.
    QByteArray positions = "5,-6,7,8";
    QByteArray speeds = "100,110,120,130";
    qint64 value_base = 0;

    // The script holds a pointer to this node, not a copy, so the node has to stay at the same
    // address while a peer uses it.
    PtyPeer::Script script() {
        return [this](const QByteArray& frame) { return answer(frame); };
    }

private:
    // Axis of the last bare selection frame, kept between frames because the single-value queries
    // carry no axis of their own. It is 0 until an axis is selected.
    int selected = 0;

    PtyPeer::Reply reply(const QByteArray& payload) const {
        return {check_mode ? PtyPeer::check_reply(1, payload) : PtyPeer::plain_reply(payload)};
    }

    // Taken by value because check mode cuts the CRC off its own copy; after that both modes share
    // the same matching. An empty Reply means silence.
    PtyPeer::Reply answer(QByteArray frame) {
        if (check_mode) {
            // The length test has to come first, since chopped(2) needs at least two bytes.
            if (frame.size() < 2 || Kvx208::modbus_crc16(frame.chopped(2)) != frame.right(2))
                return {};
            frame.chop(2);
        }
        if (!frame.startsWith("/1"))
            return {};
        const QByteArray body = frame.mid(2);
        if (body == "&")
            return reply("` KVX208B4 V2 0 4 2024 01 01 12:00:00");
        // The size limit separates a bare selection from a command for one axis: aM3R has 4
        // characters and selects axis 3, while aM3B100R is longer and leaves the selection alone.
        // Either frame still gets the closing 0 reply.
        if (body.startsWith("aM") && body.endsWith('R') && body.size() <= 4)
            selected = body.mid(2, 1).toInt();
        // N1R stores 1 and then falls through to the general reply, so a later ?aN reads the new
        // state back.
        if (body.startsWith("N") && body.endsWith('R'))
            motor5 = body.mid(1, 1).toInt();
        static const QMap<QByteArray, int> single{{"?6", 1}, {"?5", 2},  {"?7", 3}, {"?a8", 4},
                                                  {"?8", 5}, {"?aE", 6}, {"?aC", 7}};
        // Has to stay ahead of the map lookup, where ?a8 is listed too and would give 14 for axis
        // 1 instead of 2 << 1 = 4.
        if (body == "?a8")
            return reply("` " + QByteArray::number(2 << selected));
        if (single.contains(body))
            return reply("` " +
                         QByteArray::number(value_base + 10 * selected + single.value(body)));
        if (body == "?aA")
            return reply("` " + positions);
        // Four queries share one list, which is why an axis shows the same number four times in
        // the expected tables and frames, such as 120 for axis 3.
        if (body == "?1" || body == "?3" || body == "?aV" || body == "?9")
            return reply("` " + speeds);
        if (body == "?4")
            return reply("` 17367040"); // bits 16, 19 and 24
        if (body == "?aS")
            return reply("` 21"); // axes 1, 3 and 5 busy
        if (body == "?aL")
            return reply("` 256");
        if (body == "?aN")
            return reply("` " + QByteArray::number(motor5));
        // Commands and unknown queries are acknowledged alike, so a wrong command would not fail
        // by itself; the tests catch it by comparing the recorded frames.
        return reply("` 0");
    }
};

// Outcome of one program run. The code stays -1 when the program could not start or did not finish
// in time, which matches none of the exit codes the tests expect.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Each frame passed in has to end in a two-byte CRC; a plain frame would lose two characters of
// its text.
QList<QByteArray> without_crc(const QList<QByteArray>& frames) {
    QList<QByteArray> out;
    for (const QByteArray& f : frames)
        out << f.chopped(2);
    return out;
}

} // namespace

// A test sets up the node, starts the peer with a script, runs the program to its end with ctl()
// and then checks output, exit code and recorded frames.
class TestCtlCmdset : public QObject {
    Q_OBJECT

    std::unique_ptr<PtyPeer> peer;
    ScriptedNode node;

    Run ctl(const QStringList& args) {
        QProcess p;
        p.setProgram(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"));
        p.setArguments(QStringList{"--port", peer->slave_path(), "--baud", "115200"} + args);
        p.start();
        // A timeout and a failed start both end here; the QProcess destructor then kills a program
        // that is still running.
        if (!p.waitForFinished(60000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    // Qt Test calls this before each test function and each data row, so a motor5 or selection
    // changed by one row can't reach the next. Assigning to node keeps its address.
    void init() {
        peer = std::make_unique<PtyPeer>();
        node = ScriptedNode();
    }
    void cleanup() { peer.reset(); }

    void commands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("motor5");
        QTest::addColumn<QList<QByteArray>>("frames"); // after identification
        QTest::addColumn<QString>("out");

        // Builds the exact type of the frames column, since Qt Test checks the type of each value
        // streamed into a row.
        const auto f = [](std::initializer_list<const char*> list) {
            QList<QByteArray> out;
            for (const char* t : list)
                out << QByteArray(t);
            return out;
        };
        QTest::newRow("position") << QStringList{"position", "1", "2"} << 0 << f({"/1?aA"})
                                  << "-6\n";
        // In the single-axis rows abs becomes B, rel becomes C and rel with --reverse becomes E;
        // the reversed number itself is sent without a sign.
        QTest::newRow("move axis absolute")
            << QStringList{"move", "1", "3", "abs", "100"} << 0 << f({"/1aM3B100R"}) << "";
        QTest::newRow("move axis relative")
            << QStringList{"move", "1", "2", "rel", "50"} << 0 << f({"/1aM2C50R"}) << "";
        QTest::newRow("move axis relative reverse")
            << QStringList{"move", "1", "2", "rel", "--reverse", "50"} << 0 << f({"/1aM2E50R"})
            << "";
        // With all, the tool first asks whether motor 5 is on, since the frame needs one value per
        // axis: four here, five in the next row.
        QTest::newRow("move all absolute, four axes")
            << QStringList{"move", "1", "all", "abs", "-20"} << 0
            << f({"/1?aN", "/1B-20,-20,-20,-20R"}) << "";
        QTest::newRow("move all relative reverse, five axes")
            << QStringList{"move", "1", "all", "rel", "--reverse", "7"} << 1
            << f({"/1?aN", "/1E7,7,7,7,7R"}) << "";
        QTest::newRow("stop all") << QStringList{"stop", "1"} << 0 << f({"/1TR"}) << "";
        QTest::newRow("stop axis") << QStringList{"stop", "1", "4"} << 0 << f({"/1T4R"}) << "";
        // Even with motor 5 enabled this sends four values and no ?aN query; axis 5 is set through
        // its own frame, as in the next row.
        QTest::newRow("zero all") << QStringList{"zero", "1", "all", "0"} << 1 << f({"/1Z0,0,0,0R"})
                                  << "";
        QTest::newRow("zero axis")
            << QStringList{"zero", "1", "5", "12"} << 1 << f({"/1aM5Z12R"}) << "";
        // The ?aN after the change reads the state back. The node reports what the N frame stored,
        // so the printed line and the frame have to agree.
        QTest::newRow("motor5 on") << QStringList{"motor5", "1", "on"} << 0 << f({"/1N1R", "/1?aN"})
                                   << "motor 5: enabled\n";
        QTest::newRow("motor5 off") << QStringList{"motor5", "1", "off"} << 1
                                    << f({"/1N0R", "/1?aN"}) << "motor 5: disabled\n";
        QTest::newRow("baud") << QStringList{"baud", "1", "115200"} << 0 << f({"/1b115200!R"})
                              << "node 1 now uses 115200 baud\n";
        QTest::newRow("save") << QStringList{"save", "1"} << 0 << f({"/1!"}) << "";
        // Run status 21 is 1 + 4 + 16, so axis 5 is busy too, yet no line for it is expected while
        // motor 5 is disabled, and ?aL is not sent.
        QTest::newRow("status, motor 5 disabled")
            << QStringList{"status", "1"} << 0 << f({"/1?4", "/1?aS", "/1?aN"})
            << "port status: 17367040 (0x01090000)\n"
               "run status:  21 (0x00000015)\n"
               "limit flag:  not read (motor 5 disabled)\n"
               "motor 5:     disabled\n"
               "upper limit 1: on\nlower limit 1: off\n"
               "upper limit 2: off\nlower limit 2: on\n"
               "upper limit 3: off\nlower limit 3: off\n"
               "upper limit 4: off\nlower limit 4: off\n"
               "axis 1 busy:   on\naxis 2 busy:   off\naxis 3 busy:   on\naxis 4 busy:   off\n";
        // The same port and run values now also yield the motor 5 lines. ?aN has to come before
        // ?aL, because its answer decides whether ?aL is sent.
        QTest::newRow("status, motor 5 enabled")
            << QStringList{"status", "1"} << 1 << f({"/1?4", "/1?aS", "/1?aN", "/1?aL"})
            << "port status: 17367040 (0x01090000)\n"
               "run status:  21 (0x00000015)\n"
               "limit flag:  256 (0x00000100)\n"
               "motor 5:     enabled\n"
               "upper limit 1: on\nlower limit 1: off\n"
               "upper limit 2: off\nlower limit 2: on\n"
               "upper limit 3: off\nlower limit 3: off\n"
               "upper limit 4: off\nlower limit 4: off\n"
               "axis 1 busy:   on\naxis 2 busy:   off\naxis 3 busy:   on\naxis 4 busy:   off\n"
               "axis 5 busy:   on\n"
               "motor 5 limit port: on\nmotor 5 limit flag: on\n";
    }
    void commands() {
        QFETCH(QStringList, args);
        QFETCH(int, motor5);
        QFETCH(QList<QByteArray>, frames);
        QFETCH(QString, out);
        node.motor5 = motor5;
        peer->start(node.script());
        const Run run = ctl(args);
        // Comparing stderr first puts the tool's own error text into the report when a row fails.
        QCOMPARE(run.err, QString());
        QCOMPARE(run.code, 0);
        QCOMPARE(run.out, out);
        // The full list is compared, so an extra query or a repeated command fails the row just as
        // a wrong one does.
        QCOMPARE(peer->frames(), QList<QByteArray>{"/1&"} + frames);
    }

    void check_mode_node() {
        node.check_mode = true;
        peer->start(node.script());
        const Run run = ctl({"move", "1", "1", "abs", "100"});
        QCOMPARE(run.code, 0);
        // Plain identification goes unanswered, the checked one is answered,
        // and the move then carries a CRC.
        const QList<QByteArray> frames = peer->frames();
        QCOMPARE(frames.size(), 3);
        QCOMPARE(frames[0], QByteArray("/1&"));
        // The first frame is left out because it is plain and has no CRC to cut.
        QCOMPARE(without_crc(frames.mid(1)), (QList<QByteArray>{"/1&", "/1aM1B100R"}));
        QCOMPARE(frames[2].right(2), Kvx208::modbus_crc16("/1aM1B100R"));
    }

    void refusals_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::newRow("axis 6") << QStringList{"position", "1", "6"} << 2;
        // stop takes no axis word: all axes are stopped by leaving the axis out, as in the "stop
        // all" row of commands_data().
        QTest::newRow("axis word") << QStringList{"stop", "1", "all"} << 2;
        QTest::newRow("value not a number") << QStringList{"move", "1", "1", "abs", "1e3"} << 2;
        QTest::newRow("reverse absolute")
            << QStringList{"move", "1", "1", "abs", "--reverse", "3"} << 2;
        QTest::newRow("mode word") << QStringList{"move", "1", "1", "to", "3"} << 2;
        QTest::newRow("baud rate not offered") << QStringList{"baud", "1", "12345"} << 2;
        QTest::newRow("motor5 word") << QStringList{"motor5", "1", "yes"} << 2;
        QTest::newRow("node 16") << QStringList{"save", "16"} << 2;
        QTest::newRow("missing file")
            << QStringList{"write-params", "1", "/nonexistent/x.json"} << 3;
    }
    void refusals() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        peer->start(node.script());
        const Run run = ctl(args);
        QCOMPARE(run.code, code);
        QVERIFY(run.err.startsWith("error: "));
        // The node is running and would answer, so an empty list shows that the tool refused
        // before it sent even the identification.
        QVERIFY(peer->frames().isEmpty());
    }

    void silent_node_fails() {
        peer->start([](const QByteArray&) { return PtyPeer::Reply{}; });
        const Run run = ctl({"stop", "1"});
        // The exit code is 1, unlike the 2 and 3 of refused calls, and the stop command itself is
        // not sent once identification has failed.
        QCOMPARE(run.code, 1);
        QVERIFY2(run.err.contains("no reply to /1& in plain or check mode"), qPrintable(run.err));
        QCOMPARE(peer->frames().size(), 2); // plain and checked identification
    }

    void params_table() {
        peer->start(node.script());
        const Run run = ctl({"params", "1"});
        QCOMPARE(run.code, 0);
        const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(
            lines[0].simplified(),
            "axis work idle microstep position start stop max acc enc.ratio enc.error enc.pos");
        // Axis 1 has 10 + 1 and 10 + 2 for the currents, 2 << 1 = 4 for the microstep, and 16, 17
        // and 15 in the encoder columns. Axis 3 shows dashes there, although the node would answer
        // those queries for it too.
        QCOMPARE(lines[1].simplified(), "1 11 12 4 5 100 100 100 100 16 17 15");
        QCOMPARE(lines[3].simplified(), "3 31 32 16 7 120 120 120 120 - - -");
    }

    // Back up one node and clone it onto another: the second node receives
    // exactly the values read from the first.
    void params_json_round_trip() {
        // The base makes the read values easy to trace: axis 2 answers ?aE with 1000 + 20 + 6 =
        // 1026.
        node.value_base = 1000;
        // motor5 stays 0 here, so the fifth axis in the result comes from the length of these
        // lists.
        node.positions = "5,-6,7,8,9";
        node.speeds = "100,110,120,130,140";
        peer->start(node.script());
        const Run read = ctl({"params", "1", "--json"});
        QCOMPARE(read.code, 0);
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(read.out.toUtf8(), &error);
        QVERIFY2(!doc.isNull(), qPrintable(error.errorString()));
        const QJsonArray axes = doc.object().value("motor_params").toArray();
        QCOMPARE(axes.size(), 5);
        QCOMPARE(axes[1].toObject().value("motor_position").toInteger(), -6);
        QCOMPARE(axes[1].toObject().value("encoder_ratio").toInteger(), 1026);

        // Give axis 1 a retry count so its encoder frame goes out too, and
        // add controller settings.
        QJsonObject root = doc.object();
        // The JSON values taken out are copies, so each changed level has to be put back: axis1
        // into edited, edited into root. Without that the file would hold the values as read.
        QJsonArray edited = axes;
        QJsonObject axis1 = edited[0].toObject();
        axis1.insert("retry_times", 3);
        edited[0] = axis1;
        root.insert("motor_params", edited);
        root.insert("global_param", QJsonObject{{"solenoid1_enable", 1},
                                                {"solenoid1_value", 3},
                                                {"solenoid2_enable", 1},
                                                {"solenoid2_value", 0},
                                                {"solenoid_dir", 2},
                                                {"exti_enable", 1},
                                                {"led_enable", 1},
                                                {"exti_switch", 0},
                                                {"exti_mode", 3}});
        QTemporaryDir dir;
        const QString path = dir.filePath("node1.json");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(root).toJson());
        file.close();

        // A second peer keeps its own frame record, so the reads from the first node don't mix
        // with the writes checked below.
        PtyPeer other;
        ScriptedNode blank;
        blank.positions = "0,0,0,0,0"; // a node with motor 5, like the source
        other.start(blank.script());
        QProcess p;
        // Started by hand because ctl() points at the first peer's port. With --no-verify the
        // expected list has no queries after the writes.
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
                {"--port", other.slave_path(), "--baud", "115200", "write-params", "1", path,
                 "--positions", "--no-verify"});
        QVERIFY(p.waitForFinished(60000));
        QCOMPARE(p.exitCode(), 0);
        // Axis 1 was read as 1011, 1012 and microstep 4, and these return behind m, h and j, with
        // position 5 behind z. Axis 2 has encoder values too but no retry_times, so it gets no
        // encoder frame. In the last frame, n3 stands for both exti_enable and led_enable, and I03
        // for switch 0 and mode 3.
        QCOMPARE(
            other.frames(),
            (QList<QByteArray>{"/1&", "/1?aA", "/1aM1m1011h1012j4v100c100L100V100z5R",
                               "/1aM1aE1016aC1017au3R", "/1aM2m1021h1022j8v110c110L110V110z-6R",
                               "/1aM3m1031h1032j16v120c120L120V120z7R",
                               "/1aM4m1041h1042j32v130c130L130V130z8R",
                               "/1aM5m1051h1052j64v140c140L140V140z9R", "/1J771K2n3I03R"}));
    }

    void write_params_bad_files_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << QByteArray("{motor") << "line 1, column 3: ";
        QTest::newRow("no list") << QByteArray("{\"motor_params\": 3}") << "motor_params";
        QTest::newRow("missing field")
            << QByteArray("{\"motor_params\": [{\"motor_number\": 1}]}") << "work_current_ratio";
        QTest::newRow("fraction")
            << QByteArray("{\"motor_params\": [{\"motor_number\": 1, \"work_current_ratio\": 1.5,"
                          "\"idle_current_ratio\": 1, \"microstep\": 1, \"motor_position\": 1,"
                          "\"start_speed\": 1, \"stop_speed\": 1, \"max_speed\": 1,"
                          "\"acceleration\": 1}]}")
            << "work_current_ratio";
        QTest::newRow("axis 6")
            << QByteArray("{\"motor_params\": [{\"motor_number\": 6, \"work_current_ratio\": 1,"
                          "\"idle_current_ratio\": 1, \"microstep\": 1, \"motor_position\": 1,"
                          "\"start_speed\": 1, \"stop_speed\": 1, \"max_speed\": 1,"
                          "\"acceleration\": 1}]}")
            << "motor_number";
        const QByteArray axis1 =
            "{\"motor_params\": [{\"motor_number\": 1, \"work_current_ratio\": 1,\n"
            "\"idle_current_ratio\": 1, \"microstep\": 16, \"motor_position\": 1,\n"
            "\"start_speed\": 1, \"stop_speed\": 1, \"max_speed\": 1,\n"
            "\"acceleration\": 1}]}";
        QTest::newRow("duplicate key")
            << QByteArray(axis1).replace("\"max_speed\": 1,",
                                         "\"max_speed\": 4321, \"max_speed\": 1,")
            << "line 3, column 55: key \"max_speed\" given twice in motor_params[0]";
        QTest::newRow("misspelt key")
            << QByteArray(axis1).replace("\"acceleration\": 1",
                                         "\"acceleration\": 1, \"encoder_ratoi\": 4")
            << "line 4: unknown key \"encoder_ratoi\" in motor_params[0]; the nearest known key "
               "is \"encoder_ratio\"";
        // The doubled backslash puts the JSON escape into the file, and the parsed key then holds
        // a NUL. The message has to show it escaped, not end at it.
        QTest::newRow("NUL in a key")
            << QByteArray(axis1).replace("\"acceleration\": 1",
                                         "\"acceleration\": 1, \"retry\\u0000times\": 4")
            << "unknown key \"retry\\u0000times\"";
        QTest::newRow("empty list") << QByteArray("{\"motor_params\": []}") << "is empty";
        QTest::newRow("microstep -1")
            << QByteArray(axis1).replace("\"microstep\": 16", "\"microstep\": -1")
            << "line 2: motor_params[0]: \"microstep\" must be 0, 2, 4, 8, 16, 32, 64 or 128, not "
               "-1";
        QTest::newRow("key missing") << QByteArray(axis1).replace("\"max_speed\": 1,", "")
                                     << "line 1: motor_params[0]: \"max_speed\" is missing";
        QTest::newRow("limit mode 4")
            << QByteArray("{\"global_param\": {\"exti_enable\": 1,"
                          "\"led_enable\": 1, \"exti_switch\": 0, \"exti_mode\": 4}}")
            << "exti_mode";
    }
    void write_params_bad_files() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        QTemporaryDir dir;
        QFile file(dir.filePath("bad.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        peer->start(node.script());
        const Run run = ctl({"write-params", "1", file.fileName()});
        QCOMPARE(run.code, 3);
        QVERIFY2(run.err.contains(message), qPrintable(run.err));
        // The file has to pass as a whole before the node is contacted, so a faulty entry can't
        // leave the node half written.
        QVERIFY(peer->frames().isEmpty());
    }

    void write_params_without_solenoids() {
        QTemporaryDir dir;
        QFile file(dir.filePath("global.json"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("{\"global_param\": {\"exti_enable\": 0, \"led_enable\": 1,"
                   " \"exti_switch\": 1, \"exti_mode\": 0, \"solenoid1_enable\": null}}");
        file.close();
        peer->start(node.script());
        const Run run = ctl({"write-params", "1", file.fileName()});
        QCOMPARE(run.code, 0);
        // The null counts as a missing key, so no J or K part is sent. n1 stands for led_enable
        // alone, and I10 for switch 1 and mode 0.
        QCOMPARE(peer->frames(), (QList<QByteArray>{"/1&", "/1n1I10R"}));
    }
};

QTEST_GUILESS_MAIN(TestCtlCmdset)
#include "test_ctl_cmdset.moc"
