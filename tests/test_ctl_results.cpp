// What kvx208ctl concludes from the line, against a scripted node whose every
// byte is known: writes are done only when every frame was answered (and read
// back equal), a value never read is never printed as one, numbers are strict,
// files are checked, and each failure has its own exit code.
#include "services/command_set_file.h"
#include "services/kvx208.h"
#include "support/pty_peer.h"

#include "support/test_timing.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <set>

namespace {

// Node 1, plain: identification, an offline buffer, status words, positions
// and parameters. Frames whose body is in `silent` get no reply; the buffer
// refuses a count above `capacity` (answered, not applied).
class ScriptedNode {
public:
    // A body is the frame without its leading "/1", such as "?aA". The check comes before the
    // handlers, so a silent command also leaves the buffer and the selected step as they were.
    std::set<QByteArray> silent;
    // Looked up after `silent` and `drop_first` but before the handlers, so a frame listed here
    // changes nothing in the node either.
    std::map<QByteArray, QByteArray> raw; // frames answered with these bytes as they are
    // The default of -1 matches no step, because step numbers in frames start at 0.
    int silent_step = -1; // no reply to "F{n}H...R" for this n
    int capacity = 1000;
    int delay_ms = 0;   // before every reply
    // Frames listed in `silent` do not use up this number, since the test in answer() stops before
    // it counts them.
    int drop_first = 0; // the first N frames (after identification) get no reply
    // A scan prints this text without its date and time, as scan_ends_when_the_line_is_lost
    // expects.
    QByteArray ident = "& KVX208-B4 V2 0 4 2024 01 01 12:00:00";
    // One value for each axis, in axis order, so axis 1 is at 5 and axis 2 at -6. Four values make
    // this a node with four axes, and a write or a move does not change them.
    QByteArray positions = "5,-6,7,8";
    // Sent as it stands in reply to "?aN", so a test can put in a number other than 0 or 1, or
    // plain text. The switch commands "N0R" and "N1R" do not change it.
    QByteArray motor5 = "0";
    bool change_step_2 = false; // the node stores step 2 with another value

    // The returned function holds a bare pointer to this node, so the node must outlive the peer
    // that calls it; cleanup() sees to that.
    PtyPeer::Script script() {
        return [this](const QByteArray& frame) { return answer(frame); };
    }
    // Returns a copy taken under the lock, so a caller can look at it while the peer goes on
    // answering frames.
    QList<quint32> buffer() const {
        std::lock_guard lock(mutex);
        return buffer_;
    }
    // Call it before the program runs. A later "i" frame resizes these words and "F...H" frames
    // replace them one at a time.
    void set_buffer(const QList<quint32>& words) {
        std::lock_guard lock(mutex);
        buffer_ = words;
    }

private:
    // Mutable so that the const buffer() can take it. It is not recursive: reply() is called with
    // it held and must not lock again.
    mutable std::mutex mutex;
    // Two steps stand in the buffer from the start: 321 is 0x141, command 'A' with option 1 and
    // value 0, and 322 is the same with 'B'. Their number is what a refused step count leaves
    // behind.
    QList<quint32> buffer_{321, 322};
    // Set by "F{n}R" and read by "?b1", so reading a step back takes two frames in that order.
    int selected = 0;
    int answered = 0;

    // Puts the payload into a plain-mode reply and adds the delay. An empty payload is a bare
    // acknowledgement, not silence; silence is an empty Reply.
    PtyPeer::Reply reply(const QByteArray& payload) const {
        return {PtyPeer::plain_reply(payload), delay_ms};
    }

    // The order of the checks is the node's behaviour: other addresses first, then identification,
    // then the faults a test has set, then the real handlers. Moving a fault below a handler would
    // let a frame take effect although the test calls it unanswered.
    PtyPeer::Reply answer(const QByteArray& frame) {
        std::lock_guard lock(mutex);
        // Frames for other addresses get silence, which is how "/2&" finds no node.
        if (!frame.startsWith("/1"))
            return {};
        const QByteArray body = frame.mid(2);
        // Identification is answered before the faults are looked at, so `silent`, `raw` and
        // `drop_first` act on the command under test and not on the program's first contact with
        // the node.
        if (body == "&")
            return reply(ident);
        // The count goes up for each frame that reaches it. With drop_first at 2 the tests are 0 <
        // 2, 1 < 2 and 2 < 2, so the third frame is the first to be answered.
        if (silent.count(body) || answered++ < drop_first)
            return {};
        if (const auto it = raw.find(body); it != raw.end())
            return {it->second, delay_ms};
        // "i200R" sets the number of steps: the text between 'i' and 'R' is 200. Resizing keeps
        // the words already there and fills new places with 0.
        if (body.startsWith('i') && body.endsWith('R')) {
            const int n = body.mid(1, body.size() - 2).toInt();
            if (n <= capacity)
                buffer_.resize(n);
            // Acknowledged whether or not the count was applied, so the program can learn of a
            // refusal only from the read-back.
            return reply("");
        }
        // Stores one step, as in "F17H1114433R". This check must stand before the select branch
        // below, because such a frame also starts with 'F' and ends with 'R'.
        if (body.startsWith('F') && body.contains('H')) {
            const int step = body.mid(1, body.indexOf('H') - 1).toInt();
            // Returns before the word is stored, so the step is neither answered nor written.
            if (step == silent_step)
                return {};
            // The decimal number between 'H' and the final 'R'. The low byte is the command, the
            // next byte the option and the upper 16 bits the value: 65857 is 65536 + 256 + 65, so
            // 'A', option 1, value 1.
            quint32 word = body.mid(body.indexOf('H') + 1).chopped(1).toUInt();
            // Adding 1 << 16 raises the value by one and leaves command and option alone, so a
            // step sent with value 2 is stored with 3.
            if (change_step_2 && step == 2)
                word += 1 << 16;
            // A step past the end is acknowledged but dropped, as happens after a count the node
            // refused.
            if (step < buffer_.size())
                buffer_[step] = word;
            return reply("");
        }
        // "F3R" selects step 3 for the next "?b1". A run frame such as "F3r0R" lands here too; its
        // middle "3r0" is not a number, so step 0 becomes selected.
        if (body.startsWith('F') && body.endsWith('R')) {
            selected = body.mid(1, body.size() - 2).toInt();
            return reply("");
        }
        // The step count is sent in decimal, while the step word below is sent in hexadecimal.
        if (body == "?b2")
            return reply("` " + QByteArray::number(buffer_.size()));
        // A selected step past the end reads as 0 instead of failing, because value() returns a
        // default word.
        if (body == "?b1")
            return reply("` " + QByteArray::number(buffer_.value(selected), 16));
        if (body == "?4")
            return reply("` 65536");
        // Bit 0 is set, which status shows as axis 1 busy.
        if (body == "?aS")
            return reply("` 1");
        if (body == "?aN")
            return reply("` " + motor5);
        if (body == "?aL")
            return reply("` 0");
        if (body == "?aA")
            return reply("` " + positions);
        // Lists with one value for each of the four axes. Axis 1 reads 100, which the clone test
        // relies on for its speeds.
        if (body == "?1" || body == "?3" || body == "?aV" || body == "?9")
            return reply("` 100,110,120,130");
        if (body == "?a8")
            return reply("` 8");
        // Catches the queries not named above, "?5" among them, so it must stay the last of the
        // '?' checks.
        if (body.startsWith('?'))
            return reply("` 7");
        // Commands without a handler, such as "S0R", "t0R" or a move, are acknowledged and have no
        // effect here.
        return reply("");
    }
};

// What every "no reply" message says the user can try, at the rate and
// reply wait given.
QString advice(int timeout_ms = 200, bool query = false) {
    // The default of 200 ms is the wait in force when a test passes no --timeout. The hint about
    // --retries is added for queries alone, because a command is not sent again.
    return QStringLiteral("check the node's power and wiring and that it listens at 115200 "
                          "baud ('kvx208ctl scan --all-bauds' finds its rate), or try a longer "
                          "--timeout than %1 ms%2")
        .arg(timeout_ms)
        .arg(query ? " or --retries" : "");
}

// What a failure says the user can try when bytes came but no reply line.
QString unreadable_advice(bool query) {
    // No longer --timeout is suggested here: bytes did arrive, so waiting was not the trouble.
    return QStringLiteral("bytes came back but no whole reply: check the wiring and that the node "
                          "uses these line settings (115200 baud, 8N1) and check mode as given, "
                          "and that no other node shares its address%1")
        .arg(query ? ", or try --retries" : "");
}

// For a reply with more bytes behind it. Line settings are not mentioned, since a whole reply was
// readable.
QString ambiguous_advice(bool query) {
    return QStringLiteral("check that no other node shares its address and that nothing else "
                          "sends on the line%1")
        .arg(query ? ", or try --retries" : "");
}

// When the fault is not told apart (an operation that only says "no value").
QString unusable_advice(int timeout_ms, bool query) {
    // The text covers both silence and garbled bytes, so it names wiring, line settings, a shared
    // address and the timeout together.
    return QStringLiteral("check the node's power and wiring, that it listens with these line "
                          "settings (115200 baud, 8N1) and that no other node shares its "
                          "address, or try a longer --timeout than %1 ms%2")
        .arg(timeout_ms)
        .arg(query ? " or --retries" : "");
}

// Besides the tool's own exit codes, -1 stands for a process that did not finish in time and -2
// for one that crashed, so neither can pass for a result.
struct Run {
    int code = -1;
    QString out;
    QString err;
};

// Builds a command set file: the magic text padded with zero bytes to the header size, the step
// count, then the records as given. The count is a separate argument so that a test can make it
// disagree with the records.
QByteArray program_bytes(const QList<QByteArray>& records, quint32 count) {
    QByteArray bytes = CommandSetFile::magic.leftJustified(CommandSetFile::header_size, '\0');
    // Lowest byte first, so a count of 257 becomes 01 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes += char((count >> (8 * i)) & 0xFF);
    for (const QByteArray& r : records)
        bytes += r;
    return bytes;
}

// "A" (move absolute), option 1, value `v`: a step the catalogue knows.
QByteArray move_step(quint16 v) {
    // Four bytes: command, option, then the value with its low byte first. For v = 258 the last
    // two are 02 and 01.
    return QByteArray("A\x01", 2) + char(v & 0xFF) + char(v >> 8);
}

} // namespace

