// kvx208ctl's all-baud scan and set-baud-from against the bus simulator.
#include "bus_simulator.h"
#include "support/test_timing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

#include <memory>

namespace {

// The default code of -1 matches none of the exit codes expected below (0, 1 or 2), so a run that
// never produced a result fails its first comparison.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

// Each test builds a fresh simulator with start(), runs the real command line tool as a separate
// process on the simulator's device path, and then compares three views of the run: exit code and
// output, the journal of frames on the line, and the nodes' own settings.
class TestCtlSimBaud : public QObject {
    Q_OBJECT

    std::unique_ptr<BusSimulator> sim;

    // Tests call this themselves, before ctl() and before any access to sim, which is null until
    // then. Nodes are added before the simulator starts.
    void start() {
        sim = std::make_unique<BusSimulator>();
        // Three nodes at three different rates, so no single rate finds them all. Node 1 names no
        // rate and is expected at 9600 in plain mode; node 4 is the one in check mode.
        for (const QString& spec :
             QStringList{"1:product=KVX208-A1", "4:check,baud=19200,product=KVX208-B4",
                         "9:baud=115200,product=KVX208-C2"})
            sim->add_node(NodeSetup::parse(spec));
        sim->start();
    }

    // The port and timeout go before args, so a test can put further options such as --baud ahead
    // of the command word. The call blocks without running this thread's event loop until the tool
    // exits.
    Run ctl(const QStringList& args) {
        QProcess p;
        // A short reply wait keeps 14 rates x 15 addresses within a minute,
        // yet long enough for a slow reply on a loaded machine.
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
                QStringList{"--port", sim->device_path(), "--timeout",
                            QString::number(test_timing::reply_ms)} +
                    args);
        // Four minutes at most. On a timeout, or if the tool could not be started, the default Run
        // is returned, and the QProcess destructor kills a process still running.
        if (!p.waitForFinished(240000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // Needs at least one frame in the journal, as constLast() has nothing to return from an empty
    // list.
    int last_line_baud() const { return sim->journal().constLast().line_baud; }

private slots:
    // Qt Test calls this after every data row, also a failed one. A rate changed by one row
    // therefore never reaches the next, and a journal callback goes away with its simulator.
    void cleanup() { sim.reset(); }

    void all_bauds_scan_data() {
        QTest::addColumn<bool>("json");
        QTest::addColumn<QList<int>>("rates"); // --rates; none: every offered rate
        // The one search of every rate in the suite: at 110 baud alone each
        // frame's line time adds up to 13.6 s.
        QTest::newRow("text, every rate") << false << QList<int>{};
        // The rates are deliberately unsorted, so the result shows whether the given order is
        // kept: nodes 9, 4 and 1. No node sits at 38400, which covers a rate where nothing
        // answers.
        QTest::newRow("json, four rates") << true << QList<int>{115200, 19200, 9600, 38400};
    }

    // Nodes at 9600, 19200 (check mode) and 115200 are all listed with their
    // rate, found from a port set to 38400.
    void all_bauds_scan() {
        QFETCH(bool, json);
        QFETCH(QList<int>, rates);
        start();
        QStringList rate_list;
        for (const int rate : rates)
            rate_list << QString::number(rate);
        const Run r = ctl(QStringList{"--baud", "38400", "scan", "--all-bauds"} +
                          (rates.isEmpty() ? QStringList{}
                                           : QStringList{"--rates", rate_list.join(u',')}) +
                          (json ? QStringList{"--json"} : QStringList{}));
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString());
        if (json) {
            const QJsonObject o = QJsonDocument::fromJson(r.out.toUtf8()).object();
            const QJsonArray nodes = o["nodes"].toArray();
            // QCOMPARE leaves the function on failure, so the indexing below is reached only with
            // three entries.
            QCOMPARE(nodes.size(), 3);
            // In the order of the rates searched.
            QCOMPARE(nodes[0]["node"].toInt(), 9);
            QCOMPARE(nodes[0]["baud"].toInt(), 115200);
            QCOMPARE(nodes[0]["product"].toString(), "KVX208-C2");
            QCOMPARE(nodes[1]["node"].toInt(), 4);
            QCOMPARE(nodes[1]["baud"].toInt(), 19200);
            QCOMPARE(nodes[1]["mode"].toString(), "check");
            QCOMPARE(nodes[2]["node"].toInt(), 1);
            QCOMPARE(nodes[2]["baud"].toInt(), 9600);
            QCOMPARE(o["errors"].toArray().size(), 0);
        } else {
            // Trimming drops the final newline, which would otherwise give an extra empty item.
            // Three nodes and the summary make four lines, here in rising order of rate: 9600,
            // 19200, 115200.
            const QStringList lines = r.out.trimmed().split(u'\n');
            QCOMPARE(lines.size(), 4);
            QVERIFY2(lines[0].startsWith("1\tKVX208-A1\t") &&
                         lines[0].endsWith("\tplain\t9600 baud"),
                     qPrintable(lines[0]));
            QVERIFY2(lines[1].startsWith("4\tKVX208-B4\t") &&
                         lines[1].endsWith("\tcheck\t19200 baud"),
                     qPrintable(lines[1]));
            QVERIFY2(lines[2].endsWith("\tplain\t115200 baud"), qPrintable(lines[2]));
            QCOMPARE(lines[3], "3 node(s) found at 14 baud rate(s)");
        }
        // The rates asked for were tried, in their order, and the port went
        // back to its own rate.
        QList<int> tried;
        // Runs of frames at one rate collapse to a single entry: 115200, 115200, 19200 becomes
        // 115200, 19200. A rate returned to later is listed again, so the checks below also notice
        // a rate searched twice.
        for (const JournalEntry& e : sim->journal())
            if (tried.isEmpty() || tried.last() != e.line_baud)
                tried << e.line_baud;
        if (rates.isEmpty()) {
            QCOMPARE(tried.size(), 14);
            QCOMPARE(tried.first(), 110);
            QCOMPARE(tried.last(), 256000);
        } else {
            QCOMPARE(tried, rates);
        }
    }

    // Messages are compared as prefixes. The first row spells out the whole list of offered rates;
    // the others give just enough to tell the errors apart.
    void rates_refused_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("not offered")
            << QStringList{"scan", "--all-bauds", "--rates", "9600,12345"}
            << "error: --rates takes offered baud rates separated by commas, each once, not "
               "'9600,12345' (offered: 110 300 600 1200 2400 4800 9600 14400 19200 38400 56000 "
               "115200 128000 256000)";
        QTest::newRow("twice") << QStringList{"scan", "--all-bauds", "--rates", "9600,9600"}
                               << "error: --rates takes offered baud rates";
        // The trailing comma leaves an empty second item after 9600, which must be refused and not
        // skipped.
        QTest::newRow("empty item") << QStringList{"scan", "--all-bauds", "--rates", "9600,"}
                                    << "error: --rates takes offered baud rates";
        QTest::newRow("without --all-bauds")
            << QStringList{"scan", "--rates", "9600"}
            << "error: --rates goes with scan --all-bauds";
        QTest::newRow("another command") << QStringList{"identify", "1", "--rates", "9600"}
                                         << "error: identify does not take --rates";
    }

