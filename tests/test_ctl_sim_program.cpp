// kvx208ctl program read/write/run/flash and autorun against the bus
// simulator: one command set file into two nodes, and back out of one.
#include "bus_simulator.h"
#include "services/command_set_file.h"

#include "support/test_timing.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

namespace {

// Runs the kvx208ctl binary as a child process against a simulated bus and checks both ends: the
// exit code and text the tool gives, and the frames and memory the simulated nodes end up with. A
// test writes a list of steps to a command set file, passes its path to the tool, then compares
// the node's snapshot with the same steps packed into 32-bit words. The simulator is rebuilt for
// each test function and data row, so its journal and node memory start empty, while the temporary
// directory is shared by them all.
OfflineCmd step(const QString& cmd, int option, int value) {
    OfflineCmd s;
    s.cmd = cmd;
    s.option = option;
    s.value = value;
    return s;
}

// Packs a step the way the tests expect the node to hold it: value from bit 16 up, option in bits
// 8 to 15, first character of the command in the low byte. Z with option 1 and value 15 gives 15 *
// 65536 + 256 + 90 = 983386. The option must stay within 255, or it would run into the value; cmd
// must not be empty.
quint32 word(const OfflineCmd& s) {
    return (quint32(s.value) << 16) | (quint32(s.option) << 8) | s.cmd[0].unicode();
}

// The code of -1 stands for a run that gave no result, so it equals none of the exit codes the
// tests expect.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

class TestCtlSimProgram : public QObject {
    Q_OBJECT

    std::unique_ptr<BusSimulator> sim;
    // One directory serves the whole test object. Tests that reuse a name such as p.mcmds write
    // the file again before they pass it to the tool.
    QTemporaryDir dir;
    // The last step fills both number fields, 255 in 8 bits and 65535 in 16, so its word has the
    // top bit set and a signed or narrowed conversion on the way would show up in the comparisons.
    const QList<OfflineCmd> program{step("Z", 1, 15), step("A", 1, 1000), step("W", 3, 513),
                                    step("E", 255, 65535)};