// Each test sets the node's fields, starts the peer with the node's script, runs the real program
// as a separate process on the peer's line, and compares exit code, output, error text and the
// frames the peer recorded. The fields must be set before the peer starts, because the script
// reads them as frames come in.
class TestCtlResults : public QObject {
    Q_OBJECT

    std::unique_ptr<PtyPeer> peer;
    // Declared after the peer, so it would be destroyed first; cleanup() therefore drops the peer
    // by hand while the node still exists.
    std::unique_ptr<ScriptedNode> node;
    QTemporaryDir dir;

    // Runs the program to its end. The working directory is the temporary folder unless `cwd`
    // names another, so relative output paths in the tests land there. With `stdout_file` given,
    // the output goes to that file and Run::out stays empty.
    Run ctl(const QStringList& args, const QString& cwd = QString(),
            const QString& stdout_file = QString()) {
        QProcess p;
        p.setWorkingDirectory(cwd.isEmpty() ? dir.path() : cwd);
        if (!stdout_file.isEmpty())
            p.setStandardOutputFile(stdout_file);
        p.start(QStringLiteral(KVX_BIN_DIR "/kvx208ctl"), args);
        // A run that did not start or takes longer than two minutes comes back with code -1 and
        // empty texts; the QProcess destructor then kills what is still running.
        if (!p.waitForFinished(120000))
            return {};
        // A crash is not an exit code, whatever number Qt reports for it.
        if (p.exitStatus() != QProcess::NormalExit)
            return {-2, QString(), QStringLiteral("crashed: ") + p.errorString()};
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // The line options go before the test's own arguments. In the "rate not offered" row a second
    // --baud follows this one, and the later value is the one the error has to name.
    Run on_line(const QStringList& args) {
        return ctl(QStringList{"--port", peer->slave_path(), "--baud", "115200"} + args);
    }
    // Without its input file a test would check something else, so a failed or short write ends
    // the whole test program. The file is closed on return, before a process reads it.
    QString write_file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }
    // Step i carries value i, so each step has a different word and a step in the wrong place
    // shows up. Step 2, for example, goes out as 2 * 65536 + 321. The name depends on the count
    // alone, so a second call with the same count rewrites the same file.
    QString program_file(int steps) {
        QList<QByteArray> records;
        for (int i = 0; i < steps; ++i)
            records << move_step(quint16(i));
        return write_file(QStringLiteral("p%1.mcmds").arg(steps), program_bytes(records, steps));
    }
    // Removes each identification frame wherever it stands, not just the first. Tests can then
    // compare the rest of the traffic exactly, whatever number of times the program identified the
    // node.
    QList<QByteArray> sent_after_ident() const {
        QList<QByteArray> frames = peer->frames();
        frames.removeAll("/1&");
        return frames;
    }

private slots:
    // Runs before each test function and each data row, so frames, faults and buffer do not carry
    // over. The temporary folder does: it belongs to the whole class.
    void init() {
        peer = std::make_unique<PtyPeer>();
        node = std::make_unique<ScriptedNode>();
    }
    // The peer has to go first, because its script points into the node, which the next init()
    // replaces.
    void cleanup() { peer.reset(); }

