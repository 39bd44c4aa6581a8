// kvx208ctl as a well-behaved command-line tool, against scripted nodes:
// help and version, options anywhere, JSON output, reply wait, retries,
// a known check mode, escaped node texts, port names, table widths.
#include "services/kvx208.h"
#include "support/pty_peer.h"

#include "support/test_timing.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

namespace {

// While code is -1 the program did not start or did not finish in time, and both strings are
// empty.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// The tool splits this into the product KVX208-B4, a version that runs from the product up to the
// single 4, and the timestamp from 2024 on.
const QByteArray ident = "& KVX208-B4 V2 0 4 2024 01 01 12:00:00";

// Plain nodes 1 and 3; node 2 (when `bad_node`) sends an identification that
// is not UTF-8; node 4 answers only in check mode. Replies come `delay_ms`
// late; the first `drop` queries after identification go unanswered.
struct ScriptedLine {
    // Atomic because tests also set these two after peer->start(), while the script is in use. The
    // plain members below are set before the start.
    std::atomic_int delay_ms{0};
    std::atomic_int drop{0};
    bool bad_node = false;
    QByteArray node1_ident = ident;
    QByteArray positions = "5,-6,7,8";

    // The script keeps a pointer to this object, so the object has to outlive the peer's use of
    // it. Node 4 is handled first, and delay_ms and drop don't apply to it.
    PtyPeer::Script script() {
        return [this](const QByteArray& frame) -> PtyPeer::Reply {
            // More than 4 bytes means an address, at least one body character and the CRC. A plain
            // /4& has 3 bytes, falls through to the node test below and gets no reply, so the tool
            // has to try check mode.
            if (frame.startsWith("/4") && frame.size() > 4 &&
                Kvx208::modbus_crc16(frame.chopped(2)) == frame.right(2)) {
                const QByteArray body = frame.chopped(2).mid(2);
                return {PtyPeer::check_reply(4, body == "&" ? ident : "` 0")};
            }
            const QByteArray body = frame.mid(2);
            // The address is one character counted from '0', so '?' comes out as 15. A frame
            // shorter than two bytes gives 0 and is ignored.
            const int node = frame.size() > 1 ? frame[1] - '0' : 0;
            // The bytes FF and FE can't occur in UTF-8. Without bad_node, node 2 is as silent as
            // an absent one.
            if (node == 2 && bad_node && body == "&")
                return {PtyPeer::plain_reply("& KVX208\xFF\xFE V2 0 4 2024 01 01 12:00:00")};
            if (node != 1 && node != 3)
                return {};
            // Answered ahead of the drop count, so a dropped frame is the query or command itself
            // and not the identification.
            if (body == "&")
                return {PtyPeer::plain_reply(node == 1 ? node1_ident : ident), delay_ms};
            if (drop > 0) {
                --drop;
                return {};
            }
            if (body == "?aA")
                return {PtyPeer::plain_reply("` " + positions), delay_ms};
            if (body == "?1" || body == "?3" || body == "?aV" || body == "?9")
                return {PtyPeer::plain_reply("` 1,2,3,4,5"), delay_ms};
            if (body.startsWith('?'))
                return {PtyPeer::plain_reply("` 9"), delay_ms};
            // The answer to a command holds an escape sequence and a tab, so node_texts_escaped()
            // can see whether send prints them raw.
            return {PtyPeer::plain_reply("\x1b[31mok\t"), delay_ms};
        };
    }
};

} // namespace

class TestCtlManners : public QObject {
    Q_OBJECT

    std::unique_ptr<PtyPeer> peer;
    // Replaced as a whole for each test, because its atomic members make a ScriptedLine impossible
    // to assign.
    std::unique_ptr<ScriptedLine> line;
    // Shared by all tests of the run, so the links that port_names() makes stay here until the
    // end.
    QTemporaryDir dir;

