// kvx208ctl as scripts use it: a separate process against a scripted line.
#include "services/kvx208.h"
#include "support/pty_peer.h"
#include "support/test_timing.h"

#include <QProcess>
#include <QTest>

namespace {

// Node 1 answers plainly, node 10 only in check mode.
PtyPeer::Reply two_nodes(const QByteArray& frame) {
    // The identify tests expect this reply to be split into the product (first word), the version
    // (up to r7) and the timestamp (the rest).
    const QByteArray ident = "& KVX208-B4 HW1 FW2.0.4 r7 2024-05-01 13:45:10 build 42";
    if (frame.startsWith("/1")) {
        return {PtyPeer::plain_reply(frame.endsWith('&') ? ident : "` 1,2,3,4")};
    }
    // Address 10 is written ':', the character that follows '9' in ASCII. A frame without a
    // matching CRC in its last two bytes gets no answer, so a plain "/:&" stays silent and the
    // tool has to try check mode.
    if (frame.startsWith("/:") && frame.size() > 2 &&
        Kvx208::modbus_crc16(frame.chopped(2)) == frame.right(2)) {
        // The CRC has to come off first, since otherwise the frame ends in CRC bytes and not in
        // '&'.
        const QByteArray text = frame.chopped(2);
        return {PtyPeer::check_reply(10, text.endsWith('&') ? ident : "` 7")};
    }
    return {};
}

} // namespace

class TestCtl : public QObject {
    Q_OBJECT

    struct Result {
        // Stays -1 when the process does not start or does not finish in time. No test expects
        // that value, so the comparison of the exit code fails.
        int code = -1;
        QString out;
        QString err;
    };

    // Runs the real program to its end and collects both output streams. The path is joined at
    // compile time, so KVX_BIN_DIR must be a string literal.
    Result ctl(const QStringList& args) {
        QProcess p;
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"), args);
        if (!p.waitForFinished(30000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    PtyPeer peer;

private slots:
    // Qt Test calls this once before the other tests, which all take the line's path from the
    // running peer.
    void initTestCase() { peer.start(two_nodes); }

    void identify_data() {
        QTest::addColumn<QString>("addr");
        QTest::addColumn<QString>("mode");
        QTest::newRow("plain by number") << "1"
                                         << "plain";
        QTest::newRow("check by number") << "10"
                                         << "check";
        QTest::newRow("check by character") << ":"
                                            << "check";
    }
    void identify() {
        QFETCH(QString, addr);
        QFETCH(QString, mode);
        // No mode is passed, so the mode in the output is the one the tool found by itself.
        const Result r = ctl({"--port", peer.slave_path(), "identify", addr});
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.contains("product:   KVX208-B4\n"), qPrintable(r.out));
        QVERIFY(r.out.contains("version:   KVX208-B4 HW1 FW2.0.4 r7\n"));
        QVERIFY(r.out.contains("timestamp: 2024-05-01 13:45:10 build 42\n"));
        QVERIFY(r.out.contains("mode:      " + mode + "\n"));
    }

    void silent_node_is_an_error() {
        // two_nodes has no answer for address 5. With no options given, the message also fixes the
        // defaults of 9600 baud and 200 ms.
        const Result r = ctl({"--port", peer.slave_path(), "identify", "5"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QString("error: node 5 (address 5): no reply to /5& in plain or check "
                                "mode; check that a node is set to address 5, powered and "
                                "wired, and listens at 9600 baud ('kvx208ctl scan --all-bauds' "
                                "finds its rate), or try a longer --timeout than 200 ms\n"));
    }

    void send_applies_check_mode_and_logs_with_v() {
        // The frame is given without a CRC, yet node 10 answers only with a valid one, so the
        // reply shows that the tool added it. The log leaves the CRC out, and other lines may come
        // before these two.
        const Result r = ctl({"--port", peer.slave_path(), "-v", "send", "/:?aA"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("` 7\n"));
        QVERIFY2(r.err.endsWith(">>>/:?aA\n<<<b'` 7'\n"), qPrintable(r.err));
    }

    void scan_lists_answering_nodes() {
        // Silent addresses cost waiting time, so the timeout comes from the shared test timing and
        // not from the tool's default.
        const Result r = ctl({"--port", peer.slave_path(), "--timeout",
                              QString::number(test_timing::reply_ms), "scan"});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, QString("1\tKVX208-B4\tKVX208-B4 HW1 FW2.0.4 r7\tplain\n"
                                "10\tKVX208-B4\tKVX208-B4 HW1 FW2.0.4 r7\tcheck\n"
                                "2 node(s) found\n"));
    }

    // Exit code 2 stands for a wrong command line and 1 for a port that fails to open. The parity
    // row names a port "x" and still expects 2, so options must be checked before the port is
    // opened.
    void usage_and_port_failures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("no command")
            << QStringList{"--port", "/dev/null"} << 2 << "no command given";
        QTest::newRow("unknown command")
            << QStringList{"--port", "/dev/null", "fly"} << 2 << "unknown command 'fly'";
        QTest::newRow("node out of range")
            << QStringList{"--port", "/dev/null", "identify", "16"} << 2 << "not a node: '16'";
        QTest::newRow("no port") << QStringList{"identify", "1"} << 2 << "--port is required";
        QTest::newRow("bad parity")
            << QStringList{"--port", "x", "--parity", "Q", "scan"} << 2 << "--parity takes";
        QTest::newRow("missing device")
            << QStringList{"--port", "/dev/kvx208-none", "identify", "1"} << 1
            << "error: could not open port /dev/kvx208-none";
    }
    void usage_and_port_failures() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        const Result r = ctl(args);
        QCOMPARE(r.code, code);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestCtl)
#include "test_ctl.moc"