    // A node that goes silent at step 17: exit 1, how far it got, nothing stored.
    void program_write_silent_at_step() {
        // Steps 0 to 16 are answered and stored, so the message must name 16 as the last step in
        // the buffer.
        node->silent_step = 17;
        peer->start(node->script());
        const Run r = on_line({"program", "write", "1", program_file(200), "--flash"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        // Worked out, this is 17 * 65536 + 256 + 65 = 1114433: value 17, option 1, command 'A'.
        const quint32 word17 = (17u << 16) | (1u << 8) | 'A';
        QCOMPARE(r.err, QStringLiteral("error: node 1: no reply to step 17 of 200 (/1F17H%1R); "
                                       "the buffer holds steps 0 to 16; auto-run is now off; "
                                       "%2, then write again\n")
                            .arg(word17)
                            .arg(advice()));
        const QList<QByteArray> sent = sent_after_ident();
        // The unanswered step is the last frame sent: the program neither goes on to step 18 nor
        // stores the program, although --flash was given.
        QCOMPARE(sent.last(), QByteArray("/1F17H") + QByteArray::number(word17) + "R");
        QVERIFY(!sent.contains("/1S0R"));
    }

    // One row for each stage of a write, in the order the program goes through them. What the
    // message says about the node's state has to fit the stage: nothing written, no step written,
    // or some steps in the buffer.
    void program_write_unanswered_frames_data() {
        QTest::addColumn<QByteArray>("silent");
        QTest::addColumn<QString>("message");
        QTest::newRow("auto-run off")
            << QByteArray("t0R") << "node 1: no reply to auto-run off (/1t0R); nothing written";
        QTest::newRow("count") << QByteArray("i3R")
                               << "node 1: no reply to the step count (/1i3R); no step written";
        // The steps themselves were acknowledged here, so the failure is reported as a read-back
        // that differs, with "no reply" in place of the count, and EEPROM is left alone.
        QTest::newRow("count read back")
            << QByteArray("?b2")
            << "node 1: the buffer read back differs; nothing stored in EEPROM; auto-run is now "
               "off:\n  step count: no reply\n  (a read-back query got no usable reply: " +
                   unusable_advice(200, true) + ")\n";
        QTest::newRow("store") << QByteArray("S0R")
                               << "node 1: no reply to the store command (/1S0R)";
        // Without the read-back the answers are all there is to go by.
        QTest::newRow("step, --no-verify")
            << QByteArray("F1H65857R")
            << "node 1: no reply to step 1 of 3 (/1F1H65857R); the buffer holds steps 0 to 0; "
               "auto-run is now off; " +
                   advice() + ", then write again\n";
    }
    void program_write_unanswered_frames() {
        QFETCH(QByteArray, silent);
        QFETCH(QString, message);
        node->silent = {silent};
        peer->start(node->script());
        // The row's name decides whether --no-verify is passed, so renaming that row changes what
        // it tests.
        const QStringList verify = QString(QTest::currentDataTag()).endsWith("--no-verify")
                                       ? QStringList{"--no-verify"}
                                       : QStringList{};
        const Run r = on_line(QStringList{"program", "write", "1", program_file(3), "--flash"} +
                              verify);
        QCOMPARE(r.code, 1);
        // Compares just the start, because in some rows advice follows the part given in the
        // table.
        QVERIFY2(r.err.startsWith("error: " + message), qPrintable(r.err));
        QCOMPARE(r.out, QString());
        // Whatever stage fell silent, nothing may be sent after it.
        QCOMPARE(sent_after_ident().last(), QByteArray("/1") + silent);
    }

    // The node answers the count but keeps its old buffer: the read-back
    // catches it and nothing reaches the EEPROM.
    void program_write_refused_count_is_not_stored() {
        // "i5R" is acknowledged but five is above the capacity of four, so the buffer keeps its
        // two first words and the read-back finds 2 where 5 were written.
        node->capacity = 4;
        peer->start(node->script());
        const Run r = on_line({"program", "write", "1", program_file(5), "--flash"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("node 1: the buffer read back differs; nothing stored in EEPROM"),
                 qPrintable(r.err));
        QVERIFY2(r.err.contains("step count: 5 expected, 2 found"), qPrintable(r.err));
        QVERIFY(!peer->frames().contains("/1S0R"));
    }

    void program_write_mismatch_lists_the_step() {
        // Step 2 of the file has value 2 and the node stores it as 3, so exactly one step differs
        // and the message can be checked in full.
        node->change_step_2 = true;
        peer->start(node->script());
        const Run r = on_line({"program", "write", "1", program_file(4), "--flash"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("step 2: A option 1 value 2 expected, A option 1 value 3 found"),
                 qPrintable(r.err));
        // Must be checked before the second run below: the peer keeps the frames of both, and that
        // run does store the program.
        QVERIFY(!peer->frames().contains("/1S0R"));
        // --no-verify skips the read-back: the node's own word then stands.
        const Run unchecked =
            on_line({"program", "write", "1", program_file(4), "--flash", "--no-verify"});
        QCOMPARE(unchecked.code, 0);
        QCOMPARE(unchecked.out, QString("node 1: 4 step(s) written, stored in EEPROM; auto-run "
                                        "is now off ('--autorun on' switches it on after the "
                                        "write)\n"));
        QVERIFY(peer->frames().contains("/1S0R"));
        // The first run did ask "?b2", so the search starts at the last "i4R", which belongs to
        // the second run.
        QVERIFY(!peer->frames().mid(peer->frames().lastIndexOf("/1i4R")).contains("/1?b2"));
    }

    // Each file is faulty in one way. The number of whole records is worked out from the file's
    // size, and the message sets it against the count the file claims.
    void program_files_refused_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // One record of four bytes and three bytes of the next, against a count of 2.
        QTest::newRow("cut inside the last record")
            << program_bytes({move_step(1), move_step(2).left(3)}, 2)
            << "says 2 step(s) but holds 1 whole record(s) and 3 stray byte(s); refused";
        QTest::newRow("count 0 with records after it")
            << program_bytes({move_step(1), move_step(2)}, 0)
            << "says 0 step(s) but holds 2 whole record(s); refused";
        // A count this large must be refused by comparing it with the file's size, not by reading
        // or reserving room for that many records.
        QTest::newRow("count beyond the records")
            << program_bytes({move_step(1)}, 4000000000u)
            << "says 4000000000 step(s) but holds 1 whole record(s); refused";
        // The length is given because the record contains zero bytes, at which a plain C string
        // would end.
        QTest::newRow("step not in the catalogue")
            << program_bytes({move_step(1), QByteArray("X\0\0\0", 4)}, 2)
            << "1 step(s) not in the offline command catalogue (--force writes them anyway):\n"
               "  step 1: command 'X' is not in the catalogue";
        // Eighty bytes are more than the 64-byte header, so the content is at fault here and not
        // the length.
        QTest::newRow("wrong magic") << QByteArray(80, 'x')
                                     << "not a command set file (its first 64 bytes are not the "
                                        "header \"tavo command set file\")";
    }
    void program_files_refused() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        peer->start(node->script());
        const QString path = write_file("bad.mcmds", bytes);
        const Run r = on_line({"program", "write", "1", path});
        QCOMPARE(r.code, 3);
        QCOMPARE(r.err, "error: " + path + ": " + message + "\n");
        // Not even an identification frame: the file is checked before the node is spoken to.
        QVERIFY(peer->frames().isEmpty());
    }

    // Covers two files that are written in spite of a warning and one that is refused, all against
    // the same peer.
    void program_file_special_cases() {
        peer->start(node->script());
        // A step the catalogue does not know goes out with --force, with a word.
        const QString unknown = write_file("x.mcmds", program_bytes({QByteArray("X\0\0\0", 4)}, 1));
        const Run forced = on_line({"program", "write", "1", unknown, "--force"});
        QCOMPARE(forced.code, 0);
        QVERIFY(forced.err.contains("warning: 1 step(s) not in the catalogue written as asked"));
        // More steps than the catalogue's MaxCmdCount (256): a warning, then written.
        const Run longer = on_line({"program", "write", "1", program_file(257), "--no-verify"});
        // One step above the limit is the smallest case that must warn. The exit code stays 0
        // because the limit is the catalogue's and the node took the steps.
        QCOMPARE(longer.code, 0);
        QVERIFY2(longer.err.contains("257 steps, more than the catalogue's 256 (MaxCmdCount)"),
                 qPrintable(longer.err));
        // A link to /dev/zero is not a program file, and is not read.
        const QString zero = dir.filePath("zero.mcmds");
        // /dev/zero delivers bytes without end, so a program that tried to read it whole would not
        // come back.
        QVERIFY(QFile::link("/dev/zero", zero));
        const Run device = on_line({"program", "write", "1", zero});
        QCOMPARE(device.code, 3);
        QCOMPARE(device.err, "error: " + zero + ": not a regular file\n");
    }

    // status: a query without a reply is "unknown", never "off" or 0.
    void status_unknown_values() {
        // A single lost answer spoils several lines: the limit inputs and the motor 5 limit port
        // depend on port status and become unknown with it, while values from other queries are
        // still printed.
        node->silent = {"?4"};
        // With motor 5 enabled its lines are part of the output, so the test can see that they
        // turn unknown as well.
        node->motor5 = "1";
        peer->start(node->script());
        const Run r = on_line({"status", "1"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.startsWith("port status: unknown (no reply)\nrun status:  1 (0x00000001)\n"
                                  "limit flag:  0 (0x00000000)\nmotor 5:     enabled\n"
                                  "upper limit 1: unknown\nlower limit 1: unknown\n"),
                 qPrintable(r.out + r.err));
        QVERIFY(r.out.contains("axis 1 busy:   on\n"));
        QVERIFY(r.out.contains("motor 5 limit port: unknown\n"));
        QCOMPARE(r.err, "error: node 1: no reply to /1?4; " + advice(200, true) + "\n");

        const Run json = on_line({"status", "1", "--json"});
        QCOMPARE(json.code, 1);
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        // isNull() is false for a key that is absent, so this also checks that the key is written.
        QVERIFY(o.value("port_status").isNull());
        QCOMPARE(o.value("run_status").toInteger(), 1);
        QVERIFY(o.value("upper_limit").toArray().at(0).isNull());
        QCOMPARE(o.value("busy").toArray().at(0).toBool(), true);
        QCOMPARE(o.value("motor5_enabled").toBool(), true);
        // The JSON carries the same text as standard error, without the "error: " in front and the
        // newline behind.
        QCOMPARE(o.value("error").toString(), "node 1: no reply to /1?4; " + advice(200, true));
    }

    void status_motor5_state_unknown() {
        // The limit flag is read only when the motor 5 state is known, so one silent query leaves
        // two values unknown. The output tells them apart: one had no reply, the other was not
        // asked.
        node->silent = {"?aN"};
        peer->start(node->script());
        const Run r = on_line({"status", "1"});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.out.contains("limit flag:  unknown (not read: motor 5 state unknown)\n"
                                "motor 5:     unknown (no reply)\n"),
                 qPrintable(r.out));
        // Axis 5 may exist: its values are unknown, not left out.
        QVERIFY(r.out.contains("axis 5 busy:   unknown\nmotor 5 limit port: unknown\n"
                               "motor 5 limit flag: unknown\n"));
        // Proves that "not read" in the output is true on the line as well.
        QVERIFY(!peer->frames().contains("/1?aL"));
        QCOMPARE(r.err, "error: node 1: no reply to /1?aN; " + advice(200, true) + "\n");

        const Run json = on_line({"status", "1", "--json"});
        QCOMPARE(json.code, 1);
        const QJsonObject o = QJsonDocument::fromJson(json.out.toUtf8()).object();
        for (const char* key : {"motor5_enabled", "limit_flag", "motor5_limit_port",
                                "motor5_limit_flag"}) {
            // contains() is checked too, so the failure text names the key whether it is absent or
            // has a value.
            QVERIFY2(o.contains(key) && o.value(key).isNull(), key);
        }
        // Five entries, the last of them null: the array keeps a place for an axis that may exist.
        QCOMPARE(o.value("busy").toArray().size(), 5);
        QVERIFY(o.value("busy").toArray().at(4).isNull());
        QCOMPARE(o.value("run_status").toInteger(), 1);
    }

    // "move all" needs the motor-5 state for its frame; unknown means no move.
    void move_all_without_motor5_state() {
        node->silent = {"?aN"};
        peer->start(node->script());
        const Run r = on_line({"move", "1", "all", "abs", "100"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, "error: node 1: motor 5 state unknown (no reply to /1?aN); nothing "
                        "moved; " +
                            advice(200, true) + "\n");
        // The whole traffic is the one query, so no move frame of any form was sent.
        QCOMPARE(sent_after_ident(), QList<QByteArray>{"/1?aN"});
    }

    // A motor-5 reply other than 0 or 1 leaves the state unknown: never
    // "disabled", never a move with four values, never exit 0.
    void motor5_state_not_0_or_1_data() {
        // The same odd answers give different results. After a switch command the message must say
        // that the switch went out; before a move it must say that nothing moved.
        QTest::addColumn<QByteArray>("motor5");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("err");
        const QString switched = "error: node 1: motor 5 switched off, but its state is unknown: "
                                 "the read-back /1?aN got no usable reply, or not 0 or 1; " +
                                 unusable_advice(200, true) + "\n";
        QTest::newRow("motor5 off, reads 7")
            << QByteArray("7") << QStringList{"motor5", "1", "off"} << switched;
        QTest::newRow("motor5 off, reads text")
            << QByteArray("off") << QStringList{"motor5", "1", "off"} << switched;
        // A 7 is a readable number with an impossible value, so no wiring advice follows. The next
        // row's text cannot be read as a number and does get that advice.
        QTest::newRow("move all, reads 7")
            << QByteArray("7") << QStringList{"move", "1", "all", "abs", "100"}
            << "error: node 1: motor 5 state unknown (the reply to /1?aN is not 0 or 1); nothing "
               "moved\n";
        QTest::newRow("move all, reads text")
            << QByteArray("off") << QStringList{"move", "1", "all", "abs", "100"}
            << "error: node 1: motor 5 state unknown (unreadable reply to /1?aN); nothing "
               "moved; " +
                   unreadable_advice(true) + "\n";
        QTest::newRow("status, reads 2")
            << QByteArray("2") << QStringList{"status", "1"}
            << "error: node 1: the reply to /1?aN is not 0 or 1\n";
    }
    void motor5_state_not_0_or_1() {
        QFETCH(QByteArray, motor5);
        QFETCH(QStringList, args);
        QFETCH(QString, err);
        node->motor5 = motor5;
        peer->start(node->script());
        const Run r = on_line(args);
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, err);
        // With the state unknown, neither word may appear on standard output.
        QVERIFY2(!r.out.contains("disabled") && !r.out.contains("enabled"), qPrintable(r.out));
        // A single axis moves with frames like "aM3B7R"; one that starts with 'B' has no axis in
        // front and is the absolute move these rows must not send.
        for (const QByteArray& frame : peer->frames())
            QVERIFY2(!frame.startsWith("/1B"), frame.constData());
    }

    // The node's answer stays as set, whatever is switched. "Off, reads 1" is thus a node that
    // acknowledged the command and did not obey: the real state is printed, and the exit code is 1
    // because it is not the one asked for.
    void motor5_switch_read_back_data() {
        QTest::addColumn<QByteArray>("motor5");
        QTest::addColumn<QString>("wanted");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("out");
        QTest::newRow("off, reads 0") << QByteArray("0") << "off" << 0 << "motor 5: disabled\n";
        QTest::newRow("off, reads 1") << QByteArray("1") << "off" << 1 << "motor 5: enabled\n";
        QTest::newRow("on, reads 1") << QByteArray("1") << "on" << 0 << "motor 5: enabled\n";
    }
    void motor5_switch_read_back() {
        QFETCH(QByteArray, motor5);
        QFETCH(QString, wanted);
        QFETCH(int, code);
        QFETCH(QString, out);
        node->motor5 = motor5;
        peer->start(node->script());
        const Run r = on_line({"motor5", "1", wanted});
        QCOMPARE(r.code, code);
        QCOMPARE(r.out, out);
        // The switch goes first and the query second; the other way round, the query would report
        // the old state.
        QCOMPARE(
            sent_after_ident(),
            (QList<QByteArray>{"/1N" + QByteArray(wanted == "on" ? "1" : "0") + "R", "/1?aN"}));
    }

    // A pulled adapter ends the scan with one error, not one per address left.
    void scan_ends_when_the_line_is_lost() {
        // Copied so that the script below depends on nothing in the node. It answers node 1 and
        // hangs up at the next frame that is not its identification.
        const QByteArray ident = node->ident;
        peer->start([ident](const QByteArray& frame) {
            if (frame == "/1&")
                return PtyPeer::Reply{PtyPeer::plain_reply(ident)};
            PtyPeer::Reply gone;
            gone.hang_up = true;
            return gone;
        });
        const Run r = on_line({"scan"});
        QCOMPARE(r.code, 1);
        // The node found before the line went away is still reported.
        QCOMPARE(r.out, QString("1\tKVX208-B4\tKVX208-B4 V2 0 4\tplain\n"));
        QVERIFY2(r.err.startsWith("error: ") && r.err.count('\n') == 1, qPrintable(r.err));
    }

    // Each row pairs a command line with the exact frame body it must produce. "rel" turns into
    // 'C' with the sign kept, and "run" of step 3 into "F3r0R". If a body is wrong, the node
    // answers the real frame and the row fails.
    void unanswered_commands_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("frame");
        QTest::newRow("move") << QStringList{"move", "1", "2", "rel", "-5"}
                              << QByteArray("aM2C-5R");
        QTest::newRow("stop") << QStringList{"stop", "1"} << QByteArray("TR");
        QTest::newRow("zero axis") << QStringList{"zero", "1", "2", "0"} << QByteArray("aM2Z0R");
        QTest::newRow("save") << QStringList{"save", "1"} << QByteArray("!");
        QTest::newRow("autorun") << QStringList{"autorun", "1", "on"} << QByteArray("t1R");
        QTest::newRow("run step") << QStringList{"program", "run", "1", "3"} << QByteArray("F3r0R");
        QTest::newRow("baud") << QStringList{"baud", "1", "19200"} << QByteArray("b19200!R");
    }
    void unanswered_commands() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, frame);
        node->silent = {frame};
        peer->start(node->script());
        // --retries never repeats motion or writes.
        const Run r = on_line(args + QStringList{"--retries", "3"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, "error: node 1: no reply to /1" + QString::fromLatin1(frame) + "; " +
                            advice() + "\n");
        // Sent once in spite of --retries 3: a lost reply does not show that the node ignored the
        // command, and a relative move sent twice would go twice as far.
        QCOMPARE(peer->frames().count("/1" + frame), 1);
    }

