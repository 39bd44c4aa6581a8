// Command set files: the byte layout, reading at the end of the file, wrong
// magic, and saves that must not damage the file already there.
#include "services/command_set_file.h"
#include "services/errors.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The number defaults to 0 because the file does not store it. Rows that compare against steps
// read back must pass the position themselves, or the comparison fails from the second step on.
OfflineCmd step(const QString& cmd, int option, int value, int number = 0) {
    OfflineCmd s;
    s.number = number;
    s.cmd = cmd;
    s.option = option;
    s.value = value;
    return s;
}

// The text has 21 characters, so 43 zero bytes follow it and the count starts at offset 64.
QByteArray padded_magic() {
    return QByteArray("tavo command set file").leftJustified(64, '\0');
}

// Builds the count lowest byte first by shifting, so the fixture does not depend on the host's
// byte order: 257 gives 01 01 00 00.
QByteArray count_bytes(quint32 n) {
    QByteArray bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = char(n >> (8 * i));
    return bytes;
}

const QString magic_message = QStringLiteral("文件头不匹配，可能不是有效的cmds文件。");

} // namespace

// Qt Test runs all rows on one object, so the temporary directory is shared by the whole run. Data
// rows reuse one file name and overwrite it, while a test that checks what a directory holds needs
// a directory of its own.
class TestCommandSetFile : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // Stops the run with qFatal when the fixture cannot be written, since QVERIFY returns without
    // a value and cannot be used in a function that returns a path. The file is closed, and so
    // flushed, when the local QFile goes out of scope.
    QString put(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            qFatal("cannot write the fixture");
        file.write(bytes);
        return path;
    }
    // A file that cannot be opened reads as empty. The callers all expect non-empty contents, so a
    // missing file still fails their comparison.
    static QByteArray contents(const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void layout_data() {
        QTest::addColumn<QList<OfflineCmd>>("steps");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty program: 68 bytes")
            << QList<OfflineCmd>{} << padded_magic() + QByteArray(4, '\0');
        // 300 is 0x012c and is stored low byte first as 2c 01, after 41 for 'A' and 02 for the
        // option.
        QTest::newRow("A, option 2, value 300") << QList<OfflineCmd>{step("A", 2, 300)}
                                                << padded_magic() + QByteArray::fromHex("01000000"
                                                                                        "41022c01");
        // The numbers 7 and 3 must leave no trace in the bytes. The second step holds the largest
        // option and value that fit in one and two bytes.
        QTest::newRow("two steps: 76 bytes, number not stored")
            << QList<OfflineCmd>{step("E", 0, 0, 7), step("~", 255, 65535, 3)}
            << padded_magic() + QByteArray::fromHex("02000000"
                                                    "45000000"
                                                    "7effffff");
    }
    void layout() {
        QFETCH(QList<OfflineCmd>, steps);
        QFETCH(QByteArray, bytes);
        // Checks the row itself before the writer runs: 64 bytes of magic, 4 of count and 4 for
        // each step.
        QCOMPARE(bytes.size(), 68 + 4 * steps.size());
        const QString path = dir.filePath(QStringLiteral("layout.mcmds"));
        CommandSetFile::write(path, steps);
        QCOMPARE(contents(path), bytes);
    }

    void round_trip() {
        const QList<OfflineCmd> steps{step("A", 1, 1000), step("Z", 1, 5),       step("W", 3, 519),
                                      step("J", 0, 0),    step("~", 255, 65535), step(" ", 0, 1)};
        const QString path = dir.filePath(QStringLiteral("round.mcmds"));
        CommandSetFile::write(path, steps);

        CommandSetFile file(path);
        QCOMPARE(file.count(), quint32(steps.size()));
        for (int i = 0; i < steps.size(); ++i) {
            QVERIFY(!file.at_end());
            OfflineCmd expected = steps[i];
            // The reader numbers steps by their position from 0, while the steps written here all
            // carry number 0.
            expected.number = i;
            QCOMPARE(file.next(), expected);
        }
        QVERIFY(file.at_end());
    }

    void save_replaces_file() {
        // The old file is longer than the new one, so a writer that did not truncate would leave a
        // tail. The new size is 64 + 4 + 4 = 72.
        const QString path = put(QStringLiteral("replace.mcmds"), QByteArray(500, 'x'));
        CommandSetFile::write(path, {step("E", 0, 0)});
        QCOMPARE(contents(path).size(), 72);
    }

    // The limits follow from the record's field widths. Without the check, option 256 would wrap
    // to 0 in its single byte and value -1 would turn into 65535.
    void refuses_step_data() {
        QTest::addColumn<OfflineCmd>("bad");
        QTest::addColumn<QString>("message");
        QTest::newRow("empty command")
            << step("", 0, 0) << "command '' is not a single ASCII character";
        QTest::newRow("two characters")
            << step("AB", 0, 0) << "command 'AB' is not a single ASCII character";
        QTest::newRow("not ASCII")
            << step("é", 0, 0) << "command 'é' is not a single ASCII character";
        QTest::newRow("option -1") << step("A", -1, 0) << "option code -1 is outside 0 to 255";
        QTest::newRow("option 256") << step("A", 256, 0) << "option code 256 is outside 0 to 255";
        QTest::newRow("value -1") << step("A", 0, -1) << "data value -1 is outside 0 to 65535";
        QTest::newRow("value 65536")
            << step("A", 0, 65536) << "data value 65536 is outside 0 to 65535";
    }
    // The bad step comes last, so a writer that streams row by row would
    // already have replaced the old file.
    void refuses_step() {
        QFETCH(OfflineCmd, bad);
        QFETCH(QString, message);
        const QByteArray old_bytes = padded_magic() + QByteArray::fromHex("01000000"
                                                                          "41010000");
        // A directory of its own, because the last check lists everything in it and the shared one
        // holds files from other tests.
        QTemporaryDir place;
        const QString path = place.filePath(QStringLiteral("keep.mcmds"));
        QFile old_file(path);
        QVERIFY(old_file.open(QIODevice::WriteOnly) && old_file.write(old_bytes) == 68 + 4);
        // Closing flushes the buffered bytes, so the old program is on disk before the writer is
        // called.
        old_file.close();
        const QString fresh = place.filePath(QStringLiteral("never.mcmds"));
        const QList<OfflineCmd> steps{step("A", 1, 10), step("B", 2, 20), bad};
        try {
            CommandSetFile::write(path, steps);
            QFAIL("the step was saved");
        } catch (const UsageError& e) {
            // The step named is the position in the list counted from 0, not the number field,
            // which is 0 in the bad step.
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("step 2 cannot be saved: ") + message);
        }
        QCOMPARE(contents(path), old_bytes);
        QVERIFY_THROWS_EXCEPTION(UsageError, CommandSetFile::write(fresh, steps));
        // Hidden files are listed too, so a temporary file left behind by either refused save
        // would show up, as would an empty never.mcmds.
        QCOMPARE(QDir(place.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("keep.mcmds")});
    }

    void unwritable_place() {
        const QString missing_dir = dir.filePath(QStringLiteral("no/such/dir/p.mcmds"));
        // An empty program is valid to save, so the place is the only possible reason for the
        // error, which is a FileFormatError and not the UsageError of a bad step.
        QVERIFY_THROWS_EXCEPTION(FileFormatError, CommandSetFile::write(missing_dir, {}));
        QVERIFY(!QFile::exists(missing_dir));

        const QString a_directory = dir.filePath(QStringLiteral("sub.mcmds"));
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub.mcmds")));
        // The file inside shows that the failed save neither removed nor replaced the directory
        // that holds the target name.
        QVERIFY(QFile::copy(put(QStringLiteral("inner"), "keep"), a_directory + "/inner"));
        QVERIFY_THROWS_EXCEPTION(FileFormatError, CommandSetFile::write(a_directory, {}));
        QCOMPARE(contents(a_directory + "/inner"), QByteArray("keep"));
    }

    void wrong_magic_data() {
        QTest::addColumn<QByteArray>("bytes");
        // The length is given because the record contains zero bytes, at which a plain C string
        // would end. The body is a valid one-step program, so only the magic can be at fault.
        const QByteArray body = count_bytes(1) + QByteArray("A\x01\0\0", 4);
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("another text")
            << QByteArray("tavo command set fila").leftJustified(64, '\0') + body;
        QTest::newRow("other case")
            << QByteArray("TAVO command set file").leftJustified(64, '\0') + body;
        // These 20 bytes are one short of the text. All 21 without any padding are accepted, as
        // the first row of reads_to_end shows.
        QTest::newRow("magic cut short") << QByteArray("tavo command set fil");
        QTest::newRow("non-zero padding") << QByteArray(padded_magic()).replace(40, 1, "x") + body;
        QTest::newRow("last padding byte non-zero")
            << QByteArray(padded_magic()).replace(63, 1, "\x01") + body;
        // Dropping the last padding byte makes up for the blank, so the body still starts at
        // offset 64.
        QTest::newRow("blank before magic") << " " + padded_magic().left(63) + body;
    }
    void wrong_magic() {
        QFETCH(QByteArray, bytes);
        const QString path = put(QStringLiteral("magic.mcmds"), bytes);
        try {
            CommandSetFile file(path);
            QFAIL("the magic was accepted");
        } catch (const FileFormatError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), magic_message);
        }
    }

    // What a reader gets from files that end early or go on too long.
    void reads_to_end_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("count");
        QTest::addColumn<QList<OfflineCmd>>("steps");
        QTest::addColumn<bool>("fails");
        const QByteArray m = padded_magic();
        const QByteArray r0 = QByteArray::fromHex("41022c01"), r1 = QByteArray::fromHex("5a010500"),
                         r2 = QByteArray::fromHex("4a000300");
        const QList<OfflineCmd> three{step("A", 2, 300, 0), step("Z", 1, 5, 1), step("J", 0, 3, 2)};

        QTest::newRow("21 magic bytes alone")
            << QByteArray("tavo command set file") << quint32(0) << QList<OfflineCmd>{} << false;
        QTest::newRow("padded magic, no count") << m << quint32(0) << QList<OfflineCmd>{} << false;
        QTest::newRow("count 0, bytes after it ignored")
            << m + count_bytes(0) + r0 << quint32(0) << QList<OfflineCmd>{} << false;
        QTest::newRow("three records")
            << m + count_bytes(3) + r0 + r1 + r2 << quint32(3) << three << false;
        QTest::newRow("records after the count ignored")
            << m + count_bytes(2) + r0 + r1 + r2 + "junk" << quint32(2) << three.mid(0, 2) << false;
        QTest::newRow("count 5, three records")
            << m + count_bytes(5) + r0 + r1 + r2 << quint32(5) << three << true;
        // The two absent bytes count as zero, giving 0x0101 = 257. No record follows, so the very
        // first read fails.
        QTest::newRow("count in two bytes")
            << m + QByteArray::fromHex("0101") << quint32(257) << QList<OfflineCmd>{} << true;
        QTest::newRow("command byte only") << m + count_bytes(1) + "W" << quint32(1)
                                           << QList<OfflineCmd>{step("W", 0, 0)} << false;
        // The value has only its low byte ff, so it reads as 255 and the step is still accepted.
        QTest::newRow("one value byte")
            << m + count_bytes(2) + r0 + QByteArray::fromHex("5703ff") << quint32(2)
            << QList<OfflineCmd>{step("A", 2, 300, 0), step("W", 3, 255, 1)} << false;
        // The reader maps the byte to the character with the same code, although the writer
        // refuses to save such a command.
        QTest::newRow("command byte above 127")
            << m + count_bytes(1) + QByteArray::fromHex("e9000100") << quint32(1)
            << QList<OfflineCmd>{step(QString(QChar(0xe9)), 0, 1)} << false;
    }
    void reads_to_end() {
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, count);
        QFETCH(QList<OfflineCmd>, steps);
        QFETCH(bool, fails);
        const QString path = put(QStringLiteral("end.mcmds"), bytes);
        CommandSetFile file(path);
        QCOMPARE(file.count(), count);
        QList<OfflineCmd> got;
        bool failed = false;
        // For a short file at_end() has to stay false until the count is reached, so that next()
        // throws. Steps read before that remain in got and are compared as well.
        try {
            while (!file.at_end())
                got.append(file.next());
        } catch (const FileFormatError& e) {
            failed = true;
            QCOMPARE(QString::fromUtf8(e.what()), QStringLiteral("%1 ends after %2 of its %3 steps")
                                                      .arg(path)
                                                      .arg(steps.size())
                                                      .arg(count));
        }
        QCOMPARE(got, steps);
        QCOMPARE(failed, fails);
        // read_all gives everything or throws: with count 5 and three records the three good steps
        // are not returned.
        if (fails)
            QVERIFY_THROWS_EXCEPTION(FileFormatError, CommandSetFile::read_all(path));
        else
            QCOMPARE(CommandSetFile::read_all(path), steps);
    }

    void missing_file() {
        const QString path = dir.filePath(QStringLiteral("absent.mcmds"));
        try {
            CommandSetFile file(path);
            QFAIL("opened a missing file");
        } catch (const FileFormatError& e) {
            // Only the start of the message is fixed; whatever follows the path may differ.
            QVERIFY2(QString::fromUtf8(e.what()).startsWith(QStringLiteral("cannot open ") + path),
                     e.what());
        }
    }
};

QTEST_GUILESS_MAIN(TestCommandSetFile)
#include "test_command_set_file.moc"
