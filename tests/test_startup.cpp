// The real start-up sequence, run as a separate process: started in an empty
// working folder, with its data and its state folder in scratch folders.
#include "bus_simulator.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

// Drives the startup_probe program as a child process and judges it from outside, by its exit
// code, its two output streams, app.log and the state of the working folder. Before each test or
// data row, init rebuilds the scratch tree, so a test adds its own log, translation or damaged
// catalogue after that and before it starts the probe. run_probe then blocks until the child ends
// and hands back a Run, and app_log reads what the child logged. The first argument picks what the
// probe does, and later ones are program options. At the end cleanup checks that the working
// folder is still empty.
class TestStartup : public QObject {
    Q_OBJECT

    struct Run {
        // Stays -1 until run_probe fills it in. Tests expect 0 or 1, so neither -1 nor the -2 of a
        // timeout can pass for a real result.
        int exit_code = -1;
        QProcess::ExitStatus status = QProcess::NormalExit;
        QByteArray out;
        QByteArray err;
    };

    // One folder serves the whole test object. Its path stays the same from test to test while
    // init wipes what is below it, so nothing may be kept here between tests.
    QTemporaryDir dir;
    // Below `dir`: the working folder, the data folder (AppPaths) and the
    // state home, where the program keeps kvx208/app.log.
    QString work() const { return dir.filePath(QStringLiteral("work")); }
    QString data() const { return dir.filePath(QStringLiteral("data")); }
    QString state() const { return dir.filePath(QStringLiteral("state")); }
    QString log_path() const { return state() + QStringLiteral("/kvx208/app.log"); }