    // A query is asked again with --retries, a command never: the switch
    // went once, its read-back four times.
    void motor5_read_back_retried() {
        // The command is acknowledged and the query is not, so the message has to report a switch
        // that was sent and a state that is not known.
        node->silent = {"?aN"};
        peer->start(node->script());
        const Run r = on_line({"motor5", "1", "on", "--retries", "3"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, "error: node 1: motor 5 switched on, but its state is unknown: the "
                        "read-back /1?aN got no usable reply, or not 0 or 1; " +
                            unusable_advice(200, true) + "\n");
        QCOMPARE(peer->frames().count("/1N1R"), 1);
        QCOMPARE(peer->frames().count("/1?aN"), 4);
    }

    // Bytes that are no reply are "unreadable", more bytes after a reply
    // "ambiguous": neither is "no reply", neither is done, and the advice is
    // not the one for a silent node. `bytes` answers the frame `body`.
    void faults_named_data() {
        // An empty `out` means that standard output must be empty; otherwise it is a line the
        // output must contain.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("err");
        QTest::addColumn<QString>("out");
        // Cut before the end of its text: no reply line at all.
        const QByteArray cut = PtyPeer::plain_reply("").left(3);
        // Two whole replies to one frame. The first could belong to an earlier frame, so the
        // program must not accept it.
        const QByteArray twice = PtyPeer::plain_reply("") + PtyPeer::plain_reply("");
        QTest::newRow("move, cut short")
            << QStringList{"move", "1", "2", "rel", "-5"} << QByteArray("aM2C-5R") << cut
            << "node 1: unreadable reply to /1aM2C-5R; " + unreadable_advice(false) << QString();
        QTest::newRow("move, two replies")
            << QStringList{"move", "1", "2", "rel", "-5"} << QByteArray("aM2C-5R") << twice
            << "node 1: ambiguous reply to /1aM2C-5R (more bytes followed it: it may answer an "
               "earlier frame); " +
                   ambiguous_advice(false)
            << QString();
        QTest::newRow("stop, cut short") << QStringList{"stop", "1", "3"} << QByteArray("T3R") << cut
                                         << "node 1: unreadable reply to /1T3R; " +
                                                unreadable_advice(false)
                                         << QString();
        // The reply is whole and even holds a value for axis 2, but two values are too few for a
        // node with four axes, so it is refused instead of used in part.
        QTest::newRow("position, too few values")
            << QStringList{"position", "1", "2"} << QByteArray("?aA")
            << PtyPeer::plain_reply("` 1,2")
            << "node 1: unreadable reply to /1?aA; " + unreadable_advice(true) << QString();
        // "send" passes a frame on without judging it, so even a query gets the advice for
        // commands, without --retries, and the message names no node.
        QTest::newRow("send, cut short")
            << QStringList{"send", "/1?aA"} << QByteArray("?aA") << cut
            << "unreadable reply to /1?aA; " + unreadable_advice(false) << QString();
        QTest::newRow("send, two replies")
            << QStringList{"send", "/1?aA"} << QByteArray("?aA") << twice
            << "ambiguous reply to /1?aA (more bytes followed it: it may answer an earlier "
               "frame); " +
                   ambiguous_advice(false)
            << QString();
        // The other status lines are still printed, so this row expects output next to the error.
        QTest::newRow("status, run status cut short")
            << QStringList{"status", "1"} << QByteArray("?aS") << cut
            << "node 1: unreadable reply to /1?aS; " + unreadable_advice(true)
            << "run status:  unknown (unreadable reply)\n";
        // PROGRAM is replaced by the path of a three-step file, which is why the unreadable reply
        // is the one to "i3R".
        QTest::newRow("program write --no-verify, count cut short")
            << QStringList{"program", "write", "1", "PROGRAM", "--no-verify"} << QByteArray("i3R")
            << cut
            << "node 1: unreadable reply to the step count (/1i3R); no step written; auto-run "
               "is now off; " +
                   unreadable_advice(false) + ", then write again"
            << QString();
    }
    void faults_named() {
        QFETCH(QStringList, args);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, err);
        QFETCH(QString, out);
        node->raw = {{body, bytes}};
        peer->start(node->script());
        // The match is case-sensitive, so the subcommand "program" stays as it is. The file is
        // written for each row, used or not.
        args.replaceInStrings(QStringLiteral("PROGRAM"), program_file(3));
        const Run r = on_line(args);
        QCOMPARE(r.err, "error: " + err + "\n");
        QCOMPARE(r.code, 1);
        if (out.isEmpty())
            QCOMPARE(r.out, QString());
        else
            QVERIFY2(r.out.contains(out), qPrintable(r.out));
        // Commands went once; a query may have been asked again after an
        // ambiguous reply, never more.
        const qsizetype sent = peer->frames().count("/1" + body);
        // A second send is allowed for a query whose reply bytes hold two line ends, which is the
        // doubled reply. Commands and cut replies must be sent once.
        QVERIFY2(sent == 1 || (body.startsWith('?') && bytes.count('\n') == 2 && sent == 2),
                 qPrintable(QString::number(sent)));
    }

