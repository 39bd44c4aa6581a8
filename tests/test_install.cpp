// The installed layout: `cmake --install` into a scratch prefix, then the
// programs started from an unrelated folder, as a user would: data from
// <prefix>/share/kvx208, app.log in the state folder, relative paths the
// working folder's. Also what a Debian maintainer checks of the files: the
// manual pages against the programs' --help, the desktop entry and AppStream
// metadata, and the hardening of the programs.
#include "bus_simulator.h"
#include "node_setup.h"
#include "services/command_set_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The build sets this ID. The desktop entry and the metainfo file are both named after it, so the
// tests build those two paths from it rather than spelling them out.
const QString app_id = QStringLiteral(KVX_APP_ID);

// What one finished process left behind. Two negative exit codes are set apart from the program's
// own: -1 when it did not finish in time or could not be started, -2 when it crashed. A check for
// 0 therefore fails in either case.
struct Run {
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
};

// Runs a program to its end and collects both output streams. It blocks the calling test for up to
// 60 seconds. An empty folder leaves the child in the test's own working folder, so tests that
// depend on the folder must pass one.
Run run(const QString& program, const QStringList& args, const QString& folder = QString(),
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    if (!folder.isEmpty())
        p.setWorkingDirectory(folder);
    p.setProcessEnvironment(env);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(60000)) {
        // The second wait reaps the killed child, so that the QProcess is not destroyed while its
        // process still runs.
        p.kill();
        p.waitForFinished();
        r.err = "timed out";
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -2 instead of
    // being read as some code.
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

} // namespace

// The install in initTestCase is done once and shared: the later tests read the tree under prefix
// and start programs from it. Each test that needs a home, a state folder or an input file makes
// it under root, which is removed with everything in it when the object goes.
class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QString prefix;
    QString elsewhere; // a working folder without anything of the program's

    // The system environment with the user's folders redirected into the scratch tree. The state
    // variable is removed first, so a value set on the testing machine cannot leak into the case
    // that wants it unset. The offscreen platform lets the window start without a display.
    QProcessEnvironment user_environment(const QString& home, const QString& state_home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_STATE_HOME"));
        if (!state_home.isEmpty())
            env.insert(QStringLiteral("XDG_STATE_HOME"), state_home);
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // Finds a checking tool on the PATH and only warns when it is absent. QVERIFY returns from its
    // function without a value, so it cannot be used in here: the caller has to check for the
    // empty path itself.
    QString tool(const char* name) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (path.isEmpty())
            qWarning("%s is missing: scripts/deps.sh installs it", name);
        return path;
    }

