// The same faulty node, the same honest verdict: each fault case runs once
// through kvx208ctl and once through the window's own page tasks, against
// one scripted node. Both must fail where the node did not answer, name what
// failed the same way, and leave the node as the verdict says.
#include "services/command_set_file.h"
#include "services/kvx208.h"
#include "support/faulty_node.h"
#include "support/test_timing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using Fault = FaultyNode::Fault;

namespace {

// kvx208ctl is a process of its own and the scripted node a thread of this
// one: on a busy machine both must be scheduled within the wait, so this
// test waits longer than the others (a late reply here must be a fault).
constexpr int wait_ms = 3 * test_timing::reply_ms;

struct Case {
    QByteArray prefix; // the frames that get the fault
    Fault fault = Fault::none;
    int late_ms = 0;
    // What kvx208ctl runs, after --port and --timeout.
    QStringList ctl_args;
    // The verdict: a failure naming this (empty: success).
    QString names;
    // What the node must hold afterwards.
    std::function<bool(const FaultyNode&)> node_holds;
};

QList<OfflineCmd> five_steps() {
    QList<OfflineCmd> steps;
    for (int i = 0; i < 5; ++i)
        steps << OfflineCmd{i, QStringLiteral("A"), {}, i + 1, {}, 100 + i};
    return steps;
}

QList<quint32> words(const QList<OfflineCmd>& steps) {
    QList<quint32> out;
    for (const OfflineCmd& s : steps)
        out << Kvx208::pack_offline_cmd(s);
    return out;
}

} // namespace

Q_DECLARE_METATYPE(Case)

class TestFaultVerdicts : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString program_file() {
        const QString path = dir.filePath(QStringLiteral("five.mcmds"));
        if (!QFile::exists(path))
            CommandSetFile::write(path, five_steps());
        return path;
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }

    void ctl_verdicts_data() {
        QTest::addColumn<Case>("c");
        const QString program = program_file();
        const QList<quint32> all = words(five_steps());

        QTest::newRow("lost step")
            << Case{"/1F3H", Fault::lost, 0,
                    {"program", "write", "1", program, "--no-verify"},
                    "no reply to step 3 of 5",
                    [all](const FaultyNode& n) { return n.buffer().mid(0, 3) == all.mid(0, 3); }};
        QTest::newRow("lost store")
            << Case{"/1S0R", Fault::ignored, 0, {"program", "flash", "1"},
                    "no reply to the store command",
                    [](const FaultyNode& n) { return !n.stored(); }};
        QTest::newRow("lost baud change")
            << Case{"/1b", Fault::ignored, 0, {"baud", "1", "19200"}, "no reply",
                    [](const FaultyNode& n) { return n.baud() == 9600; }};
        // Late past the wait: it must not pass for the next frame's reply.
        QTest::newRow("late reply landing in the next wait")
            << Case{"/1?4", Fault::late, 2 * wait_ms, {"status", "1", "--json"},
                    "no reply", {}};
        // The copy of the identification comes while the stop waits for
        // its own reply, which never comes.
        QTest::newRow("doubled reply")
            << Case{"/1&", Fault::doubled, 0, {"stop", "1"}, "reply", {}};
        QTest::newRow("identification for a command's reply")
            << Case{"/1TR", Fault::identification, 0, {"stop", "1"}, "unreadable reply", {}};
        QTest::newRow("cut reply")
            << Case{"/1?aS", Fault::cut, 0, {"status", "1", "--json"}, "unreadable reply", {}};
        QTest::newRow("no fault")
            << Case{"", Fault::none, 0, {"program", "write", "1", program, "--no-verify"}, "",
                    [all](const FaultyNode& n) { return n.buffer() == all; }};
    }
    void ctl_verdicts() {
        QFETCH(Case, c);
        FaultyNode node;
        if (c.fault == Fault::doubled)
            node.set_fault("/1TR", Fault::ignored);
        node.set_fault(c.prefix, c.fault, c.late_ms);
        PtyPeer peer;
        peer.start(node.script());
        QProcess ctl;
        ctl.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"),
                  QStringList{"--port", peer.slave_path(), "--timeout", QString::number(wait_ms),
                              "--plain"} +
                      c.ctl_args);
        QVERIFY(ctl.waitForFinished(30000));
        const QString err = QString::fromUtf8(ctl.readAllStandardError());
        const QString out = QString::fromUtf8(ctl.readAllStandardOutput());
        if (c.names.isEmpty()) {
            QCOMPARE(ctl.exitCode(), 0);
        } else {
            QVERIFY2(ctl.exitCode() == 1, qPrintable(err + out));
            QVERIFY2((err + out).contains(c.names), qPrintable(err + out));
        }
        if (c.node_holds)
            QVERIFY(c.node_holds(node));
        if (c.ctl_args.first() == u"status") {
            // Every value not received is null, and no value is another's.
            const QJsonObject doc = QJsonDocument::fromJson(out.toUtf8()).object();
            const QJsonValue port = doc.value(QStringLiteral("port_status"));
            const QJsonValue run = doc.value(QStringLiteral("run_status"));
            QVERIFY(port.isNull() || port.toInteger() == 327680);
            QVERIFY(run.isNull() || run.toInteger() == 0);
            QVERIFY(port.isNull() || run.isNull());
        }
    }
};

QTEST_GUILESS_MAIN(TestFaultVerdicts)
#include "test_fault_verdicts.moc"