    // What a failure says, whole: the frame that got no reply, the file's
    // line, and what the user can try next. FILE stands for a file holding
    // `file`.
    void messages_data() {
        // Two placeholders are filled in by messages(): FILE becomes the path of the written file
        // and WAIT the timeout in use.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArrayList>("silent");
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("err");
        const QByteArray axis1 =
            "{\"motor_params\": [{\"motor_number\": 1, \"work_current_ratio\": 7,\n"
            "\"idle_current_ratio\": 7, \"microstep\": 8, \"motor_position\": 0,\n"
            "\"start_speed\": 1, \"stop_speed\": 1, \"max_speed\": 1, \"acceleration\": 1}]}";
        // Needs no fault in the node, which leaves frames for address 2 unanswered anyway.
        QTest::newRow("no node at the address")
            << QStringList{"identify", "2", "--plain"} << QByteArrayList{} << QByteArray() << 1
            << "error: node 2 (address 2): no reply to /2& in plain mode; check that a node is "
               "set to address 2, powered and wired, and listens at 115200 baud ('kvx208ctl "
               "scan --all-bauds' finds its rate), or try a longer --timeout than WAIT ms\n";
        QTest::newRow("params, lost reply")
            << QStringList{"params", "1"} << QByteArrayList{"?aA"} << QByteArray() << 1
            << "error: node 1: no reply to /1?aA; " + advice(test_timing::reply_ms, true) + "\n";
        // Falls silent at a query other than the positions, to show that the message names the
        // frame that was lost and not the first one sent.
        QTest::newRow("params, lost reply of an axis")
            << QStringList{"params", "1"} << QByteArrayList{"?5"} << QByteArray() << 1
            << "error: node 1: no reply to /1?5; " + advice(test_timing::reply_ms, true) + "\n";
        QTest::newRow("position, lost reply")
            << QStringList{"position", "1", "2"} << QByteArrayList{"?aA"} << QByteArray() << 1
            << "error: node 1: no reply to /1?aA; " + advice(test_timing::reply_ms, true) + "\n";
        // The parameters were acknowledged before the read-back failed, so the error must say that
        // they were written, and the advice is to compare and not to write again.
        QTest::newRow("write-params, lost read-back")
            << QStringList{"write-params", "1", "FILE"} << QByteArrayList{"?aA"} << axis1 << 1
            << "error: node 1: axis parameters written, but the read-back failed: node 1: no "
               "reply to /1?aA; " +
                   advice(test_timing::reply_ms, true) + ", then compare with 'kvx208ctl params 1'\n";
        QTest::newRow("program read, lost count")
            << QStringList{"program", "read", "1", "-o", "p.mcmds"} << QByteArrayList{"?b2"}
            << QByteArray() << 1
            << "error: node 1: no reply to /1?b2 (the step count); auto-run is now off and no "
               "file was written; " +
                   advice(test_timing::reply_ms, true) + "\n";
        QTest::newRow("rate not offered")
            << QStringList{"--baud", "12345", "identify", "1"} << QByteArrayList{} << QByteArray()
            << 2
            << "error: --baud takes one of the offered rates 110 300 600 1200 2400 4800 9600 "
               "14400 19200 38400 56000 115200 128000 256000, not '12345'\nTry 'kvx208ctl "
               "--help'.\n";
        QTest::newRow("file, key missing")
            << QStringList{"write-params", "1", "FILE"} << QByteArrayList{}
            << QByteArray(axis1).replace("\"max_speed\": 1, ", "") << 3
            << "error: FILE: line 1: motor_params[0]: \"max_speed\" is missing\n";
        QTest::newRow("file, syntax")
            << QStringList{"write-params", "1", "FILE"} << QByteArrayList{}
            << QByteArray(axis1).replace("\"stop_speed\": 1,", "\"stop_speed\" 1,") << 3
            << "error: FILE: line 3, column 33: a ':' is missing after a key\n";
    }
    void messages() {
        QFETCH(QStringList, args);
        QFETCH(QByteArrayList, silent);
        QFETCH(QByteArray, file);
        QFETCH(int, code);
        QFETCH(QString, err);
        node->silent = {silent.begin(), silent.end()};
        peer->start(node->script());
        const QString path = write_file("f.json", file);
        args.replaceInStrings(QStringLiteral("FILE"), path);
        // The timeout is passed openly, so the waits named in the messages agree with the value
        // put in for WAIT.
        const Run r =
            on_line(QStringList{"--timeout", QString::number(test_timing::reply_ms)} + args);
        QCOMPARE(r.err, QString(err)
                            .replace(QStringLiteral("FILE"), path)
                            .replace(QStringLiteral("WAIT"), QString::number(test_timing::reply_ms)));
        QCOMPARE(r.code, code);
        // Exit codes 2 and 3 are for a wrong command line or file, and both must be found before a
        // frame is sent.
        if (code != 1)
            QVERIFY(peer->frames().isEmpty());
    }