    // Starts from the environment of the test run and redirects only the data folder and the state
    // home. The locale is left as inherited; run_probe sets it on top.
    QProcessEnvironment probe_environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("KVX_PROBE_DATA_DIR"), data());
        env.insert(QStringLiteral("XDG_STATE_HOME"), state());
        return env;
    }

    // Blocks until the probe ends or timeout_ms runs out. The mode comes first in args. The
    // default locale "C" gives English, so a test that expects Chinese must pass a locale or
    // --lang.
    Run run_probe(const QStringList& args, int timeout_ms = 15000,
                  const QString& locale = QStringLiteral("C"),
                  const QProcessEnvironment& extra = {}) {
        QProcess p;
        p.setWorkingDirectory(work());
        // The language follows the locale unless --lang names it.
        QProcessEnvironment env = probe_environment();
        // The extra variables go in before the locale is set, so they can override the folders but
        // not LANG, which the locale parameter decides.
        for (const QString& name : extra.keys())
            env.insert(name, extra.value(name));
        // These three take precedence over LANG when the message language is chosen. If one were
        // inherited from the developer's shell, the locale parameter would have no effect.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES"})
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("LANG"), locale);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(KVX_BIN_DIR "/startup_probe"), args);
        Run r;
        // Reached on a timeout and also when the program could not be started. The second wait
        // lets the killed child end before QProcess is destroyed. The Run returned has exit code
        // -2, empty output and a status still at NormalExit, so the crash test fails on a hang
        // too.
        if (!p.waitForFinished(timeout_ms)) {
            p.kill();
            p.waitForFinished();
            r.exit_code = -2;
            return r;
        }
        r.exit_code = p.exitCode();
        r.status = p.exitStatus();
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }

    // Returns false if the folder or the copy fails. QFile::copy does not overwrite, so this works
    // once per test, after init has cleared the data folder.
    static bool copy_translation(const QString& data) {
        return QDir().mkpath(data + QStringLiteral("/i18n")) &&
               QFile::copy(QStringLiteral(KVX_BIN_DIR "/resources/i18n/en_US.qm"),
                           data + QStringLiteral("/i18n/en_US.qm"));
    }

    // An absent or unreadable log gives "<missing>" and not an empty array. A comparison with
    // QByteArray() therefore proves two things: the program created the log, and it wrote nothing
    // to it.
    QByteArray app_log() {
        QFile f(log_path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

private slots:
    // Qt Test calls this before every test function and every data row. The state folder is not
    // created here, so the program has to make it itself, and a test that plants a file there must
    // create the folder first.
    void init() {
        QDir(dir.path()).removeRecursively();
        QVERIFY(QDir().mkpath(work()));
        // The offline page cannot be built without its catalogue.
        QVERIFY(QDir().mkpath(data() + QStringLiteral("/config")));
        for (const char* lang : {"en", "zh"}) {
            const QString config =
                QStringLiteral("/config/KVX208_offline_%1.ini").arg(QLatin1String(lang));
            QVERIFY(QFile::copy(QStringLiteral(KVX_BIN_DIR "/resources") + config,
                                data() + config));
        }
    }

    // Runs after every test, so a test that puts something into the working folder itself must
    // take it away before it returns.
    void cleanup() {
        // Nothing is written into the working folder.
        QCOMPARE(QDir(work()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }


    // Text from an earlier run is planted first, so an empty log afterwards shows that start-up
    // cleared the old content and that a plain close added none.
    void normal_close_leaves_empty_log() {
        QVERIFY(QDir().mkpath(state() + QStringLiteral("/kvx208")));
        QFile stale(log_path());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("left by an earlier run\n");
        stale.close();
        const Run r = run_probe({QStringLiteral("close")});
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(app_log(), QByteArray());
    }

    void close_while_task_runs_exits_zero() {
        // The limit is shorter than the default: a close that waits longer than 10 seconds for the
        // task comes back as -2 and fails.
        const Run r = run_probe({QStringLiteral("close-during-task")}, 10000);
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exit_code, 0);
    }

    // SIGTERM during a long buffer write at 9600 baud: the write stops
    // between two frames, the error log says what the node holds, and the
    // process ends normally once the frame under way has its reply.
    void terminate_during_a_write_stops_between_frames() {
        BusSimulator::Options paced;
        paced.line_rate = -1;
        BusSimulator bus(paced);
        bus.add_node(NodeSetup::parse(QStringLiteral("1:product=KVX208-B4")));
        bus.start();
        QProcessEnvironment extra;
        // The simulated bus gets its device path at run time, so the probe is told of it through
        // the environment.
        extra.insert(QStringLiteral("KVX_PROBE_PORT"), bus.device_path());
        const Run r = run_probe({QStringLiteral("terminate-during-write")}, 20000,
                                QStringLiteral("C"), extra);
        QCOMPARE(r.status, QProcess::NormalExit);
        QCOMPARE(r.exit_code, 0);
        const QList<QByteArray> lines = app_log().split('\n');
        // Splitting "record\n" gives the record and an empty last part, hence 2. An empty or
        // missing log would give 1, two records 3.
        QCOMPARE(lines.size(), 2); // one record and the final line break
        // There is no anchor at the front, so the time stamp may precede the match. The first
        // group is the task's name, the second the last step written, which the checks below
        // compare with what the simulator saw.
        static const QRegularExpression record(QStringLiteral(
            R"re(ERROR - The program was left during "(.+)": node 1: program write stopped; )re"
            R"re(the buffer holds steps 0 to (\d+) of the new program \(its step count says )re"
            R"re(200, later steps are old\); auto-run is off$)re"));
        const QRegularExpressionMatch m = record.match(QString::fromUtf8(lines[0]));
        QVERIFY2(m.hasMatch(), lines[0].constData());
        const int last = m.captured(2).toInt();
        // At least 20 steps were written and at least one of the 200 was not, so the stop fell
        // inside the write. The upper bound also keeps the index last + 1 below within the buffer:
        // for last = 198 it is 199, the final element.
        QVERIFY(last >= 19 && last < 199);
        // The node got exactly the frames the record counts, the last one
        // whole and answered.
        const QList<JournalEntry> journal = bus.journal();
        // Steps 0 to last make last + 1 frames, and two more entries belong to the journal. With
        // last = 57 that is 2 + 57 + 1 = 60, and the final frame must begin with "/1F57H".
        QCOMPARE(journal.size(), 2 + last + 1);
        QVERIFY(journal.last().text.startsWith("/1F" + QByteArray::number(last) + "H"));
        QVERIFY(journal.last().answered);
        const NodeSnapshot node = *bus.snapshot(1);
        QCOMPARE(node.offline_buffer.size(), 200);
        for (int i = 0; i <= last; ++i)
            QVERIFY(node.offline_buffer[i] != 0);
        // The first step after the reported one is still zero, so the record does not understate
        // what reached the node.
        QCOMPARE(node.offline_buffer[last + 1], 0u);
    }

    // A task that fails does not end the program: the exit code stays 0, the log gets a single
    // line with the message, and the traceback goes to stderr only.
    void failed_task_writes_one_record() {
        const Run r = run_probe({QStringLiteral("fail-task")});
        QCOMPARE(r.exit_code, 0);
        const QList<QByteArray> lines = app_log().split('\n');
        QCOMPARE(lines.size(), 2); // one record and the final line break
        QVERIFY(lines[1].isEmpty());
        // Anchored at both ends, with three digits after the comma in the time stamp. Anything
        // added after the message would land in the captured group and fail the exact comparison
        // below.
        static const QRegularExpression record(QStringLiteral(
            R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d,\d{3} - ERROR - An unexpected error occurred: (.+)$)"));
        const QRegularExpressionMatch m = record.match(QString::fromLocal8Bit(lines[0]));
        QVERIFY2(m.hasMatch(), lines[0].constData());
        QCOMPARE(m.captured(1), QStringLiteral("No serial port has been opened"));
        QVERIFY(r.err.contains("Traceback"));
    }

    // Unlike a failed task, an exception in a handler leaves app.log empty; stderr is the only
    // place it shows.
    void failure_in_handler_goes_to_stderr_and_program_goes_on() {
        const Run r = run_probe({QStringLiteral("throw-in-handler")});
        QCOMPARE(r.exit_code, 0);
        QVERIFY2(r.err.contains("handler boom"), r.err.constData());
        QCOMPARE(app_log(), QByteArray());
    }

    void startup_failure_exits_one_with_record() {
        const Run r = run_probe({QStringLiteral("throw-at-startup")});
        QCOMPARE(r.exit_code, 1);
        // The time stamp varies, so only the rest of the record is matched. The closing line break
        // pins the end of the message.
        QVERIFY(app_log().contains(" - ERROR - An unexpected error occurred: probe failure\n"));
        QVERIFY(r.err.contains("UsageError"));
    }

    // Empty content tells the test to delete the catalogue instead of rewriting it. That row gives
    // no fault text, so it is judged by the message prefix and the path alone.
    void catalogue_fault_stops_startup_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("fault");
        QTest::newRow("missing") << QByteArray() << QString();
        QTest::newRow("no command") << QByteArray("[offlinecfg]\nMaxCmdCount = 8\n[subcommand]\n")
                                    << QStringLiteral("lists no command");
        // The [subcommand] section does have an entry here, but [end] has no lines, which gets
        // past the "lists no command" fault and reaches the next one.
        QTest::newRow("command without options")
            << QByteArray("[offlinecfg]\nMaxCmdCount = 8\n[subcommand]\nc = E,End,end\n[end]\n")
            << QStringLiteral("has no options");
    }

    void catalogue_fault_stops_startup() {
        QFETCH(QByteArray, content);
        QFETCH(QString, fault);
        // The run below uses the C locale, hence the English catalogue. The Chinese one stays
        // intact, so the program may not fall back on it.
        QFile config(data() + QStringLiteral("/config/KVX208_offline_en.ini"));
        if (content.isEmpty()) {
            QVERIFY(config.remove());
        } else {
            QVERIFY(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
            config.write(content);
            // Closing flushes the buffered text to disk before the child process reads it.
            config.close();
        }
        const Run r = run_probe({QStringLiteral("close")});
        QCOMPARE(r.exit_code, 1);
        const QString log = QString::fromLocal8Bit(app_log());
        // One line break means one record: the fault is logged once and nothing follows it.
        QCOMPARE(log.count(u'\n'), 1);
        QVERIFY2(log.contains(QStringLiteral(" - ERROR - An unexpected error occurred: offline "
                                             "command catalogue "
                                             "%1/config/KVX208_offline_en.ini")
                                                  .arg(data())),
                 qPrintable(log));
        QVERIFY2(log.contains(fault), qPrintable(log));
    }

    void unwritable_log_stops_startup_data() {
        QTest::addColumn<QString>("blocked"); // a folder where the file must go, or a file where the folder
        QTest::newRow("app.log is a folder") << "kvx208/app.log";
        QTest::newRow("the state folder is a file") << "kvx208";
    }

    void unwritable_log_stops_startup() {
        QFETCH(QString, blocked);
        const QString path = state() + u'/' + blocked;
        // The row's ending decides the obstacle. For "kvx208/app.log" mkpath makes a folder with
        // the log's own name; for "kvx208" a plain file takes the place of the folder that should
        // hold the log.
        if (blocked.endsWith(u".log")) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QVERIFY(QDir().mkpath(state()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        const Run r = run_probe({QStringLiteral("close")});
        QCOMPARE(r.exit_code, 1);
        // The log cannot carry this error, so it must appear on stderr, with the full log path in
        // both rows.
        QVERIFY2(r.err.contains("cannot open " + log_path().toUtf8() + " for writing"),
                 r.err.constData());
    }

    // Asking for help or the version, or giving a bad option, leaves the
    // log of a window already running alone.
    void help_and_version_leave_the_log_alone_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("exit_code");
        QTest::addColumn<QString>("out");
        QTest::newRow("--help") << QStringList{"--help"} << 0 << "--port <path>";
        // The version is spelled out here, so this row has to change together with the version the
        // program prints.
        QTest::newRow("--version") << QStringList{"--version"} << 0 << "2.0.4";
        QTest::newRow("bad option") << QStringList{"--lang", "fr_FR"} << 1 << "";
    }

    void help_and_version_leave_the_log_alone() {
        QFETCH(QStringList, options);
        QFETCH(int, exit_code);
        QFETCH(QString, out);
        QVERIFY(QDir().mkpath(state() + QStringLiteral("/kvx208")));
        QFile running(log_path());
        QVERIFY(running.open(QIODevice::WriteOnly));
        running.write("a record of the window running\n");
        running.close();
        // The offscreen platform lets the program come up on a machine without a display. The
        // planted record must survive, whereas in normal_close_leaves_empty_log an ordinary start
        // wipes it, so these options have to be handled before the log is opened.
        const Run r = run_probe(QStringList{"close", "-platform", "offscreen"} + options);
        QCOMPARE(r.exit_code, exit_code);
        QVERIFY2(QString::fromUtf8(r.out).contains(out), r.out.constData());
        QCOMPARE(app_log(), QByteArray("a record of the window running\n"));
    }

    void missing_streams_lead_to_the_null_device() {
        QProcess p;
        p.setWorkingDirectory(work());
        p.setProcessEnvironment(probe_environment());
        // run_probe cannot be used, as the shell has to close streams 1 and 2 before the probe
        // starts. With sh -c the argument after the command text becomes $0, here the probe's
        // path, and exec replaces the shell, so the exit code is the probe's own.
        p.start(QStringLiteral("/bin/sh"), {"-c", "exec 1>&- 2>&-; exec \"$0\" streams",
                                            QStringLiteral(KVX_BIN_DIR "/startup_probe")});
        QVERIFY(p.waitForFinished(15000));
        QCOMPARE(p.exitCode(), 0);
        // With stdout closed the probe has no stream to answer on, so its findings are read from a
        // file in the state home.
        QFile streams(state() + QStringLiteral("/streams.txt"));
        QVERIFY(streams.open(QIODevice::ReadOnly));
        QCOMPARE(streams.readAll(), QByteArray("/dev/null\n/dev/null\n"));
    }

    // A missing translation file is not an error: the source text comes back unchanged and the log
    // stays empty.
    void without_translation_file_texts_stay_chinese() {
        const Run r = run_probe({QStringLiteral("translate"), QStringLiteral("清除")});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(QString::fromUtf8(r.out), QStringLiteral("清除\n"));
        QCOMPARE(app_log(), QByteArray());
    }

    void with_translation_file_texts_are_english_data() {
        QTest::addColumn<QString>("source");
        QTest::addColumn<QString>("shown");
        QTest::newRow("plain") << QStringLiteral("清除") << QStringLiteral("Clear");
        // The name in braces must come through the translation untouched, or a later substitution
        // would not find it.
        QTest::newRow("placeholder")
            << QStringLiteral("正在扫描站点 {index}") << QStringLiteral("Scanning station {index}");
    }

    void with_translation_file_texts_are_english() {
        QFETCH(QString, source);
        QFETCH(QString, shown);
        QVERIFY(copy_translation(data()));
        const Run r = run_probe({QStringLiteral("translate"), source});
        QCOMPARE(r.exit_code, 0);
        QCOMPARE(QString::fromUtf8(r.out), shown + u'\n');
        QCOMPARE(app_log(), QByteArray());
    }

    void language_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("lang_code");
        QTest::addColumn<QString>("connect");
        QTest::addColumn<QString>("cancel");
        // The locale is Chinese on purpose, to show that --lang wins over it. The next row checks
        // the same the other way round.
        QTest::newRow("--lang en_US") << QStringList{"--lang", "en_US"} << "zh_CN.UTF-8"
                                      << "en_US"
                                      << "Connect"
                                      << "Cancel";
        QTest::newRow("--lang zh_CN") << QStringList{"--lang", "zh_CN"} << "C"
                                      << "zh_CN"
                                      << "连接"
                                      << "取消";
        QTest::newRow("Chinese locale") << QStringList{} << "zh_CN.UTF-8"
                                        << "zh_CN"
                                        << "连接"
                                        << "取消";
        // Any other region of Chinese is expected to lead to zh_CN as well; a locale that is not
        // Chinese, as in the last row, leads to en_US.
        QTest::newRow("Taiwanese locale") << QStringList{} << "zh_TW.UTF-8"
                                          << "zh_CN"
                                          << "连接"
                                          << "取消";
        QTest::newRow("other locale") << QStringList{} << "de_DE.UTF-8"
                                      << "en_US"
                                      << "Connect"
                                      << "Cancel";
    }

    // The interface language, Qt's own texts included, from --lang or the
    // locale; Chinese needs no translation file of the program's.
    void language() {
        QFETCH(QStringList, options);
        QFETCH(QString, locale);
        QFETCH(QString, lang_code);
        QFETCH(QString, connect);
        QFETCH(QString, cancel);
        // The English file is present in the Chinese rows too, so they also show that it is not
        // applied there.
        QVERIFY(copy_translation(data()));
        const Run r = run_probe(QStringList{"language", "连接"} + options, 15000, locale);
        QCOMPARE(r.exit_code, 0);
        const QStringList shown = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        // The probe prints the language code, the translated argument and the cancel text, one per
        // line. The extra parentheses keep the macro from splitting the braced list at its commas.
        QCOMPARE(shown, (QStringList{lang_code, connect, cancel}));
        QCOMPARE(app_log(), QByteArray());
    }

    void log_settings_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("shown"); // <state>: the state home
        QTest::newRow("by default") << QStringList{} << "2000000 no file";
        // --log-file stands last and without a value, so the program has to supply the default
        // path below the state home.
        QTest::newRow("set") << QStringList{"--log-lines", "5000", "--log-file"}
                             << "5000 <state>/kvx208/communication.log";
    }

    void log_settings() {
        QFETCH(QStringList, options);
        QFETCH(QString, shown);
        const Run r = run_probe(QStringList{"log-settings", "-platform", "offscreen"} + options);
        QCOMPARE(r.exit_code, 0);
        // The replacement works on a copy, as replace() changes the string it is called on.
        QCOMPARE(QString::fromUtf8(r.out).trimmed(), QString(shown).replace("<state>", state()));
        QCOMPARE(app_log(), QByteArray());
    }

    void bad_options_are_refused_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("message");
        QTest::newRow("language") << QStringList{"--lang", "fr_FR"} << "--lang: 'fr_FR'";
        // A port is given along with the wrong rate, so that the complaint is about the value and
        // not about the missing --port of the next row.
        QTest::newRow("baud rate")
            << QStringList{"--port", "/dev/null", "--baud", "12345"} << "--baud: '12345'";
        QTest::newRow("baud without port")
            << QStringList{"--baud", "9600"} << "--baud needs --port";
        QTest::newRow("connect without port")
            << QStringList{"--connect"} << "--connect needs --port";
        QTest::newRow("unknown option") << QStringList{"--colour"} << "colour";
        QTest::newRow("log lines too few")
            << QStringList{"--log-lines", "999"} << "--log-lines: '999' is not a number";
        QTest::newRow("log lines not a number")
            << QStringList{"--log-lines", "many"} << "--log-lines: 'many'";
    }

    void bad_options_are_refused() {
        QFETCH(QStringList, options);
        QFETCH(QString, message);
        // The mode "close" alone ends with 0, so an exit code of 1 comes from the option added.
        const Run r = run_probe(QStringList{"close"} + options);
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(QString::fromUtf8(r.err).contains(message), r.err.constData());
    }

    // --port and --connect: the settings confirmed and logged as the dialog's
    // OK would, then the line opened and scanned; Qt's own options still work.
    // A bare name is the working folder's, as for kvx208ctl, and is shown
    // as the path it stands for.
    void port_and_connect_come_up_scanned() {
        BusSimulator bus;
        for (const char* spec : {"1:product=KVX208-B4", "10:product=KVX208-A1,check"})
            bus.add_node(NodeSetup::parse(QString::fromLatin1(spec)));
        bus.start();
        const QString path = work() + QStringLiteral("/bus");
        // A failed check returns from the test at once. The guard removes the link on that path
        // too, so cleanup does not report a second failure.
        const auto remove_link = qScopeGuard([&] { QFile::remove(path); });
        QVERIFY(QFile::link(bus.device_path(), path));
        // "bus" is resolved against the working folder set by run_probe, where the link was just
        // made. The language is fixed because the expected log lines are Chinese.
        const Run r = run_probe({"scan", "--lang", "zh_CN", "--port", "bus", "--baud", "9600",
                                 "--connect", "-platform", "offscreen"},
                                30000);
        QCOMPARE(r.exit_code, 0);
        const QStringList out = QString::fromUtf8(r.out).split(u'\n', Qt::SkipEmptyParts);
        // Guards the indexed reads of out[0] and out[1] below.
        QVERIFY2(out.size() > 3, r.out.constData());
        QCOMPARE(out[0], QStringLiteral("log Selected port: %1, Baudrate: 9600, Parity: N, "
                                        "Data Bits: 8, Stop Bits: 1")
                             .arg(path));
        QCOMPARE(out[1], QStringLiteral("log 串口已连接"));
        QVERIFY2(out.contains(QStringLiteral("log 发现2个站点.")), r.out.constData());
        // Station 10 is shown as ":", the character ten places after "0", just as station 1 is
        // "1".
        QCOMPARE(out.filter(QRegularExpression(QStringLiteral("^station "))),
                 (QStringList{"station KVX208-B4#1", "station KVX208-A1#:"}));
        QCOMPARE(app_log(), QByteArray());
    }

    void crash_dumps_every_thread() {
        const Run r = run_probe({QStringLiteral("crash")});
        // The status must be a crash: a handler that printed the dump and then exited by itself
        // would give NormalExit and fail here.
        QCOMPARE(r.status, QProcess::CrashExit);
        QVERIFY2(r.err.contains("Fatal error: Segmentation fault"), r.err.constData());
        QVERIFY2(r.err.contains("Current thread"), r.err.constData());
        QVERIFY2(r.err.contains("\"AsyncThread\""), r.err.constData());
    }
};

// Only a core application is created here. Windows exist only in the child process, so the test
// program itself needs no display.
QTEST_GUILESS_MAIN(TestStartup)
#include "test_startup.moc"
