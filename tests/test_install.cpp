// The installed layout: `cmake --install` into a scratch prefix, then the
// programs started from an unrelated directory, as a user would.
#include "services/command_set_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class TestInstall : public QObject {
    Q_OBJECT

    QTemporaryDir root;
    QString prefix;
    QString elsewhere; // a working directory without resources

    QProcessEnvironment user_environment(const QString& home) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), home);
        env.remove(QStringLiteral("XDG_STATE_HOME"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    static bool copy_tree(const QString& from, const QString& to) {
        if (!QDir().mkpath(to))
            return false;
        const QDir source(from);
        for (const QFileInfo& entry :
             source.entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
            const QString target = to + u'/' + entry.fileName();
            if (entry.isDir() ? !copy_tree(entry.absoluteFilePath(), target)
                              : !QFile::copy(entry.absoluteFilePath(), target))
                return false;
        }
        return true;
    }

private slots:
    void initTestCase() {
        QVERIFY(root.isValid());
        prefix = root.filePath(QStringLiteral("usr"));
        elsewhere = root.filePath(QStringLiteral("elsewhere"));
        QVERIFY(QDir().mkpath(elsewhere));
        QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("old/resources"))));
        QProcess install;
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(KVX_CMAKE),
                      {QStringLiteral("--install"), QStringLiteral(KVX_BIN_DIR),
                       QStringLiteral("--prefix"), prefix});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitCode() == 0, install.readAll().constData());
    }

    void layout_data() {
        QTest::addColumn<QString>("path");
        for (const char* path :
             {"bin/kvx208", "bin/kvx208ctl", "bin/kvx208-sim", "lib/kvx208/kvx208",
              "share/kvx208/resources/i18n/en_US.qm",
              "share/kvx208/resources/config/KVX208_offline_en.ini",
              "share/kvx208/resources/icons/logo.png", "share/applications/kvx208.desktop",
              "share/icons/hicolor/128x128/apps/kvx208.png"})
            QTest::newRow(path) << QString::fromLatin1(path);
    }

    void layout() {
        QFETCH(QString, path);
        QVERIFY2(QFileInfo::exists(prefix + u'/' + path), qPrintable(path));
    }

    // What the per-user folder holds as `resources` before the start.
    void desktop_program_runs_in_a_user_folder_data() {
        QTest::addColumn<QString>("before"); // "", "folder", or where a link points
        QTest::addColumn<bool>("linked_after");
        QTest::newRow("first start") << QString() << true;
        QTest::newRow("link into an older install") << QStringLiteral("old/resources") << true;
        QTest::newRow("dangling link") << QStringLiteral("gone/resources") << true;
        QTest::newRow("the user's own folder") << QStringLiteral("folder") << false;
    }

    void desktop_program_runs_in_a_user_folder() {
        QFETCH(QString, before);
        QFETCH(bool, linked_after);
        const QString home = root.filePath(QStringLiteral("home-") + QTest::currentDataTag());
        const QString work = home + QStringLiteral("/.local/state/kvx208");
        const QString resources = work + QStringLiteral("/resources");
        QVERIFY(QDir().mkpath(work));
        if (before == u"folder") {
            // A whole folder of the user's own (the program needs its
            // catalogue to start), marked so that a replacement would show.
            QVERIFY(copy_tree(prefix + QStringLiteral("/share/kvx208/resources"), resources));
            QFile mark(resources + QStringLiteral("/mine"));
            QVERIFY(mark.open(QIODevice::WriteOnly));
        } else if (!before.isEmpty())
            QVERIFY(QFile::link(root.filePath(before), resources));

        QProcess program;
        program.setWorkingDirectory(elsewhere);
        program.setProcessEnvironment(user_environment(home));
        program.start(prefix + QStringLiteral("/bin/kvx208"));
        QVERIFY(program.waitForStarted());
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(work + QStringLiteral("/app.log")), 15000);
        QCOMPARE(program.state(), QProcess::Running);
        program.terminate();
        QVERIFY(program.waitForFinished(15000));

        QFile log(work + QStringLiteral("/app.log"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(log.readAll(), QByteArray());
        QVERIFY(QDir(elsewhere).isEmpty());
        if (linked_after) {
            QCOMPARE(QFileInfo(resources).symLinkTarget(),
                     prefix + QStringLiteral("/share/kvx208/resources"));
            QVERIFY(QFileInfo::exists(resources + QStringLiteral("/i18n/en_US.qm")));
        } else {
            QVERIFY(!QFileInfo(resources).isSymLink());
            QVERIFY(QFileInfo::exists(resources + QStringLiteral("/mine")));
        }
    }

    void ctl_finds_the_catalogue() {
        const QString path = root.filePath(QStringLiteral("one.mcmds"));
        OfflineCmd move;
        move.cmd = QStringLiteral("A");
        move.option = 1;
        move.value = 1000;
        CommandSetFile::write(path, {move});
        QProcess ctl;
        ctl.setWorkingDirectory(elsewhere);
        ctl.start(prefix + QStringLiteral("/bin/kvx208ctl"),
                  {QStringLiteral("program"), QStringLiteral("show"), path});
        QVERIFY(ctl.waitForFinished(30000));
        QCOMPARE(QString::fromUtf8(ctl.readAllStandardError()), QString());
        QCOMPARE(ctl.exitCode(), 0);
        QVERIFY(ctl.readAllStandardOutput().contains("A Move absolute"));
    }
};

QTEST_GUILESS_MAIN(TestInstall)
#include "test_install.moc"