    // The message has no "node 1:" in front, and --retries is not suggested even though the frame
    // is a query.
    void send_without_reply() {
        node->silent = {"?aA"};
        peer->start(node->script());
        const Run r = on_line({"send", "/1?aA"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.out, QString());
        QCOMPARE(r.err, "error: no reply to /1?aA; " + advice() + "\n");
    }

    // Any value with anything but a sign and ASCII digits is refused before
    // the port is opened, so a CR from a file saved elsewhere cannot split a frame.
    void strict_numbers_data() {
        QTest::addColumn<QStringList>("args");
        // Each entry is something a lenient parser might accept: line ends, blanks, an exponent, a
        // hex prefix, a lone sign, nothing at all, a thousands comma, digits of another script,
        // and 2147483648, one more than a signed 32-bit number holds.
        const QStringList bad{"100\r", "100\n", " 100", "100 ",  "\t100",      "1e3",
                              "0x10",  "+",     "",     "1,000", "2147483648", "١٠"};
        for (const QString& v : bad) {
            // The carriage return is spelled out in the row's name, since printed raw it would
            // move the cursor back and hide the text.
            const QByteArray tag = QStringLiteral("'%1'").arg(v).toUtf8().replace('\r', "\\r");
            // The same bad value goes to each kind of number: position, axis, node, counter, step,
            // baud rate and timeout.
            QTest::newRow(("move " + tag).constData()) << QStringList{"move", "1", "1", "abs", v};
            QTest::newRow(("axis " + tag).constData()) << QStringList{"position", "1", v};
            QTest::newRow(("node " + tag).constData()) << QStringList{"stop", v};
            QTest::newRow(("zero " + tag).constData()) << QStringList{"zero", "1", "all", v};
            QTest::newRow(("step " + tag).constData()) << QStringList{"program", "run", "1", v};
            QTest::newRow(("baud " + tag).constData()) << QStringList{"baud", "1", v};
            QTest::newRow(("timeout " + tag).constData())
                << QStringList{"--timeout", v, "stop", "1"};
        }
        // The rows from here on are wrong for reasons other than a number's form: an absent value,
        // address 0, a control character, two options that exclude each other, and an option of a
        // different command.
        QTest::newRow("zero without axis") << QStringList{"zero", "1", "2"};
        QTest::newRow("node 0") << QStringList{"stop", "0"};
        QTest::newRow("control character in a frame") << QStringList{"send", "/1aM1B1\rR"};
        QTest::newRow("--check and --plain") << QStringList{"stop", "1", "--check", "--plain"};
        QTest::newRow("option of another command") << QStringList{"stop", "1", "--json"};
    }
    void strict_numbers() {
        QFETCH(QStringList, args);
        peer->start(node->script());
        const Run r = on_line(args);
        QCOMPARE(r.code, 2);
        QVERIFY2(r.err.startsWith("error: "), qPrintable(r.err));
        // Shows that the refusal came before any traffic, not as the node's answer to a bad frame.
        QVERIFY(peer->frames().isEmpty());
    }

    // The number is parsed and written anew, so "+007" goes out as 7, while a minus sign is kept.
    void numbers_go_on_the_wire_as_parsed() {
        peer->start(node->script());
        QCOMPARE(on_line({"move", "1", "3", "abs", "+007"}).code, 0);
        QCOMPARE(on_line({"move", "1", "1", "rel", "-20"}).code, 0);
        QCOMPARE(sent_after_ident(), (QList<QByteArray>{"/1aM3B7R", "/1aM1C-20R"}));
    }

    // Output files: regular files only, checked before the node is touched.
    void output_paths_refused_data() {
        // Both commands that take -o are covered, and the message names the part of the path that
        // is at fault, not just the path as a whole.
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("message");
        QTest::newRow("device node") << QStringList{"program", "read", "1", "-o", "/dev/null"}
                                     << "/dev/null: not a regular file (a device, pipe or folder)";
        QTest::newRow("folder") << QStringList{"program", "read", "1", "-o", "/tmp"}
                                << "/tmp: not a regular file (a device, pipe or folder)";
        QTest::newRow("missing folder") << QStringList{"params", "1", "-o", "/nonexistent/p.json"}
                                        << "/nonexistent/p.json: /nonexistent does not exist";
        // The system needs "gone" to exist to come back out of it.
        QTest::newRow("missing folder before ..")
            << QStringList{"program", "read", "1", "-o", "gone/../p.mcmds"}
            << "gone/../p.mcmds: gone does not exist";
        QTest::newRow("file as folder") << QStringList{"params", "1", "-o", "/dev/null/p.json"}
                                        << "/dev/null/p.json: /dev/null is not a folder";
    }
    void output_paths_refused() {
        QFETCH(QStringList, args);
        QFETCH(QString, message);
        peer->start(node->script());
        const Run r = on_line(args);
        QCOMPARE(r.code, 3);
        QCOMPARE(r.err, "error: " + message + "\n");
        // A bad output path is found before the node is read, so program read has not yet switched
        // auto-run off.
        QVERIFY(peer->frames().isEmpty());
    }

    void output_to_fifo_refused() {
        const QString fifo = dir.filePath("fifo");
        // Opening a FIFO for writing normally blocks until a reader comes. If the program tried,
        // ctl() would run into its time limit and return -1 in place of 3.
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        peer->start(node->script());
        const Run r = on_line({"program", "read", "1", "-o", fifo});
        QCOMPARE(r.code, 3);
        QVERIFY(peer->frames().isEmpty());
    }

    // A step whose command byte a file cannot hold: exit 3, no file, and the
    // command line is not blamed.
    void program_read_unsavable_step() {
        // Step 0 is an ordinary 'A'. In 0x1C1 the low byte, the command, is 0xC1, which is above
        // the ASCII range; the option is 1 and the value 0.
        node->set_buffer({321, 0x1C1});
        peer->start(node->script());
        const QString path = dir.filePath("read.mcmds");
        const Run r = on_line({"program", "read", "1", "-o", path});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.startsWith("error: " + path + ": step 1 cannot be saved"),
                 qPrintable(r.err));
        // Step 0 could have been saved, yet no file with just that step may be left behind.
        QVERIFY(!QFile::exists(path));
    }