    // Blocks until the tool exits, so a test that must act during a run starts its own QProcess
    // instead. The port comes from the current simulator, which must therefore exist and be
    // started.
    Run ctl(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
                QStringList{"--port", sim->device_path()} + args);
        // A tool that cannot start, or is still running after 60 seconds, yields the default Run
        // with code -1.
        if (!p.waitForFinished(60000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    QList<quint32> words() const {
        QList<quint32> list;
        for (const OfflineCmd& s : program)
            list << word(s);
        return list;
    }

    // Keeps the journal's order, which lets the tests compare sequences of frames and not just
    // their presence.
    QByteArrayList frames_to(int node) const {
        QByteArrayList texts;
        for (const JournalEntry& entry : sim->journal())
            if (entry.node == node)
                texts << entry.text;
        return texts;
    }

private slots:
    void init() {
        sim = std::make_unique<BusSimulator>();
        NodeSetup plain;
        plain.address = 1;
        sim->add_node(plain);
        // Node 2 differs from node 1 only in address and check mode, so a write to "1,2" covers
        // both kinds of node with one file.
        NodeSetup checked;
        checked.address = 2;
        checked.checked = true;
        sim->add_node(checked);
        sim->start();
    }
    void cleanup() { sim.reset(); }

    void one_file_into_two_nodes_and_back() {
        const QString file = dir.filePath("line.mcmds");
        CommandSetFile::write(file, program);
        const Run write = ctl({"program", "write", "1,2", file, "--flash", "--force"});
        // With --force the uncatalogued step costs a warning on standard error, yet the exit code
        // stays 0.
        QCOMPARE(write.err, "warning: 1 step(s) not in the catalogue written as asked (--force)\n");
        QCOMPARE(write.code, 0);
        QCOMPARE(write.out,
                 QStringLiteral(
                     "node 1: 4 step(s) written and read back equal, stored in EEPROM; "
                     "auto-run is now off ('--autorun on' switches it on after the write)\n"
                     "node 2: 4 step(s) written and read back equal, stored in EEPROM; "
                     "auto-run is now off ('--autorun on' switches it on after the write)\n"));
        // The buffer and the stored program are separate in the snapshot: the first shows that the
        // steps arrived, the second that --flash stored them.
        for (int node : {1, 2}) {
            const NodeSnapshot snap = *sim->snapshot(node);
            QCOMPARE(snap.offline_buffer, words());
            QVERIFY(snap.memory.program);
            QCOMPARE(*snap.memory.program, words());
            QVERIFY(!snap.memory.auto_run);
        }
        // The order matters: auto-run goes off first, then the step count is announced, then the
        // steps follow. The store comes last, after the whole read-back, so a program that failed
        // the comparison would not reach EEPROM.
        QByteArrayList expected{"/1t0R", "/1i4R"};
        for (int i = 0; i < program.size(); ++i)
            expected << QByteArray("/1F") + QByteArray::number(i) + "H" +
                            QByteArray::number(word(program[i])) + "R";
        expected << "/1?b2";
        // Reading back takes two frames a step, the step's number without an H and then a query.
        // For four steps the expected list is 2 + 4 + 1 + 8 + 1 = 16 frames long.
        for (int i = 0; i < program.size(); ++i)
            expected << QByteArray("/1F") + QByteArray::number(i) + "R"
                     << "/1?b1";
        expected << "/1S0R";
        QByteArrayList sent = frames_to(1);
        // Only the tail is compared, so whatever the tool sends before it switches auto-run off is
        // left open.
        QCOMPARE(sent.mid(sent.size() - expected.size()), expected);

        const QString copy = dir.filePath("copy.mcmds");
        const Run read = ctl({"program", "read", "2", "-o", copy});
        QCOMPARE(read.err, QString());
        QCOMPARE(read.code, 0);
        QCOMPARE(read.out, "node 2: 4 step(s) read into " + copy + "; auto-run is now off\n");
        QFile original(file), back(copy);
        QVERIFY(original.open(QIODevice::ReadOnly) && back.open(QIODevice::ReadOnly));
        // Comparing bytes, not parsed steps, means the file written from node 2 must match the
        // original in its layout as well.
        QCOMPARE(back.readAll(), original.readAll());
    }

    void single_requests() {
        CommandSetFile::write(dir.filePath("p.mcmds"), program);
        QCOMPARE(ctl({"program", "write", "1", dir.filePath("p.mcmds"), "--force"}).code, 0);
        // Without --flash the steps sit in the buffer only; the later flash request is what fills
        // memory.program.
        QVERIFY(!sim->snapshot(1)->memory.program);
        QCOMPARE(ctl({"program", "run", "1", "2"}).code, 0);
        // value_or(-1) turns "no step was run" into a failed comparison instead of a read of an
        // empty optional.
        QCOMPARE(sim->snapshot(1)->last_run_step.value_or(-1), 2);
        QCOMPARE(ctl({"program", "flash", "1"}).code, 0);
        QCOMPARE(sim->snapshot(1)->memory.program.value_or(QList<quint32>{}), words());
        QCOMPARE(ctl({"autorun", "1", "on"}).code, 0);
        QVERIFY(sim->snapshot(1)->memory.auto_run);
        QCOMPARE(ctl({"autorun", "1", "off"}).code, 0);
        QVERIFY(!sim->snapshot(1)->memory.auto_run);
        const QByteArrayList sent = frames_to(1);
        // An exact count of 1 also catches a request sent twice. The off frame is not counted
        // here, because the write above sends /1t0R too.
        QCOMPARE(sent.count("/1F2r0R"), 1);
        QCOMPARE(sent.count("/1t1R"), 1);
    }

    // A write switches auto-run off and says so; --autorun switches it after
    // the read-back, before --flash stores.
    void autorun_after_a_write_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("result");
        QTest::addColumn<bool>("auto_run");
        QTest::addColumn<QByteArrayList>("last_frames");
        // No auto-run frame stands between the last read-back query and the store: the switch-off
        // at the start of the write is the only one.
        QTest::newRow("left off") << QStringList{"--flash"}
                                  << "stored in EEPROM; auto-run is now off ('--autorun on' "
                                     "switches it on after the write)"
                                  << false << QByteArrayList{"/1?b1", "/1S0R"};
        QTest::newRow("on, stored")
            << QStringList{"--flash", "--autorun", "on"} << "auto-run switched on, stored in EEPROM"
            << true << QByteArrayList{"/1?b1", "/1t1R", "/1S0R"};
        QTest::newRow("on") << QStringList{"--autorun", "on"} << "auto-run switched on" << true
                            << QByteArrayList{"/1?b1", "/1t1R"};
        // An explicit off still sends its own /1t0R after the read-back, although the write has
        // already switched auto-run off.
        QTest::newRow("off") << QStringList{"--autorun", "off"} << "auto-run left off" << false
                             << QByteArrayList{"/1?b1", "/1t0R"};
    }
    void autorun_after_a_write() {
        QFETCH(QStringList, options);
        QFETCH(QString, result);
        QFETCH(bool, auto_run);
        QFETCH(QByteArrayList, last_frames);
        // Auto-run starts on, so the rows that expect false prove that the write changed it; a
        // fresh node would pass without that.
        QCOMPARE(ctl({"autorun", "1", "on"}).code, 0);
        CommandSetFile::write(dir.filePath("p.mcmds"), program);
        const Run r =
            ctl(QStringList{"program", "write", "1", dir.filePath("p.mcmds"), "--force"} + options);
        QCOMPARE(r.code, 0);
        QCOMPARE(r.out, "node 1: 4 step(s) written and read back equal, " + result + "\n");
        QCOMPARE(sim->snapshot(1)->memory.auto_run, auto_run);
        const QByteArrayList sent = frames_to(1);
        QCOMPARE(sent.mid(sent.size() - last_frames.size()), last_frames);
    }

    // A node that does not answer stops the write before any node is touched.
    void absent_node_writes_nothing() {
        CommandSetFile::write(dir.filePath("p.mcmds"), program);
        // Node 1 is present and listed first, so it would be the one to receive steps if the tool
        // wrote to each node before checking the next.
        const Run r = ctl({"program", "write", "1,3", dir.filePath("p.mcmds"), "--force"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("node 3"), qPrintable(r.err));
        QCOMPARE(sim->snapshot(1)->offline_buffer, QList<quint32>{});
        // The switch-off opens a write, so its absence shows that the write to node 1 never began.
        QVERIFY(!frames_to(1).contains("/1t0R"));
    }

    // SIGINT or SIGTERM during a long write at a slow rate: the frame on the
    // wire is finished, no other follows, and the sentence says what the node
    // holds: exactly the steps it took. A second signal changes nothing.
    void stopped_by_a_signal_data() {
        QTest::addColumn<QList<int>>("sent_signals");
        QTest::newRow("SIGINT") << QList<int>{SIGINT};
        QTest::newRow("SIGTERM") << QList<int>{SIGTERM};
        QTest::newRow("SIGINT, then SIGTERM") << QList<int>{SIGINT, SIGTERM};
    }
    void stopped_by_a_signal() {
        QFETCH(QList<int>, sent_signals);
        BusSimulator::Options options;
        options.line_rate = -1; // each frame and reply takes its time at the line's rate
        // Replaces the simulator that init() built, because the line rate is given at
        // construction. The new bus holds just the one slow node.
        sim = std::make_unique<BusSimulator>(options);
        NodeSetup slow;
        slow.address = 1;
        slow.baud = 1200;
        sim->add_node(slow);
        sim->start();
        // Each step carries its own index as value, so no two words are equal and a step in the
        // wrong place is noticed.
        QList<OfflineCmd> steps;
        for (int i = 0; i < 200; ++i)
            steps << step("A", 1, i);
        CommandSetFile::write(dir.filePath("long.mcmds"), steps);
        // Counts step writes only: the read-back frame /1F0R also starts with /1F but has no H.
        // The journal is read afresh at each call, so the count can be polled.
        const auto steps_sent = [&] {
            int n = 0;
            for (const QByteArray& frame : frames_to(1))
                n += frame.startsWith("/1F") && frame.contains('H');
            return n;
        };

        QProcess p;
        p.setWorkingDirectory(dir.path());
        // Started directly, not through ctl(), since the signals have to arrive while the tool is
        // still writing.
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
                {"--port", sim->device_path(), "--baud", "1200", "--plain", "--timeout",
                 QString::number(test_timing::reply_ms), "program", "write", "1",
                 dir.filePath("long.mcmds"), "--flash"});
        QVERIFY(p.waitForStarted());
        // Five frames sent means steps 0 to 4 are out, which is where the lower bound of 4 on the
        // reported step comes from.
        QTRY_VERIFY_WITH_TIMEOUT(steps_sent() >= 5, 20000);
        for (const int sig : sent_signals)
            QCOMPARE(::kill(p.processId(), sig), 0);
        QVERIFY(p.waitForFinished(20000));
        // A normal exit shows that the tool caught the signal and left by itself; the default
        // action would count as a crash.
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        // All rows expect 130, SIGTERM included.
        QCOMPARE(p.exitCode(), 130);
        QCOMPARE(p.readAllStandardOutput(), QByteArray());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        static const QRegularExpression sentence(
            "^node 1: program write stopped; the buffer holds steps 0 to (\\d+) of the new "
            "program \\(its step count says 200, later steps are old\\); auto-run is off\n$");
        const QRegularExpressionMatch m = sentence.match(err);
        QVERIFY2(m.hasMatch(), qPrintable(err));
        const int last = m.captured(1).toInt();
        // Below 199 means the write really was cut short, and it keeps last + 1 a valid index
        // further down.
        QVERIFY2(last >= 4 && last < 199, qPrintable(err));

        // The node holds the new steps 0 to `last` and none after them.
        QTRY_VERIFY(!sim->sends_pending());
        const NodeSnapshot snap = *sim->snapshot(1);
        // The size is already 200 because the step count is sent ahead of the steps.
        QCOMPARE(snap.offline_buffer.size(), 200);
        for (int i = 0; i <= last; ++i)
            QCOMPARE(snap.offline_buffer[i], word(steps[i]));
        QVERIFY(snap.offline_buffer[last + 1] != word(steps[last + 1]));
        // Steps 0 to last make last + 1 frames, so this rules out both a further step and a
        // repeated one.
        QCOMPARE(steps_sent(), last + 1);
        // Nothing after the last step answered: no read-back, no store.
        const QByteArrayList sent = frames_to(1);
        // The H ends the number, so that step 1 is not taken for step 12.
        QVERIFY(sent.last().startsWith("/1F" + QByteArray::number(last) + "H"));
        QVERIFY(!snap.memory.program);
    }

    // Each row must be turned down from its arguments alone. The file names in these rows are
    // never created here, and the node in them may well be present.
    void usage_errors_data() {
        QTest::addColumn<QStringList>("args");
        QTest::newRow("read without -o") << QStringList{"program", "read", "1"};
        QTest::newRow("read without file") << QStringList{"program", "read", "1", "-o"};
        QTest::newRow("write node twice") << QStringList{"program", "write", "1,1", "f.mcmds"};
        QTest::newRow("write without file") << QStringList{"program", "write", "1"};
        QTest::newRow("run without step") << QStringList{"program", "run", "1"};
        QTest::newRow("run with a bad step") << QStringList{"program", "run", "1", "-2"};
        QTest::newRow("autorun maybe") << QStringList{"autorun", "1", "maybe"};
        QTest::newRow("--autorun maybe")
            << QStringList{"program", "write", "1", "f.mcmds", "--autorun", "maybe"};
        QTest::newRow("--autorun on unchecked")
            << QStringList{"program", "write", "1", "f.mcmds", "--autorun", "on", "--no-verify"};
        QTest::newRow("--autorun on a read")
            << QStringList{"program", "read", "1", "-o", "x.mcmds", "--autorun", "on"};
        QTest::newRow("not a node") << QStringList{"program", "flash", "16"};
    }
    void usage_errors() {
        QFETCH(QStringList, args);
        const Run r = ctl(args);
        QCOMPARE(r.code, 2);
        QCOMPARE(r.out, QString());
        // An empty journal shows that the tool gave up before it sent a single frame.
        QCOMPARE(sim->journal().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestCtlSimProgram)
#include "test_ctl_sim_program.moc"