    // Adds no options of its own, so a test decides where --port stands or leaves it out. Unless
    // cwd is given, the program runs in the temporary folder, which keeps relative port names away
    // from the folder the tests were started in.
    Run ctl(const QStringList& args, const QString& cwd = QString()) {
        QProcess p;
        p.setWorkingDirectory(cwd.isEmpty() ? dir.path() : cwd);
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"), args);
        if (!p.waitForFinished(60000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    QString port() const { return peer->slave_path(); }

private slots:
    void init() {
        peer = std::make_unique<PtyPeer>();
        line = std::make_unique<ScriptedLine>();
    }
    // The peer goes away before init() replaces the line that its script points to.
    void cleanup() { peer.reset(); }

    void version_and_help() {
        const Run version = ctl({"--version"});
        QCOMPARE(version.code, 0);
        QCOMPARE(version.out, QString("kvx208ctl 2.0.4\n"));

        const Run help = ctl({"help", "zero"});
        QCOMPARE(help.code, 0);
        QVERIFY2(help.out.startsWith("usage: kvx208ctl zero ADDR AXIS|all VALUE\n"),
                 qPrintable(help.out));
        QVERIFY(help.out.contains("3  a file could not be read or written"));
        QCOMPARE(ctl({"zero", "--help"}).out, help.out);
        QCOMPARE(ctl({"--help", "zero"}).out, help.out);

        const Run all = ctl({"--help"});
        QCOMPARE(all.code, 0);
        for (const char* code : {"  0  success", "  1  a node or the line failed", "  2  bad usage",
                                 "  3  a file could not be read"})
            QVERIFY2(all.out.contains(code), code);
        QCOMPARE(ctl({"help", "fly"}).code, 2);

        // On Linux every write to /dev/full fails as if the disk were full. The tool has to notice
        // this on its standard output and end with code 3, not report success for text that was
        // lost.
        QProcess full;
        full.setStandardOutputFile("/dev/full");
        full.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"), {"--help"});
        QVERIFY(full.waitForFinished(30000));
        QCOMPARE(full.exitCode(), 3);
    }

    // Options may come after the command and its arguments.
    void options_anywhere() {
        peer->start(line->script());
        const Run r = ctl({"position", "1", "2", "--port", port(), "-v", "--baud", "115200"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("-6\n"));
        // The -v trace goes to stderr, which leaves stdout with nothing but the result.
        QVERIFY2(r.err.contains(">>>/1?aA\n<<<b'` 5,-6,7,8'\n"), qPrintable(r.err));
    }

    void json_output() {
        peer->start(line->script());
        // Output that isn't JSON gives an empty object here, so the comparisons below fail on it.
        const QJsonObject id =
            QJsonDocument::fromJson(ctl({"--port", port(), "identify", "1", "--json"}).out.toUtf8())
                .object();
        QCOMPARE(id.value("node").toInt(), 1);
        QCOMPARE(id.value("product").toString(), QString("KVX208-B4"));
        QCOMPARE(id.value("mode").toString(), QString("plain"));
        QCOMPARE(id.value("timestamp").toString(), QString("2024 01 01 12:00:00"));

        const QJsonObject pos =
            QJsonDocument::fromJson(
                ctl({"--port", port(), "position", "1", "2", "--json"}).out.toUtf8())
                .object();
        QCOMPARE(pos.value("position").toInteger(), -6);

        const Run scan =
            ctl({"--port", port(), "--timeout", QString::number(test_timing::reply_ms), "scan",
                 "--json"});
        QCOMPARE(scan.code, 0);
        const QJsonObject s = QJsonDocument::fromJson(scan.out.toUtf8()).object();
        // Nodes 1, 3 and 4 answer; node 2 stays silent, which is no error. Index 2 is therefore
        // node 4, found in check mode.
        QCOMPARE(s.value("nodes").toArray().size(), 3);
        QCOMPARE(s.value("nodes").toArray().at(2).toObject().value("mode").toString(),
                 QString("check"));
        QVERIFY(s.value("errors").toArray().isEmpty());

        line->drop = 1;
        const Run missing = ctl({"--port", port(), "position", "1", "2", "--json"});
        QCOMPARE(missing.code, 1);
        // isNull() is false for an absent key, so this demands an explicit null, and output that
        // isn't JSON fails too.
        QVERIFY(QJsonDocument::fromJson(missing.out.toUtf8()).object().value("position").isNull());
    }

    // With --json a failure prints a document too: what was known, null for
    // the rest, and the reason; the exit code is the same as without --json.
    void json_on_failure_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<bool>("trouble"); // the first query after identification is dropped
        QTest::addColumn<int>("code");
        QTest::addColumn<QJsonObject>("known");
        QTest::addColumn<QString>("error");
        const QJsonValue null = QJsonValue::Null;
        QTest::newRow("identify, no node")
            << QStringList{"identify", "5"} << false << 1
            << QJsonObject{{"node", 5},       {"address", "5"},    {"product", null},
                           {"version", null}, {"timestamp", null}, {"mode", null}}
            << "node 5 (address 5): no reply to /5& in plain or check mode; ";
        // Even the node stays null here, since x names none, and the call counts as bad usage with
        // code 2. In the row above the address was valid, so it is reported.
        QTest::newRow("identify, not a node")
            << QStringList{"identify", "x"} << false << 2
            << QJsonObject{{"node", null},    {"address", null},   {"product", null},
                           {"version", null}, {"timestamp", null}, {"mode", null}}
            << "not a node: 'x'";
        QTest::newRow("position, lost reply")
            << QStringList{"position", "1", "2"} << true << 1
            << QJsonObject{{"node", 1}, {"axis", 2}, {"position", null}}
            << "node 1: no reply to /1?aA; ";
        QTest::newRow("status, no node")
            << QStringList{"status", "7"} << false << 1
            << QJsonObject{{"node", 7},           {"port_status", null},
                           {"run_status", null},  {"motor5_enabled", null},
                           {"limit_flag", null},  {"upper_limit", null},
                           {"lower_limit", null}, {"busy", null}}
            << "node 7 (address 7): no reply";
        QTest::newRow("params, no node")
            << QStringList{"params", "6"} << false << 1 << QJsonObject{{"motor_params", null}}
            << "node 6 (address 6): no reply";
        // This --port follows the one that json_on_failure() puts in front, so the last one given
        // has to win.
        QTest::newRow("scan, no port")
            << QStringList{"scan", "--port", "/nonexistent/tty"} << false << 1
            << QJsonObject{{"nodes", null}, {"errors", null}} << "could not open port";
    }
    void json_on_failure() {
        QFETCH(QStringList, args);
        QFETCH(bool, trouble);
        QFETCH(int, code);
        QFETCH(QJsonObject, known);
        QFETCH(QString, error);
        line->drop = trouble ? 1 : 0;
        peer->start(line->script());
        const Run r = ctl(QStringList{"--port", port(), "--timeout", QString::number(test_timing::reply_ms), "--json"} + args);
        QCOMPARE(r.code, code);
        QJsonParseError parsed;
        QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8(), &parsed).object();
        QVERIFY2(parsed.error == QJsonParseError::NoError, qPrintable(r.out));
        // take() removes the reason, so what remains can be compared whole with the known members;
        // an extra or a missing key then fails.
        const QString reason = doc.take("error").toString();
        QVERIFY2(reason.startsWith(error), qPrintable(reason));
        // stderr and the document have to give the same reason, in full, although the row fixes
        // just its start.
        QVERIFY2(r.err.startsWith("error: " + reason), qPrintable(r.err));
        QCOMPARE(doc, known);
    }

    // A scan with a node whose replies cannot be read lists what it found,
    // the errors, and an "error" member.
    void scan_json_with_a_bad_node() {
        line->bad_node = true;
        peer->start(line->script());
        const Run r = ctl({"--port", port(), "--timeout", QString::number(test_timing::reply_ms), "scan", "--json"});
        QCOMPARE(r.code, 1);
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        // Nodes 1, 3 and 4 are still listed, while node 2 goes to the errors and turns the exit
        // code into 1.
        QCOMPARE(doc.value("nodes").toArray().size(), 3);
        QCOMPARE(doc.value("errors").toArray().size(), 1);
        QCOMPARE(doc.value("error").toString(),
                 QString("1 node(s) with bad replies; see \"errors\""));
    }

    // A node whose identification is not UTF-8 gets its own line; the scan goes on.
    void scan_goes_on_after_a_bad_node() {
        line->bad_node = true;
        peer->start(line->script());
        const Run r =
            ctl({"--port", port(), "--timeout", QString::number(test_timing::reply_ms), "scan"});
        QCOMPARE(r.code, 1);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        // Three good nodes, one error line and the summary make five.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines[0], QString("1\tKVX208-B4\tKVX208-B4 V2 0 4\tplain"));
        QVERIFY2(lines[1].startsWith("2\terror: "), qPrintable(lines[1]));
        QCOMPARE(lines[2], QString("3\tKVX208-B4\tKVX208-B4 V2 0 4\tplain"));
        QCOMPARE(lines[3], QString("4\tKVX208-B4\tKVX208-B4 V2 0 4\tcheck"));
        QCOMPARE(lines[4], QString("3 node(s) found, 1 with bad replies"));
        // '?' is '0' + 15, so this frame shows that the scan went on well past node 2.
        QVERIFY(peer->frames().contains("/?&"));
    }

    // Control characters from the node never reach the terminal raw.
    void node_texts_escaped() {
        // ESC [2J would clear a terminal's screen. The escape, the tab and the BEL end up in
        // product, version and timestamp, so each of the three printed fields is tested.
        line->node1_ident = "& KVX\x1b[2J V2\t0 4 5 2024 01 01 12:00:00\x07";
        peer->start(line->script());
        const Run id = ctl({"--port", port(), "identify", "1"});
        QCOMPARE(id.code, 0);
        QVERIFY2(id.out.contains("product:   KVX\\x1b[2J\n"), qPrintable(id.out));
        QVERIFY(id.out.contains("version:   KVX\\x1b[2J V2\\t0 4 5\n"));
        QVERIFY(id.out.contains("timestamp: 2024 01 01 12:00:00\\x07\n"));
        QVERIFY(!id.out.contains('\x1b'));
        const Run send = ctl({"--port", port(), "-v", "send", "/1TR"});
        QCOMPARE(send.code, 0);
        QCOMPARE(send.out, QString("\\x1b[31mok\\t\n"));
        // -v shows the reply on stderr as well, so the trace has to be escaped like the result.
        QVERIFY(!send.err.contains('\x1b'));
    }

    void reply_wait() {
        line->delay_ms = 400;
        peer->start(line->script());
        // No --timeout is given, so the tool's own wait has to be shorter than the 400 ms delay.
        // --plain keeps it to plain mode, so no checked attempt follows.
        const Run quick = ctl({"--port", port(), "--plain", "identify", "1"});
        QCOMPARE(quick.code, 1);
        QVERIFY2(quick.err.startsWith("error: node 1 (address 1): no reply to /1& in plain mode; "),
                 qPrintable(quick.err));
        const Run patient =
            ctl({"--port", port(), "--plain", "--timeout", "1500", "identify", "1"});
        QCOMPARE(patient.err, QString());
        QCOMPARE(patient.code, 0);
    }

    void retries_for_queries() {
        peer->start(line->script());
        line->drop = 1;
        QCOMPARE(ctl({"--port", port(), "position", "1", "2"}).code, 1);
        // The first run used up the count, so it is set again. This time the retry gets through:
        // one ?aA from the first run and two from the second make 3.
        line->drop = 1;
        const Run again = ctl({"--port", port(), "position", "1", "2", "--retries", "1"});
        QCOMPARE(again.code, 0);
        QCOMPARE(again.out, QString("-6\n"));
        QCOMPARE(peer->frames().count("/1?aA"), 3);
    }

    // A script that knows the mode spends one identification frame, in that mode.
    void known_mode() {
        peer->start(line->script());
        QCOMPARE(ctl({"--port", port(), "--check", "stop", "4"}).code, 0);
        QList<QByteArray> frames = peer->frames();
        QCOMPARE(frames.size(), 2);
        QCOMPARE(frames[0], "/4&" + Kvx208::modbus_crc16("/4&"));
        QCOMPARE(frames[1], "/4TR" + Kvx208::modbus_crc16("/4TR"));

        const Run absent = ctl({"--port", port(), "--plain", "stop", "5"});
        QCOMPARE(absent.code, 1);
        // mid(2) skips the two frames of the first run. One plain identification is left: no
        // checked attempt and no stop command follow it.
        QCOMPARE(peer->frames().mid(2), QList<QByteArray>{"/5&"});

        // Without the hint a check-mode node costs a plain attempt first.
        QCOMPARE(ctl({"--port", port(), "stop", "4"}).code, 0);
        // The runs sent 2, 1 and 3 frames: this one needs a plain identification, a checked one
        // and the checked stop. Index 3 is the plain attempt.
        QCOMPARE(peer->frames().size(), 6);
        QCOMPARE(peer->frames()[3], QByteArray("/4&"));
    }

    void params_columns_fit_their_values() {
        // The lowest 32-bit value takes 11 characters, more than the 8 of its heading, so the
        // column has to grow.
        line->positions = "-2147483648,5,6,7";
        peer->start(line->script());
        const Run r = ctl({"--port", port(), "params", "1"});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 5);
        // Equal lengths show that rows and header are padded to the same total width.
        for (const QString& l : lines)
            QCOMPARE(l.size(), lines[0].size());
        // Points just behind the heading, which is 8 letters long. A row cut there ends in its
        // full position value only if the values are right-aligned with the heading.
        const qsizetype end = lines[0].indexOf("position") + 8;
        QCOMPARE(lines[1].mid(0, end).split(' ', Qt::SkipEmptyParts).last(),
                 QString("-2147483648"));
        QCOMPARE(lines[2].mid(0, end).split(' ', Qt::SkipEmptyParts).last(), QString("5"));
        QVERIFY(lines[1].contains("-2147483648  "));
    }

    // --port: a path with "/" relative to the working folder, a bare name in
    // the working folder first; errors name the paths tried.
    void port_names() {
        peer->start(line->script());
        QVERIFY(QDir(dir.path()).mkpath("sub"));
        // Both links lead to the peer's pseudo-terminal, so identify succeeds if the name given is
        // resolved from the working folder.
        QVERIFY(QFile::link(port(), dir.filePath("sub/bus")));
        QVERIFY(QFile::link(port(), dir.filePath("bus")));
        QCOMPARE(ctl({"--port", "sub/bus", "identify", "1"}).code, 0);
        QCOMPARE(ctl({"--port", "bus", "identify", "1"}).code, 0);
        const Run missing = ctl({"--port", "sub/none", "identify", "1"});
        QCOMPARE(missing.code, 1);
        QVERIFY2(missing.err.startsWith("error: could not open port " +
                                        QDir(dir.path()).absoluteFilePath("sub/none") + ": "),
                 qPrintable(missing.err));
        const Run bare = ctl({"--port", "kvx208-none", "identify", "1"});
        QCOMPARE(bare.code, 1);
        // Compared whole, so both paths that were tried and the hint about the ports command have
        // to appear.
        QCOMPARE(bare.err, "error: could not open port kvx208-none: neither " +
                               QDir(dir.path()).absoluteFilePath("kvx208-none") +
                               " nor /dev/kvx208-none exists; 'kvx208ctl ports' lists the "
                               "serial ports\n");
    }
};

// Runs with a QCoreApplication and no GUI, so the tests need no display.
QTEST_GUILESS_MAIN(TestCtlManners)
#include "test_ctl_manners.moc"