    // Usage errors: exit 2 and nothing on the line.
    void rates_refused() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        // The simulator runs even though no frame is expected, because its empty journal is the
        // proof that the arguments were refused before anything was sent.
        start();
        const Run r = ctl(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.startsWith(message), qPrintable(r.err));
        QVERIFY(sim->journal().isEmpty());
    }

    // Code 0 means the node moved, 1 that it did not answer, and 2 a usage error. For codes 1 and
    // 2 node_baud is the rate the node started with.
    void set_baud_from_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("message");
        QTest::addColumn<int>("node");
        QTest::addColumn<int>("node_baud"); // afterwards

        QTest::newRow("plain node from 115200")
            << QStringList{"set-baud-from", "9", "115200"} << 0
            << "node 9 moved from 115200 to 9600 baud (KVX208-C2, plain mode)" << 9 << 9600;
        // The last argument is the node's present rate and --baud is the target. Without --baud
        // the target is 9600, as in the row above.
        QTest::newRow("check-mode node from 19200, to 56000")
            << QStringList{"--baud", "56000", "set-baud-from", "4", "19200"} << 0
            << "node 4 moved from 19200 to 56000 baud (KVX208-B4, check mode)" << 4 << 56000;
        QTest::newRow("--check") << QStringList{"--check", "set-baud-from", "4", "19200"} << 0
                                 << "node 4 moved from 19200 to 9600 baud" << 4 << 9600;
        QTest::newRow("not at that rate")
            << QStringList{"set-baud-from", "9", "19200"} << 1
            << "error: node 9 (address 9) did not answer at 19200 baud" << 9 << 115200;
        QTest::newRow("--plain for a check-mode node")
            << QStringList{"--plain", "set-baud-from", "4", "19200"} << 1
            << "error: node 4 (address 4) did not answer at 19200 baud" << 4 << 19200;
        // Node 1 is already at 9600, and so is the target when --baud is left out.
        QTest::newRow("same rate")
            << QStringList{"set-baud-from", "1", "9600"} << 2
            << "error: the node's rate and --baud are both 9600" << 1 << 9600;
        QTest::newRow("rate not offered")
            << QStringList{"set-baud-from", "9", "115201"} << 2
            << "error: the node's rate is not an offered baud rate" << 9 << 115200;
        QTest::newRow("--baud not offered")
            << QStringList{"--baud", "12345", "set-baud-from", "9", "115200"} << 2
            << "error: --baud takes one of the offered rates 110 300" << 9 << 115200;
        // A number parser that ignores trailing white space would read this as 115200 and go on to
        // move node 9.
        QTest::newRow("rate with a carriage return")
            << QStringList{"set-baud-from", "9", "115200\r"} << 2
            << "error: the node's rate is not an offered baud rate" << 9 << 115200;
    }

    void set_baud_from() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, message);
        QFETCH(int, node);
        QFETCH(int, node_baud);
        start();
        const Run r = ctl(args);
        QCOMPARE(r.code, code);
        // Success is reported on standard output and errors on standard error; a mismatch prints
        // both.
        QVERIFY2((code == 0 ? r.out : r.err).startsWith(message), qPrintable(r.out + r.err));
        // Asks the simulated node itself, so the tool's own message is not taken as proof. The
        // node must be one that start() added, since the result is dereferenced.
        QCOMPARE(sim->snapshot(node)->settings.baud, node_baud);
        if (code == 2)
            QVERIFY(sim->journal().isEmpty()); // nothing was sent
        if (code == 0) {
            // Confirmed at the new rate: the last frame went out there and was answered.
            QCOMPARE(last_line_baud(), node_baud);
            QVERIFY(sim->journal().constLast().answered);
        }
    }

    // The node takes the baud frame but is not heard at the new rate.
    void set_baud_from_fails_when_not_heard_afterwards() {
        start();
        // Set after start(), which creates the simulator. Frames up to the baud change pass
        // normally, so the tool gets through the first stage at 115200; the fault takes hold once
        // that frame is journaled.
        sim->set_journal_callback([this](const JournalEntry& e) {
            // The text matches because the command below gives no --baud and so moves the node to
            // 9600. Another target rate would need another text here.
            if (e.text.contains("b9600")) {
                FaultOptions deaf;
                deaf.drop = 1.0;
                sim->set_faults(deaf);
            }
        });
        const Run r = ctl({"set-baud-from", "9", "115200"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.startsWith("error: node 9 (address 9) did not answer at 9600 baud after "
                                  "the change"),
                 qPrintable(r.err));
        // No "moved" line may appear when the new rate could not be confirmed.
        QCOMPARE(r.out, QString());
    }
};

// Runs with a QCoreApplication, so no display is needed. The moc file is included below because
// the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestCtlSimBaud)
#include "test_ctl_sim_baud.moc"