    // A link to a regular file is written through; the link stays a link.
    void output_through_a_link() {
        peer->start(node->script());
        // The old content is not JSON, so parsing the file further down succeeds only if it was
        // replaced.
        const QString target = write_file("target.json", "old");
        const QString link = dir.filePath("link.json");
        QVERIFY(QFile::link(target, link));
        const Run r = on_line({"params", "1", "--json", "-o", link});
        QCOMPARE(r.code, 0);
        // Writing a new file and renaming it over the link would leave a regular file here and the
        // target unchanged.
        QVERIFY(QFileInfo(link).isSymLink());
        QFile f(target);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QJsonArray axes =
            QJsonDocument::fromJson(f.readAll()).object().value("motor_params").toArray();
        QCOMPARE(axes.size(), 4);
        // Index 1 is axis 2, whose scripted position is -6; this also shows that the sign
        // survives.
        QCOMPARE(axes[1].toObject().value("motor_position").toInteger(), -6);
    }

    void standard_output_errors() {
        peer->start(node->script());
        // A write to /dev/full fails with "no space left", so the data is read from the node
        // without trouble and the failure comes at the output.
        const Run full =
            ctl({"--port", peer->slave_path(), "params", "1", "--json"}, QString(), "/dev/full");
        QCOMPARE(full.code, 3);
        QVERIFY2(full.err.startsWith("error: write error on standard output"),
                 qPrintable(full.err));

        // A reader that went away (the pipe closed before the node answered):
        // a write error too, not a silent success or a death by signal.
        QProcess closed;
        // Inside the script $0 is the program and $1 the line. `true` ends without reading, and
        // PIPESTATUS[0] passes on the program's own exit code instead of that of `true`.
        closed.start("bash", {"-c",
                              "\"$0\" --port \"$1\" params 1 --json | true; "
                              "exit ${PIPESTATUS[0]}",
                              QStringLiteral(KVX_BIN_DIR "/kvx208ctl"), peer->slave_path()});
        QVERIFY(closed.waitForFinished(60000));
        // Death by SIGPIPE would show as 141 (128 + 13), so 3 proves that the program handled the
        // error itself.
        QCOMPARE(closed.exitCode(), 3);
        QVERIFY(closed.readAllStandardError().startsWith("error: write error on standard output"));
    }

