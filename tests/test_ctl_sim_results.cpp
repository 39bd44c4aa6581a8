// kvx208ctl against the bus simulator and its faults: a result that says
// success is one the bus gave. Also runs the README's examples as written.
#include "bus_simulator.h"
#include "services/command_set_file.h"
#include "support/test_timing.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Puts faults on a simulated bus and checks that kvx208ctl reports them, by comparing its exit
// code and text with what the nodes really hold. Each test that needs the simulator in this
// process calls start() with its faults, runs the tool through ctl() and then reads a snapshot.
// Where replies are lost at random, a test repeats the run and counts outcomes, so that it cannot
// pass without having met the case it is about. The README test instead launches the simulator
// program and runs the documented commands in a shell.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// The value is the only part that varies, so a loop index as argument gives a program of distinct
// steps.
OfflineCmd move_step(int value) {
    OfflineCmd s;
    s.cmd = QStringLiteral("A");
    s.option = 1;
    s.value = value;
    return s;
}

} // namespace

// There is no init() here: a test picks its faults first and then calls start(), and ctl() must
// not be used before that because it asks the simulator for its port.
class TestCtlSimResults : public QObject {
    Q_OBJECT

    std::unique_ptr<BusSimulator> sim;
    QTemporaryDir dir;

    // Nodes get addresses from 1 up, and only node 1 has motor 5. The new simulator replaces an
    // earlier one, and the faults are in force from its first frame.
    void start(const FaultOptions& faults = {}, int nodes = 2) {
        BusSimulator::Options options;
        options.faults = faults;
        sim = std::make_unique<BusSimulator>(options);
        for (int address = 1; address <= nodes; ++address) {
            NodeSetup node;
            node.address = address;
            node.motor5_present = address == 1;
            node.motor5_enabled = address == 1;
            sim->add_node(node);
        }
        sim->start();
    }

