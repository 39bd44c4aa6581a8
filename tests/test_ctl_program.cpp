// kvx208ctl program show: steps of a command set file decoded with the
// shipped catalogue, run as a user would from another directory.
#include "services/command_set_file.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The arguments follow the order in which the program prints a step: command, option, value. A
// member of OfflineCmd not set here keeps its default.
OfflineCmd step(const QString& cmd, int option, int value) {
    OfflineCmd s;
    s.cmd = cmd;
    s.option = option;
    s.value = value;
    return s;
}

// A code of -1 means there was no exit code to read: ctl() returns it when the process did not
// start or was still running after 30 seconds. The tests expect 0, 2 or 3, so such a run fails its
// comparison.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

} // namespace

class TestCtlProgram : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Both streams are read after the process has ended, so the text is whole; QProcess buffers
    // them while it waits.
    Run ctl(const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"), args);
        if (!p.waitForFinished(30000))
            return {};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

private slots:
    // The note beside a value depends on command and option: 5 for Z option 1 is a bit mask (1 +
    // 4, axes 1 and 3), 2 for Z option 0 is an axis counted from zero (axis 3), and 513 for W
    // option 3 is 2 * 256 + 1, shown as axis 3 and 1.
    void shows_steps() {
        const QString path = dir.filePath(QStringLiteral("demo.mcmds"));
        CommandSetFile::write(path, {step("A", 1, 1000), step("Z", 1, 5), step("W", 3, 513),
                                     step("Z", 0, 2), step("J", 0, 0)});
        const Run r = ctl({QStringLiteral("program"), QStringLiteral("show"), path});
        QCOMPARE(r.err, QString());
        QCOMPARE(r.code, 0);
        // Columns are compared to the space. The output ends with a newline, so the split leaves
        // an empty last entry that the expected list needs too.
        QCOMPARE(r.out.split(u'\n'),
                 (QStringList{
                     path + ": 5 step(s)",
                     "step   command                   option                    value",
                     "0      A Move absolute           1 Axis 1                  1000",
                     "1      Z Return to zero          1 Several axes            5 (axes 1+3)",
                     "2      W Wait                    3 Limit reached           513 (axis 3, 1)",
                     "3      Z Return to zero          0 Single axis             2 (axis 3)",
                     "4      J Jump                    0 Go to step              0",
                     "",
                 }));
    }

    // Unknown entries are marked and counted but do not fail the command. Two count here: X is an
    // unknown command, and A is known while its option 99 is not.
    void marks_unknown_steps() {
        const QString path = dir.filePath(QStringLiteral("unknown.mcmds"));
        CommandSetFile::write(path, {step("X", 0, 7), step("A", 99, 1), step("E", 0, 0)});
        const Run r = ctl({QStringLiteral("program"), QStringLiteral("show"), path});
        QCOMPARE(r.code, 0);
        const QStringList lines = r.out.split(u'\n');
        // Two heading lines, three steps, the summary and the empty text after the last newline
        // make seven.
        QCOMPARE(lines.size(), 7);
        QCOMPARE(lines[2], "0      X (unknown command)       0 (unknown option)        7");
        QCOMPARE(lines[3], "1      A Move absolute           99 (unknown option)       1");
        QCOMPARE(lines[4], "2      E End of program          0 Stop                    0");
        QCOMPARE(lines[5], "2 step(s) not in the catalogue: the offline page would skip them");
    }

    void truncated_file() {
        const QString path = dir.filePath(QStringLiteral("short.mcmds"));
        CommandSetFile::write(path, {step("A", 1, 1), step("A", 2, 2), step("A", 3, 3)});
        QFile file(path);
        // The header takes 64 bytes and the step count 4, so this keeps two of the three 4-byte
        // records while the count still says 3.
        QVERIFY(file.resize(68 + 4 * 2));
        const Run r = ctl({QStringLiteral("program"), QStringLiteral("show"), path});
        QCOMPARE(r.code, 3);
        QCOMPARE(r.out.count(u'\n'), 4); // the heading lines and the two steps there are
        QVERIFY(r.out.contains("1      A Move absolute           2 Axis 2                  2"));
        QCOMPARE(r.err, QStringLiteral("error: %1 ends after 2 of its 3 steps\n").arg(path));
    }

    // Exit code 3 goes with a file that cannot be used, 2 with a wrong command line.
    void failures_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        const QString bad = dir.filePath(QStringLiteral("bad.mcmds"));
        QFile file(bad);
        // The file is closed when this function returns, which puts its 22 bytes on disk before
        // failures() runs. That is shorter than the 64-byte header.
        if (file.open(QIODevice::WriteOnly))
            file.write(QByteArray("not a command set file"));
        QTest::newRow("wrong magic")
            << QStringList{"program", "show", bad} << 3
            << "error: " + bad +
                   ": not a command set file (its first 64 bytes are not the header \"tavo "
                   "command set file\")\n";
        QTest::newRow("missing file")
            << QStringList{"program", "show", dir.filePath("none.mcmds")} << 3
            << QStringLiteral("error: cannot open %1: No such file or directory\n")
                   .arg(dir.filePath("none.mcmds"));
        QTest::newRow("no file") << QStringList{"program", "show"} << 2
                                 << "error: program show takes one command set file\n"
                                    "Try 'kvx208ctl --help'.\n";
        QTest::newRow("two files") << QStringList{"program", "show", bad, bad} << 2
                                   << "error: program show takes one command set file\n"
                                      "Try 'kvx208ctl --help'.\n";
        QTest::newRow("no subcommand") << QStringList{"program"} << 2
                                       << "error: program needs a subcommand\n"
                                          "Try 'kvx208ctl --help'.\n";
        QTest::newRow("unknown subcommand") << QStringList{"program", "shw", bad} << 2
                                            << "error: unknown program subcommand 'shw'\n"
                                               "Try 'kvx208ctl --help'.\n";
    }
    void failures() {
        QFETCH(QStringList, args);
        QFETCH(int, code);
        QFETCH(QString, err);
        const Run r = ctl(args);
        QCOMPARE(r.err, err);
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, QString());
    }
};

// A QCoreApplication is enough, so no display is needed.
QTEST_GUILESS_MAIN(TestCtlProgram)
#include "test_ctl_program.moc"