private slots:
    // Qt Test runs this before the other tests and skips them all if it fails, so none of them has
    // to ask whether the install worked.
    void initTestCase() {
        QVERIFY(root.isValid());
        prefix = root.filePath(QStringLiteral("usr"));
        elsewhere = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        const Run install = run(QStringLiteral(KVX_CMAKE),
                                {QStringLiteral("--install"), QStringLiteral(KVX_BIN_DIR),
                                 QStringLiteral("--prefix"), prefix});
        QVERIFY2(install.exit_code == 0, install.out.constData());
    }

    void layout_data() {
        QTest::addColumn<QString>("path");
        QStringList paths{"bin/kvx208", "bin/kvx208ctl", "bin/kvx208-sim",
                          "share/kvx208/i18n/en_US.qm",
                          "share/kvx208/config/KVX208_offline_en.ini",
                          "share/kvx208/config/KVX208_offline_zh.ini",
                          "share/kvx208/icons/logo.png",
                          "share/applications/" + app_id + ".desktop",
                          "share/metainfo/" + app_id + ".metainfo.xml",
                          "share/icons/hicolor/scalable/apps/kvx208.svg"};
        // "%1x%1" takes the same argument twice: "48" gives the folder 48x48.
        for (const char* size : {"16", "22", "24", "32", "48", "64", "128", "256"})
            paths << QStringLiteral("share/icons/hicolor/%1x%1/apps/kvx208.png").arg(size);
        for (const char* program : {"kvx208", "kvx208ctl", "kvx208-sim"})
            paths << QStringLiteral("share/man/man1/%1.1.gz").arg(program);
        for (const char* package : {"kvx208", "kvx208-sim"})
            paths << QStringLiteral("share/doc/%1/copyright").arg(package)
                  << QStringLiteral("share/doc/%1/changelog.gz").arg(package);
        for (const QString& path : paths)
            QTest::newRow(qPrintable(path)) << path;
    }

    void layout() {
        QFETCH(QString, path);
        // isFile() is false for a folder of that name as well as for a missing path.
        QVERIFY2(QFileInfo(prefix + u'/' + path).isFile(), qPrintable(path));
    }

    void nothing_outside_bin_and_share() {
        // entryList() sorts by name, so the expected lists must be in that order too: "kvx208-sim"
        // stands before "kvx208ctl" because a hyphen sorts before a letter.
        QCOMPARE(QDir(prefix).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 (QStringList{"bin", "share"}));
        QCOMPARE(QDir(prefix + QStringLiteral("/bin")).entryList(QDir::Files),
                 (QStringList{"kvx208", "kvx208-sim", "kvx208ctl"}));
    }

    void icons_have_their_sizes() {
        for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
            QFile png(prefix + QStringLiteral("/share/icons/hicolor/%1x%1/apps/kvx208.png").arg(size));
            QVERIFY(png.open(QIODevice::ReadOnly));
            // 24 bytes reach just to the end of the height: 8 of signature, 4 of chunk length, 4
            // of chunk type, then width at offset 16 and height at offset 20.
            const QByteArray head = png.read(24);
            // PNG signature, then the IHDR chunk: width and height, big-endian.
            QVERIFY(head.startsWith("\x89PNG\r\n\x1a\n"));
            // Each byte goes through quint8 first, because char may be signed and 0x80 would then
            // spread ones over the upper bits. For size 128 the bytes 00 00 00 80 give 128; for
            // 256, 00 00 01 00 give 1 << 8.
            const auto be32 = [&head](int at) {
                return (quint32(quint8(head[at])) << 24) | (quint32(quint8(head[at + 1])) << 16) |
                       (quint32(quint8(head[at + 2])) << 8) | quint32(quint8(head[at + 3]));
            };
            QCOMPARE(be32(16), quint32(size));
            QCOMPARE(be32(20), quint32(size));
        }
    }

    // The state home as the user's environment gives it.
    void window_writes_its_log_to_the_state_folder_data() {
        QTest::addColumn<bool>("state_home_set");
        QTest::newRow("XDG_STATE_HOME unset") << false;
        QTest::newRow("XDG_STATE_HOME set") << true;
    }

    void window_writes_its_log_to_the_state_folder() {
        QFETCH(bool, state_home_set);
        // Each row gets a home of its own, so a log left by the first row cannot satisfy the
        // second.
        const QString home = root.filePath(QStringLiteral("home-") + QTest::currentDataTag());
        const QString state_home = state_home_set ? root.filePath(QStringLiteral("state-home"))
                                                  : QString();
        // Unset, the log is expected in .local/state/kvx208 under the home; set, in
        // state-home/kvx208 under root. Only the home is created below, so the folders leading to
        // the log have to come from the program.
        const QString log = (state_home_set ? state_home : home + QStringLiteral("/.local/state")) +
                            QStringLiteral("/kvx208/app.log");
        QVERIFY(QDir().mkpath(home));

        QProcess program;
        program.setWorkingDirectory(elsewhere);
        program.setProcessEnvironment(user_environment(home, state_home));
        program.start(prefix + QStringLiteral("/bin/kvx208"));
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(log), 15000);
        // The log could also exist if the program had started and then died, so it must still be
        // running at this point.
        QCOMPARE(program.state(), QProcess::Running);
        // The log is read only after the process has ended, so that anything recorded while
        // closing down counts too. It must be empty: neither start nor end may leave a record.
        program.terminate();
        QVERIFY(program.waitForFinished(15000));

        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray());
        // The working folder is the user's: nothing is written there.
        QVERIFY(QDir(elsewhere).isEmpty());
        // And the home holds nothing beyond the state folder.
        if (state_home_set)
            QVERIFY(!QFileInfo::exists(home + QStringLiteral("/.local")));
    }

    // The window opens a port named relative to the folder it was started
    // in, as kvx208ctl does, and scans the line.
    void window_opens_a_relative_port() {
        // Declared before the process, the bus is destroyed after it, so the line stays there for
        // as long as the program may use it.
        BusSimulator bus;
        bus.add_node(NodeSetup::parse(QStringLiteral("1:product=KVX208-B4")));
        bus.start();
        const QString home = root.filePath(QStringLiteral("home-relative"));
        const QString folder = root.filePath(QStringLiteral("station"));
        QVERIFY(QDir().mkpath(home));
        QVERIFY(QDir().mkpath(folder));
        // The link gives the simulated device the plain name "bus" inside this folder alone. The
        // port argument "bus" therefore leads to the device only when it is resolved against the
        // working folder.
        QVERIFY(QFile::link(bus.device_path(), folder + QStringLiteral("/bus")));

        QProcess program;
        program.setWorkingDirectory(folder);
        program.setProcessEnvironment(user_environment(home, QString()));
        program.start(prefix + QStringLiteral("/bin/kvx208"),
                      {QStringLiteral("--port"), QStringLiteral("bus"), QStringLiteral("--connect")});
        QVERIFY(program.waitForStarted());
        // The scan identifies node 1 first.
        const auto asked_node_1 = [&bus] {
            for (const JournalEntry& entry : bus.journal())
                if (entry.node == 1 && entry.answered)
                    return true;
            return false;
        };
        // The check is evaluated again and again until it holds. An answered entry for node 1
        // proves that a frame went out through the relative port and that the node replied.
        QTRY_VERIFY_WITH_TIMEOUT(asked_node_1(), 20000);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(15000));
        QFile log(home + QStringLiteral("/.local/state/kvx208/app.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray());
    }

    void ctl_finds_the_catalogue() {
        const QString path = root.filePath(QStringLiteral("one.mcmds"));
        // The step holds just the letter, an option and a value. The words "Move absolute"
        // expected below have to be looked up by the program, which runs from a folder that has no
        // data files.
        OfflineCmd move;
        move.cmd = QStringLiteral("A");
        move.option = 1;
        move.value = 1000;
        CommandSetFile::write(path, {move});
        const Run ctl = run(prefix + QStringLiteral("/bin/kvx208ctl"),
                            {QStringLiteral("program"), QStringLiteral("show"), path}, elsewhere);
        QCOMPARE(QString::fromUtf8(ctl.err), QString());
        QCOMPARE(ctl.exit_code, 0);
        QVERIFY(ctl.out.contains("A Move absolute"));
    }

    void manual_pages_follow_the_programs_data() {
        QTest::addColumn<QString>("program");
        for (const char* program : {"kvx208", "kvx208ctl", "kvx208-sim"})
            QTest::newRow(program) << QString::fromLatin1(program);
    }

    // Every option the program's --help names is in its manual page, under
    // the version the program gives.
    void manual_pages_follow_the_programs() {
        QFETCH(QString, program);
        // Home and state folder both point at the scratch root, so whatever the programs might
        // write stays out of the tester's own folders.
        const QProcessEnvironment env = user_environment(root.path(), root.path());
        const Run help = run(prefix + QStringLiteral("/bin/") + program, {"--help"}, elsewhere, env);
        QCOMPARE(help.exit_code, 0);
        const Run version =
            run(prefix + QStringLiteral("/bin/") + program, {"--version"}, elsewhere, env);
        QCOMPARE(version.exit_code, 0);
        const QString gzip = tool("gzip");
        QVERIFY(!gzip.isEmpty());
        const Run page = run(gzip, {"-dc", prefix + "/share/man/man1/" + program + ".1.gz"});
        QCOMPARE(page.exit_code, 0);
        // roff writes a hyphen as "\-".
        const QString text = QString::fromUtf8(page.out).replace(QStringLiteral("\\-"), "-");

        // The option must follow the start, white space, a comma or an opening bracket, so a
        // double hyphen inside a word is passed over. Only the name is captured: "-v, --version"
        // gives "--version", and "--port=<name>" would give "--port".
        static const QRegularExpression option(QStringLiteral("(?:^|[\\s,\\[])(--[a-z][a-z0-9-]*)"));
        QStringList options;
        for (const QRegularExpressionMatch& m : option.globalMatch(QString::fromUtf8(help.out)))
            options << m.captured(1);
        options.removeDuplicates();
        // Guards the loop below: if the pattern found nothing in the help text, the loop would
        // pass without checking a single option.
        QVERIFY2(options.contains(QStringLiteral("--version")), help.out.constData());
        for (const QString& name : std::as_const(options))
            QVERIFY2(text.contains(name), qPrintable(program + u' ' + name));
        // "kvx208ctl 2.0.4": the page's header names that version.
        const QString number = QString::fromUtf8(version.out).trimmed().section(u' ', -1);
        QVERIFY2(!number.isEmpty(), version.out.constData());
        QVERIFY2(text.contains(QStringLiteral(".TH %1 \"1\"").arg(program.toUpper())),
                 qPrintable(text.left(300)));
        QVERIFY2(text.contains(QStringLiteral("\"kvx208 %1\"").arg(number)),
                 qPrintable(text.left(300)));
    }

    void desktop_entry_and_metadata_validate() {
        const QString desktop = tool("desktop-file-validate");
        const QString appstream = tool("appstreamcli");
        QVERIFY(!desktop.isEmpty() && !appstream.isEmpty());
        // The validator prints its remarks to standard output, so silence is required along with
        // exit code 0.
        const Run entry = run(desktop, {prefix + "/share/applications/" + app_id + ".desktop"});
        QVERIFY2(entry.exit_code == 0 && entry.out.isEmpty(), entry.out.constData());
        // Without the network the result does not depend on links being reachable. Without colour
        // no escape codes precede the text, so the "W:" and "E:" prefixes tested below stand at
        // the start of their lines.
        const Run metadata = run(appstream, {"validate", "--no-net", "--no-color",
                                             prefix + "/share/metainfo/" + app_id + ".metainfo.xml"});
        QVERIFY2(metadata.exit_code == 0, metadata.out.constData());
        // Only the ID's own domain may draw a remark: a placeholder until the
        // maintainers have a domain of their own.
        for (const QByteArray& line : metadata.out.split('\n'))
            QVERIFY2(!line.startsWith("W:") && !line.startsWith("E:"), line.constData());
        QFile file(prefix + "/share/applications/" + app_id + ".desktop");
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The line breaks on both sides make this match a whole line: neither "TryExec=kvx208" nor
        // "Exec=kvx208 --connect" would do.
        QVERIFY(text.contains("\nExec=kvx208\n"));
        QVERIFY(text.contains("\nIcon=kvx208\n"));
    }

    void programs_are_hardened_data() {
        QTest::addColumn<QString>("program");
        for (const char* program : {"kvx208", "kvx208ctl", "kvx208-sim"})
            QTest::newRow(program) << QString::fromLatin1(program);
    }

    // What lintian's hardening checks look for: read-only relocations bound
    // at start, the stack protector, fortified C library calls.
    void programs_are_hardened() {
        QFETCH(QString, program);
        if (!KVX_HARDENED)
            QSKIP("built without the Debian flags (a Debug or sanitizer build)");
        const QString readelf = tool("readelf");
        QVERIFY(!readelf.isEmpty());
        const QString path = prefix + QStringLiteral("/bin/") + program;
        const Run dynamic = run(readelf, {"-dW", path});
        // Binding at start can show up as a BIND_NOW entry or as NOW among the flags, depending on
        // the linker, so either is accepted. Together with the GNU_RELRO segment checked next, it
        // lets the loader make the relocated tables read-only before the program runs.
        QVERIFY(dynamic.out.contains("BIND_NOW") || dynamic.out.contains("Flags: NOW"));
        const Run headers = run(readelf, {"-lW", path});
        QVERIFY(headers.out.contains("GNU_RELRO"));
        // Functions taken from the C library appear among the dynamic symbols, which remain even
        // in a stripped program.
        const Run symbols = run(readelf, {"--dyn-syms", "-W", path});
        QVERIFY(symbols.out.contains("__stack_chk_fail"));
        // Matches checked variants such as "__memcpy_chk". In "__stack_chk_fail" an underscore
        // follows "chk", which is no word boundary, so the stack protector's symbol does not count
        // as a fortified call.
        static const QRegularExpression fortified(QStringLiteral("__[a-z]+_chk\\b"));
        QStringList chk;
        for (const QRegularExpressionMatch& m : fortified.globalMatch(QString::fromUtf8(symbols.out)))
            if (m.captured(0) != u"__stack_chk")
                chk << m.captured(0);
        QVERIFY2(!chk.isEmpty(), "no fortified function");
    }
};

// No GUI application is needed in this process: the window runs only in child processes, which get
// the offscreen platform from their environment.
QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