    Run ctl(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
                QStringList{"--port", sim->device_path()} + args);
        // On a timeout the default Run comes back, whose code of -1 fails every exit code check.
        // The limit is generous since lost replies make a run wait.
        if (!p.waitForFinished(120000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    void cleanup() { sim.reset(); }

    // The simulated buffer holds 1000 steps: the node refuses a longer
    // program's step count, and nothing reaches its buffer or EEPROM.
    void over_long_program_is_not_stored() {
        start();
        QList<OfflineCmd> steps;
        // Indices 0 to 1000 make 1001 steps, one more than fits.
        for (int i = 0; i < 1001; ++i)
            steps << move_step(i);
        const QString file = dir.filePath("prog1001.mcmds");
        CommandSetFile::write(file, steps);
        const Run r = ctl({"program", "write", "1", file, "--flash"});
        QCOMPARE(r.code, 1);
        QVERIFY2(!r.out.contains("written"), qPrintable(r.out));
        // The message must name the refused frame and state that no step was written: the count
        // goes out before the steps, so a refusal there leaves the buffer as it was.
        QVERIFY2(r.err.contains("node 1: refusal (error 3: bad operand) to the step count "
                                "(/1i1001R); no step written"),
                 qPrintable(r.err));
        QVERIFY(!sim->snapshot(1)->memory.program);
        QVERIFY(sim->snapshot(1)->offline_buffer.isEmpty());
    }

    // A frame the node does not know is refused, and says so.
    void refused_frame_is_a_failure() {
        start();
        const Run r = ctl({"send", "/1Q9R"});
        QCOMPARE(r.code, 1);
        // Standard output stays empty on a refusal, so a script that reads only that stream sees
        // no result.
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith("error: node 1 refused /1Q9R (error 2: bad command); the node "
                                  "answered that it did not do it"),
                 qPrintable(r.err));
    }

    // The line closes in the middle of a write: exit 1, never "written".
    void line_vanishes_during_a_write() {
        FaultOptions faults;
        faults.vanish_at = 20;
        start(faults);
        QList<OfflineCmd> steps;
        for (int i = 0; i < 50; ++i)
            steps << move_step(i);
        const QString file = dir.filePath("prog50.mcmds");
        CommandSetFile::write(file, steps);
        // --flash is given so that the last check means something: the store would be the final
        // act of the write, and the line is gone before it.
        const Run r = ctl({"program", "write", "1", file, "--flash"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QVERIFY2(r.err.startsWith("error: "), qPrintable(r.err));
        QVERIFY(!sim->snapshot(1)->memory.program);
    }

    // A held limit switch on a line that loses replies: each run either says
    // "on" or says it does not know, with exit 1. Never "off".
    void status_on_a_lossy_line() {
        FaultOptions faults;
        faults.drop = 0.1;
        start(faults);
        // Bit 16 of the input word is the one that the status text shows as "upper limit 1".
        sim->set_limit_inputs(1, 1u << 16);
        int unknown = 0;
        for (int run = 0; run < 30; ++run) {
            const Run r = ctl({"status", "1", "--plain"});
            // Here the tool lost the reply to its first query and reports no status at all, so
            // there is nothing to compare. Such a run is not counted as unknown.
            if (r.code == 1 && r.err.startsWith("error: node 1 (address 1): no reply to /1&"))
                continue;
            // Checked before the split below, so it holds for complete and partial answers alike.
            QVERIFY2(!r.out.contains("upper limit 1: off"), qPrintable(r.out));
            if (r.out.contains("unknown")) {
                ++unknown;
                QCOMPARE(r.code, 1);
                QVERIFY2(r.err.startsWith("error: node 1: no reply to /1?"), qPrintable(r.err));
            } else {
                // With no "unknown" in the text, the status must be complete and right, down to
                // motor 5, which start() enabled on node 1.
                QCOMPARE(r.code, 0);
                QVERIFY(r.out.contains("upper limit 1: on\n"));
                QVERIFY(r.out.contains("motor 5:     enabled\n"));
            }
        }
        QVERIFY(unknown > 0); // the faults did hit the status queries
    }

    // A clone on a lossy line: exit 0 only when the target holds the file.
    void clone_on_a_lossy_line() {
        // The bus starts without faults so that the backup is sure to be complete; set_faults()
        // makes it lossy only for the clones.
        start();
        const QString backup = dir.filePath("node2.json");
        // Sets axis 3 of node 2 to 61, a value to recognise in the copy. Axes count from 1 in
        // frames and from 0 in the snapshot, hence axes[2] below.
        QCOMPARE(ctl({"send", "/2aM3m61R"}).code, 0);
        QCOMPARE(ctl({"params", "2", "--json", "-o", backup}).code, 0);
        FaultOptions faults;
        faults.drop = 0.05;
        sim->set_faults(faults);
        // Node 3 joins the running bus after the backup was taken, with settings of its own that
        // the clone has to replace.
        NodeSetup fresh;
        fresh.address = 3;
        sim->add_node(fresh);
        int succeeded = 0;
        for (int run = 0; run < 8; ++run) {
            const Run r = ctl({"write-params", "3", backup, "--plain", "--retries", "3"});
            // A run may fail on this line, but only with exit 1; a timeout of the tool or a usage
            // error is not accepted.
            QVERIFY2(r.code == 0 || r.code == 1, qPrintable(r.err));
            if (r.code != 0)
                continue;
            ++succeeded;
            QCOMPARE(sim->snapshot(3)->settings.axes[2].work_current_ratio, 61);
            QVERIFY(r.out.contains("node 3: axis parameters read back equal"));
        }
        // Without one success the checks inside the loop would never have run.
        QVERIFY(succeeded > 0);
    }

    // Replies cut short (bytes, no line feed) are no reply and no silence
    // either: the scan lists each such address as "unreadable reply" and
    // exits 1, and finds no node there.
    void scan_with_replies_cut_short_data() {
        QTest::addColumn<bool>("json");
        QTest::newRow("text") << false;
        QTest::newRow("json") << true;
    }
    void scan_with_replies_cut_short() {
        QFETCH(bool, json);
        FaultOptions faults;
        faults.truncate = true;
        start(faults);
        // One attempt per address: the nodes are plain.
        QStringList args{"--timeout", QString::number(test_timing::reply_ms), "--plain", "scan"};
        if (json)
            args << "--json";
        const Run r = ctl(args);
        QCOMPARE(r.code, 1);
        if (!json) {
            // Only addresses 1 and 2 are listed, because the others stay silent, and silence is
            // not an error in a scan.
            QCOMPARE(r.out, QString("1\terror: node 1: unreadable reply to /1&\n"
                                    "2\terror: node 2: unreadable reply to /2&\n"
                                    "0 node(s) found, 2 with bad replies\n"));
            QCOMPARE(r.err, QString());
            return;
        }
        const QJsonObject doc = QJsonDocument::fromJson(r.out.toUtf8()).object();
        QCOMPARE(doc.value("nodes").toArray(), QJsonArray());
        const QJsonArray errors = doc.value("errors").toArray();
        QCOMPARE(errors.size(), 2);
        // The errors come in address order, so index 0 belongs to node 1. Both %1 marks take the
        // same number, giving "node 1: unreadable reply to /1&".
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(errors[i].toObject().value("node").toInt(), i + 1);
            QCOMPARE(errors[i].toObject().value("error").toString(),
                     QStringLiteral("node %1: unreadable reply to /%1&").arg(i + 1));
        }
        // Besides the list, the document carries an overall error text, so a reader that looks at
        // that one key still learns that the scan failed.
        QVERIFY(!doc.value("error").toString().isEmpty());
    }

    // The README's examples, line by line, as a new user types them in a
    // fresh clone: the programs in build/, the simulator linked as build/kvx208-bus.
    void readme_examples() {
        QFile readme(QStringLiteral(KVX_SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        const qsizetype section = text.indexOf("## Command-line tool");
        // The search starts at the section heading, so the same words earlier in the README would
        // not be picked up.
        const qsizetype examples = text.indexOf("Examples, with the simulator", section);
        QVERIFY(section >= 0 && examples > section);
        // The 6 skips the opening fence itself: three backticks, "sh" and the line break.
        const qsizetype block = text.indexOf("```sh\n", examples) + 6;
        const QStringList commands =
            text.mid(block, text.indexOf("```", block) - block).split('\n', Qt::SkipEmptyParts);
        // The checks below pick outputs by position, so a command added to or removed from the
        // README has to be matched here.
        QCOMPARE(commands.size(), 5);

        QTemporaryDir clone;
        QDir root(clone.path());
        QVERIFY(root.mkpath("build") && root.mkpath("tools"));
        // Links give the programs the paths that the README uses without touching the real source
        // tree.
        for (const char* program : {"kvx208ctl", "kvx208-sim"})
            QVERIFY(QFile::link(QStringLiteral(KVX_BIN_DIR "/") + program,
                                root.filePath(QStringLiteral("build/") + program)));
        QVERIFY(QFile::link(QStringLiteral(KVX_SOURCE_DIR "/tools/examples"),
                            root.filePath("tools/examples")));

        QProcess simulator;
        simulator.setWorkingDirectory(clone.path());
        simulator.start(root.filePath("build/kvx208-sim"), {"--link", "build/kvx208-bus"});
        QVERIFY(simulator.waitForStarted());
        // A started process does not yet mean a usable bus; the commands can open the port only
        // once the link exists.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(root.filePath("build/kvx208-bus")), 10000);

        QStringList outputs;
        // The commands run in order in one directory, since later ones build on the nodes and
        // files that earlier ones left. Going through bash keeps quoting and other shell syntax as
        // the README has it.
        for (const QString& command : commands) {
            QProcess shell;
            shell.setWorkingDirectory(clone.path());
            shell.start("bash", {"-c", command});
            QVERIFY(shell.waitForFinished(120000));
            const QString err = QString::fromUtf8(shell.readAllStandardError());
            QVERIFY2(shell.exitCode() == 0, qPrintable(command + "\n" + err));
            outputs << QString::fromUtf8(shell.readAllStandardOutput());
        }
        // Waiting after the kill makes sure the process has ended before its working directory is
        // removed.
        simulator.kill();
        simulator.waitForFinished();
        QCOMPARE(outputs[0], QString("1\tKVX208-B4\tKVX208-B4 V2.1.3 HW1.2 SN208001\tplain\n"
                                     "2\tKVX208-A1\tKVX208-A1 V2.1.3 HW1.2 SN208002\tplain\n"
                                     "10\tKVX208-B4\tKVX208-B4 V2.1.3 HW1.2 SN208010\tcheck\n"
                                     "3 node(s) found\n"));
        // Only the end of this output is fixed. The second and fifth commands are held to exit
        // code 0 alone, apart from the copied file checked below.
        QVERIFY(outputs[2].endsWith("node 10: axis parameters read back equal\n"));
        QCOMPARE(outputs[3], QString("node 1: 5 step(s) written and read back equal, stored in "
                                     "EEPROM; auto-run is now off ('--autorun on' switches it on "
                                     "after the write)\nnode 10: 5 step(s) written and read back "
                                     "equal, stored in EEPROM; auto-run is now off ('--autorun "
                                     "on' switches it on after the write)\n"));
        QFile copy(root.filePath("copy.mcmds")),
            demo(QStringLiteral(KVX_SOURCE_DIR "/tools/examples/demo.mcmds"));
        QVERIFY(copy.open(QIODevice::ReadOnly) && demo.open(QIODevice::ReadOnly));
        // copy.mcmds is left behind by the commands; equal bytes show that the demo program went
        // into a node and came back unchanged.
        QCOMPARE(copy.readAll(), demo.readAll());
    }
};

QTEST_GUILESS_MAIN(TestCtlSimResults)
#include "test_ctl_sim_results.moc"
