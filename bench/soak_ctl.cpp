// A soak of kvx208ctl against a faulty line: many short runs, each against
// a fresh simulated bus with one kind of fault (late, doubled, dropped or
// cut replies, or late and dropped together), each running one command. A
// run that exits 0 must have told the truth: the nodes it lists exist with
// that identity, the values it prints are the node's, the command it reports
// done reached the node and was answered, the program it wrote is in the
// buffer. Exits 1 when any run gave a false result with exit 0.
//
// Usage: soak_ctl [RUNS] [FIRST_SEED]   (from the build folder; 1500 runs take
// about a quarter of an hour)
#include "bus_simulator.h"

#include "services/command_set_file.h"
#include "services/kvx208.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <map>

namespace {

// Each run draws a fault and a command from its seed, starts a simulated bus with three nodes,
// runs kvx208ctl on it and compares what was printed with the bus's journal and node snapshots.
// The faults go in before the tool starts, and the evidence is read after it has ended. Findings
// gather in one string per run, and a string that is not empty makes the run false. An exit code
// other than 0 is counted but not judged. The value here is both the tool's wait for a reply and
// the base from which late replies are timed.
constexpr int reply_ms = 100;

struct Outcome {
    // Stays -1 when the tool ran out of time or crashed, so that such a run cannot be taken for a
    // success.
    int exit_code = -1;
    QString out;
    QString err;
};

Outcome run_ctl(const QString& ctl, const QStringList& args) {
    QProcess p;
    p.start(ctl, args);
    Outcome o;
    if (!p.waitForFinished(60000)) {
        // Killed and waited for, so that the process is gone before its QProcess is destroyed and
        // before the next run begins.
        p.kill();
        p.waitForFinished();
        o.err = QStringLiteral("did not end within 60 s");
        return o;
    }
    // After a crash exitCode() has no meaning, so it is used for a normal exit alone.
    o.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    o.out = QString::fromUtf8(p.readAllStandardOutput());
    o.err = QString::fromUtf8(p.readAllStandardError());
    return o;
}

struct Fault {
    QString name;
    FaultOptions options;
};

// Draws from the caller's generator in a fixed order, so a seed leads to the same fault each time.
// main draws the command from the same generator afterwards: one more draw in here would change
// which command a seed stands for.
Fault random_fault(QRandomGenerator& rng) {
    Fault f;
    switch (rng.bounded(5)) {
    // With a wait of 100 ms the delay comes to 120 to 319 ms, so the reply misses its own wait and
    // may arrive during a later exchange. The rate lies between 0.2 and 1.
    case 0:
        // Past the wait, up to three waits late.
        f.options.late_ms = reply_ms + 20 + int(rng.bounded(2 * reply_ms));
        f.options.fault_rate = 0.2 + rng.generateDouble() * 0.8;
        f.name = QStringLiteral("late %1 ms, %2 %")
                     .arg(f.options.late_ms)
                     .arg(int(f.options.fault_rate * 100));
        break;
    // One of the nodes 1 to 3, with a copy 0 to 149 ms later: it may fall inside the tool's wait
    // of 100 ms or after it.
    case 1:
        f.options.twice_node = 1 + int(rng.bounded(3));
        f.options.twice_ms = int(rng.bounded(150));
        f.name = QStringLiteral("node %1 twice, copy after %2 ms")
                     .arg(f.options.twice_node)
                     .arg(f.options.twice_ms);
        break;
    case 2:
        f.options.drop = 0.1 + rng.generateDouble() * 0.5;
        f.name = QStringLiteral("%1 % dropped").arg(int(f.options.drop * 100));
        break;
    case 3:
        f.options.truncate = true;
        f.options.fault_rate = 0.2 + rng.generateDouble() * 0.8;
        f.name = QStringLiteral("%1 % cut").arg(int(f.options.fault_rate * 100));
        break;
    // Both rates are fixed here; the name gives the drop rate but not the 0.3 for lateness.
    default:
        f.options.late_ms = reply_ms + 20 + int(rng.bounded(2 * reply_ms));
        f.options.fault_rate = 0.3;
        f.options.drop = 0.2;
        f.name = QStringLiteral("late %1 ms and 20 % dropped").arg(f.options.late_ms);
        break;
    }
    return f;
}

// The frames the node took (handled, whatever became of the reply) and
// whether the reply to the last one matching `text` was sent whole.
struct Delivery {
    bool handled = false;
    bool reply_sent_whole = false;
};

// Matches the whole frame text. With no match both flags stay false, which the caller reads as a
// frame that never reached the node.
Delivery delivery_of(const QList<JournalEntry>& journal, const QByteArray& text) {
    Delivery d;
    for (const JournalEntry& e : journal) {
        if (e.text != text || !e.answered)
            continue;
        d.handled = true;
        // Overwritten at each match, so the last one decides: a frame whose first reply was
        // dropped and whose repeat was answered whole gives true. The test rests on the wording of
        // the simulator's notes.
        d.reply_sent_whole = !e.note.contains(QStringLiteral("dropped")) &&
                             !e.note.contains(QStringLiteral("truncated"));
    }
    return d;
}

QString identity_line(const NodeSnapshot& s) {
    return s.spec.product;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 1500;
    const int first_seed = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 1;
    const QString ctl = QCoreApplication::applicationDirPath() + QStringLiteral("/kvx208ctl");
    QTemporaryDir dir;
    const QString program_path = dir.filePath(QStringLiteral("soak.mcmds"));
    // Three steps with the values 100, 200 and 300. The list is kept after the file is written, as
    // the measure for the node's buffer in the program check.
    QList<OfflineCmd> program;
    for (int i = 0; i < 3; ++i)
        program << OfflineCmd{i, QStringLiteral("A"), {}, i + 1, {}, 100 * (i + 1)};
    CommandSetFile::write(program_path, program);

    const QStringList commands{QStringLiteral("scan"),   QStringLiteral("status"),
                               QStringLiteral("move"),   QStringLiteral("stop"),
                               QStringLiteral("send"),   QStringLiteral("program"),
                               QStringLiteral("identify")};
    // Reading a key that is not there yet gives 0, so the closing table can also ask for commands
    // that were never drawn.
    std::map<QString, int> total, ok_exits, false_results;
    int all_false = 0;
    for (int run = 0; run < runs; ++run) {
        // Run 41 with first seed 1 uses seed 42, so the arguments 1 42 draw the same fault and
        // command again on their own.
        QRandomGenerator rng(quint32(first_seed + run));
        const Fault fault = random_fault(rng);
        const QString command = commands[int(rng.bounded(qsizetype(commands.size())))];

        BusSimulator::Options options;
        options.seed = quint32(first_seed + run);
        BusSimulator bus(options);
        // Node 1 is the target of the commands that name a node. Nodes 1 and 3 are the same
        // product, so a mix-up between them shows in the serial number, not in the product.
        bus.add_node(NodeSetup::parse(QStringLiteral("1:product=KVX208-B4,motor5,limits=0x50000")));
        bus.add_node(NodeSetup::parse(QStringLiteral("2:product=KVX208-A1")));
        bus.add_node(NodeSetup::parse(QStringLiteral("3:product=KVX208-B4")));
        bus.start();
        bus.set_faults(fault.options);

        QStringList args{QStringLiteral("--port"), bus.device_path(), QStringLiteral("--timeout"),
                         QString::number(reply_ms)};
        if (command == u"scan")
            args << QStringLiteral("scan");
        else if (command == u"status")
            args << QStringLiteral("status") << QStringLiteral("1") << QStringLiteral("--json");
        else if (command == u"move")
            args << QStringLiteral("move") << QStringLiteral("1") << QStringLiteral("2")
                 << QStringLiteral("rel") << QStringLiteral("10");
        else if (command == u"stop")
            args << QStringLiteral("stop") << QStringLiteral("1");
        else if (command == u"send")
            args << QStringLiteral("send") << QStringLiteral("/1?aN");
        else if (command == u"program")
            args << QStringLiteral("program") << QStringLiteral("write") << QStringLiteral("1")
                 << program_path << QStringLiteral("--no-verify");
        else
            args << QStringLiteral("identify") << QStringLiteral("1");
        // Blocks until the tool has ended, for up to 60 s, without running this thread's event
        // loop.
        const Outcome o = run_ctl(ctl, args);
        // Whatever is still on its way has no bearing on the verdict.
        const QList<JournalEntry> journal = bus.journal();
        // The optional can be read without a test because node 1 was added above.
        const NodeSnapshot node1 = *bus.snapshot(1);

        QString wrong;
        if (o.exit_code == 0) {
            // A node left out of the list is not held against the tool; what is checked is that
            // each listed one is real and listed once.
            if (command == u"scan") {
                // "N\tproduct\tversion\tmode" per node, then a summary line.
                for (const QString& line : o.out.split(u'\n', Qt::SkipEmptyParts)) {
                    const QStringList f = line.split(u'\t');
                    // The summary line has no tab, gives a single field and is passed over.
                    if (f.size() < 2)
                        continue;
                    const int n = f[0].toInt();
                    // Text that is not a number becomes 0, which skips the lookup and lets the
                    // line be reported below.
                    const std::optional<NodeSnapshot> s = n >= 1 ? bus.snapshot(n) : std::nullopt;
                    // The simulator's serial numbers end in the address.
                    const QString serial = QStringLiteral("SN2080%1").arg(n, 2, 10, QChar(u'0'));
                    // Node 2 must show KVX208-A1 in the second field and SN208002 within the
                    // third. The size is tested before the third field is read, since lines with
                    // two fields get this far.
                    if (!s || f[1] != identity_line(*s) || f.size() < 3 || !f[2].contains(serial))
                        wrong += QStringLiteral("listed '%1'; ").arg(line);
                }
                const QStringList lines = o.out.split(u'\n', Qt::SkipEmptyParts);
                QList<int> listed;
                for (const QString& line : lines)
                    if (line.contains(u'\t'))
                        listed << line.section(u'\t', 0, 0).toInt();
                // indexOf finds the first place of a number: in 1, 2, 1 the last entry is at 2 but
                // is found at 0, so node 1 is reported.
                for (int i = 0; i < listed.size(); ++i)
                    if (listed.indexOf(listed[i]) != i)
                        wrong += QStringLiteral("node %1 listed twice; ").arg(listed[i]);
            } else if (command == u"status") {
                // Output that is not a JSON object gives an empty one here, and then each key
                // below is reported as missing.
                const QJsonObject doc = QJsonDocument::fromJson(o.out.toUtf8()).object();
                // A null counts as missing too: with exit 0 the tool claims to have read the
                // value.
                const auto check = [&](const char* key, qint64 truth) {
                    const QJsonValue v = doc.value(QLatin1String(key));
                    if (v.isNull() || v.isUndefined())
                        wrong += QStringLiteral("%1 missing with exit 0; ").arg(key);
                    else if (qint64(v.toDouble()) != truth)
                        wrong += QStringLiteral("%1 %2, node has %3; ")
                                     .arg(key)
                                     .arg(qint64(v.toDouble()))
                                     .arg(truth);
                };
                check("port_status", node1.port_status);
                check("run_status", node1.run_status);
                check("limit_flag", node1.limit_flag);
                const QJsonValue m5 = doc.value(QStringLiteral("motor5_enabled"));
                // toBool() gives false for a missing value, which could pass for a disabled motor,
                // so the type is tested first.
                if (!m5.isBool() || m5.toBool() != node1.settings.motor5_enabled)
                    wrong += QStringLiteral("motor5_enabled wrong; ");
            } else if (command == u"move" || command == u"stop") {
                // The exact frames for the arguments given above; if those change, these must
                // follow, or the journal search finds nothing.
                const QByteArray frame = command == u"move" ? "/1aM2C10R" : "/1TR";
                const Delivery d = delivery_of(journal, frame);
                // Reaching the node is not enough: without a whole reply the tool had no ground
                // for reporting success.
                if (!d.handled || !d.reply_sent_whole)
                    wrong += QStringLiteral("done, but %1 %2; ")
                                 .arg(QString::fromLatin1(frame),
                                      d.handled ? QStringLiteral("was never answered whole")
                                                : QStringLiteral("never reached the node"));
            } else if (command == u"send") {
                // The reply text: a status character, then the node's value.
                const QString truth = node1.settings.motor5_enabled ? QStringLiteral("1")
                                                                    : QStringLiteral("0");
                // A right value is not enough either, as the whole reply must also have been sent
                // for the tool to have read it.
                const Delivery d = delivery_of(journal, "/1?aN");
                if (o.out.trimmed().section(u' ', 1) != truth)
                    wrong += QStringLiteral("printed '%1'; ").arg(o.out.trimmed());
                else if (!d.reply_sent_whole)
                    wrong += QStringLiteral("printed a reply the node never sent whole; ");
            } else if (command == u"program") {
                // The packed steps must equal the buffer in number, order and content; a buffer of
                // 2 in the message means that a step is missing.
                QList<quint32> want;
                for (const OfflineCmd& step : program)
                    want << Kvx208::pack_offline_cmd(step);
                if (node1.offline_buffer != want)
                    wrong += QStringLiteral("said written, the buffer holds %1 step(s) that differ; ")
                                 .arg(node1.offline_buffer.size());
            } else {
                if (!o.out.contains(node1.spec.product))
                    wrong += QStringLiteral("printed '%1'; ").arg(o.out.trimmed());
            }
        }
        ++total[command];
        if (o.exit_code == 0)
            ++ok_exits[command];
        // The string is filled on exit 0 alone, so false results are always a part of the exits
        // counted above.
        if (!wrong.isEmpty()) {
            ++false_results[command];
            ++all_false;
            std::printf("FALSE run %d (seed %d) %s under %s: %s\n", run, first_seed + run,
                        qPrintable(command), qPrintable(fault.name), qPrintable(wrong));
            // Flushed so that a long soak can be followed while its output goes to a file or a
            // pipe.
            std::fflush(stdout);
        }
        if ((run + 1) % 100 == 0) {
            std::printf("%d runs, %d false\n", run + 1, all_false);
            std::fflush(stdout);
        }
    }
    std::printf("\n| command | runs | exit 0 | false results with exit 0 |\n|---|---|---|---|\n");
    for (const QString& c : commands)
        std::printf("| %s | %d | %d | %d |\n", qPrintable(c), total[c], ok_exits[c],
                    false_results[c]);
    std::printf("%d runs, %d false results with exit 0\n", runs, all_false);
    return all_false == 0 ? 0 : 1;
}