    void write_params_files_refused_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        const QByteArray axis =
            "{\"motor_number\": %1, \"work_current_ratio\": 1,"
            "\"idle_current_ratio\": 1, \"microstep\": 2, \"motor_position\": 1,"
            "\"start_speed\": 1, \"stop_speed\": 1, \"max_speed\": 1,"
            "\"acceleration\": 1}";
        // Builds a valid file with one entry for each number given, putting the number in place of
        // %1. The rows then spoil one thing at a time.
        const auto axes = [&](std::initializer_list<int> numbers) {
            QByteArrayList list;
            for (int n : numbers)
                list << QByteArray(axis).replace("%1", QByteArray::number(n));
            return "{\"motor_params\": [" + list.join(',') + "]}";
        };
        QTest::newRow("axis twice") << axes({1, 2, 1}) << "axis 1 is given twice";
        // Axis 1 also appears twice here, but the number of entries is the fault that must be
        // reported.
        QTest::newRow("six entries")
            << axes({1, 2, 3, 4, 5, 1}) << "\"motor_params\" has 6 entries; a node has at most 5";
        // 4294967296 is 2 to the power of 32, which would become 0 if it were cut to 32 bits
        // without a check.
        QTest::newRow("value beyond 32 bits")
            << QByteArray(axes({1})).replace("\"max_speed\": 1", "\"max_speed\": 4294967296")
            << "\"max_speed\" must be -2147483648 to 2147483647";
        // Trailing spaces leave the JSON valid, so size is the one thing wrong with it.
        QTest::newRow("larger than 1 MiB")
            << QByteArray(axes({1})).append(QByteArray(1024 * 1024, ' ')) << "larger than";
    }
    void write_params_files_refused() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        peer->start(node->script());
        const QString path = write_file("bad.json", content);
        const Run r = on_line({"write-params", "1", path});
        QCOMPARE(r.code, 3);
        QVERIFY2(r.err.contains(message), qPrintable(r.err));
        QVERIFY(peer->frames().isEmpty());
    }

    // Parameter files follow the same rule as program files: what the link points to decides, and
    // a device is refused before it is read.
    void write_params_link_to_dev_zero() {
        peer->start(node->script());
        const QString link = dir.filePath("zero.json");
        QVERIFY(QFile::link("/dev/zero", link));
        const Run r = on_line({"write-params", "1", link});
        QCOMPARE(r.code, 3);
        QCOMPARE(r.err, "error: " + link + ": not a regular file\n");
    }

    // A clone leaves positions alone, says when the encoder settings cannot
    // go, and reads back what it wrote.
    void write_params_clone_semantics() {
        peer->start(node->script());
        // The node does not store parameters, so "read back equal" depends on values that match
        // its fixed answers: 7, 8 and 100 for axis 1. Position 555 differs from its 5 on purpose,
        // and retry_times 0 is what keeps the encoder settings from being sent.
        const QByteArray doc =
            "{\"motor_params\": [{\"motor_number\": 1, \"work_current_ratio\": 7,"
            "\"idle_current_ratio\": 7, \"microstep\": 8, \"motor_position\": 555,"
            "\"start_speed\": 100, \"stop_speed\": 100, \"max_speed\": 100, \"acceleration\": 100,"
            "\"encoder_ratio\": 4, \"encoder_allow_error\": 10, \"retry_times\": 0}]}";
        const QString path = write_file("clone.json", doc);
        const Run r = on_line({"write-params", "1", path});
        QCOMPARE(r.code, 0);
        QCOMPARE(r.err, QString("warning: axis 1: encoder settings not sent: they go only with "
                                "encoder_ratio, encoder_allow_error and retry_times all non-zero "
                                "(the node does not report retry_times; add it to the file)\n"));
        QCOMPARE(r.out, QString("node 1: axis parameters written: 1 axis(es)\n"
                                "node 1: axis parameters read back equal\n"));
        // The frame has no "z" part, so the position in the file was left out, and no encoder
        // settings follow either.
        QCOMPARE(sent_after_ident().first(), QByteArray("/1aM1m7h7j8v100c100L100V100R"));
        QVERIFY(sent_after_ident().contains("/1?aA")); // the read-back

        // With --positions the counter goes too, and the node's 5 is not 555.
        const Run positions = on_line({"write-params", "1", path, "--positions"});
        // The first run passes with the same file because a position that was not sent is not
        // compared. Here "z555" is sent and acknowledged, but the node still reports 5.
        QCOMPARE(positions.code, 1);
        QVERIFY(peer->frames().contains("/1aM1m7h7j8v100c100L100V100z555R"));
        QVERIFY2(positions.err.endsWith("error: node 1: read back different:\n"
                                        "  axis 1 motor_position: 555 expected, 5 found\n"),
                 qPrintable(positions.err));
    }

    // The scripted node has four axes: a file with axis 5 writes nothing.
    void write_params_axis5_onto_four_axes() {
        peer->start(node->script());
        // Axis 1 alone could be written. It is listed with axis 5 to show that the file is refused
        // as a whole and not written in part.
        QByteArrayList axes;
        for (int n : {1, 5})
            axes << "{\"motor_number\": " + QByteArray::number(n) +
                        ", \"work_current_ratio\": 7, \"idle_current_ratio\": 7, "
                        "\"microstep\": 8, \"motor_position\": 0, \"start_speed\": 1, "
                        "\"stop_speed\": 1, \"max_speed\": 1, \"acceleration\": 1}";
        const QString path =
            write_file("five.json", "{\"motor_params\": [" + axes.join(',') + "]}");
        const Run r = on_line({"write-params", "1", path});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, QString("error: node 1 reports 4 axes and the file holds axis 5; "
                                "nothing written\n"));
        // The number of axes comes from the number of positions in the reply to "?aA", so that
        // query is the one frame needed to refuse the file.
        QCOMPARE(sent_after_ident(), QList<QByteArray>{"/1?aA"});
    }

    // Written, but the node does not answer the read-back: nothing says the
    // values are there, so it is not "read back equal".
    void write_params_read_back_unanswered() {
        node->silent = {"?aA"};
        peer->start(node->script());
        const QByteArray doc =
            "{\"motor_params\": [{\"motor_number\": 1, \"work_current_ratio\": 7,"
            "\"idle_current_ratio\": 7, \"microstep\": 8, \"motor_position\": 0,"
            "\"start_speed\": 1, \"stop_speed\": 1, \"max_speed\": 1, \"acceleration\": 1}]}";
        const QString path = write_file("one.json", doc);
        const Run r = on_line({"write-params", "1", path});
        QCOMPARE(r.code, 1);
        // The line about writing stays, since the node acknowledged it; the "read back equal" line
        // must not follow.
        QCOMPARE(r.out, QString("node 1: axis parameters written: 1 axis(es)\n"));
        QVERIFY2(r.err.contains("read-back failed"), qPrintable(r.err));
        // Without axis 5 in the file, the write comes first and "?aA" is used just for the
        // read-back. It is asked once, because --retries was not given.
        QCOMPARE(sent_after_ident(),
                 (QList<QByteArray>{"/1aM1m7h7j8v1c1L1V1R", "/1?aA"}));
    }

    void write_params_unanswered_frame() {
        // The middle one of three axes falls silent, so the error can show both sides: axis 1 was
        // answered, and axis 3 must not be tried.
        node->silent = {"aM2m7h7j8v1c1L1V1R"};
        peer->start(node->script());
        QByteArrayList axes;
        for (int n : {1, 2, 3})
            axes << "{\"motor_number\": " + QByteArray::number(n) +
                        ", \"work_current_ratio\": 7, \"idle_current_ratio\": 7, "
                        "\"microstep\": 8, \"motor_position\": 0, \"start_speed\": 1, "
                        "\"stop_speed\": 1, \"max_speed\": 1, \"acceleration\": 1}";
        const QString path =
            write_file("three.json", "{\"motor_params\": [" + axes.join(',') + "]}");
        const Run r = on_line({"write-params", "1", path, "--no-verify"});
        QCOMPARE(r.code, 1);
        QCOMPARE(r.err, "error: node 1: no reply to axis 2 (/1aM2m7h7j8v1c1L1V1R); answered "
                        "before it: axis 1; " +
                            advice() + ", then write the file again\n");
        // The frames for axis 1 and axis 2, and nothing after them.
        QCOMPARE(sent_after_ident().size(), 2);
    }
};

// No display is needed: the tests use processes, files and a pseudo-terminal.
QTEST_GUILESS_MAIN(TestCtlResults)
#include "test_ctl_results.moc"
