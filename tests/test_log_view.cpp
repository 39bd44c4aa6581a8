// The communication log: its line store, and the view in the real main
// window with times, hidden status polls, find, selection, save and clear.
#include "model/log_store.h"
#include "services/async_loop.h"
#include "services/log_archive.h"
#include "support/gui_helpers.h"
#include "views/log_view.h"
#include "views/main_window.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHelpEvent>
#include <QImage>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTime>
#include <QTimer>
#include <QToolTip>
#include <QTranslator>

#include <functional>
#include <memory>
#include <thread>

namespace {

// A device that takes the first `room` bytes, then refuses every write.
class FullDevice : public QIODevice {
public:
    // Opens itself write-only, so a store can be handed the device and write to it at once; the
    // test needs no separate open call.
    explicit FullDevice(qint64 room) : room_(room) { open(QIODevice::WriteOnly); }

protected:
    // QIODevice declares this pure virtual, so it has to exist even though the device is opened
    // for writing alone; -1 is the answer for a failed read.
    qint64 readData(char*, qint64) override { return -1; }
    // A block is taken whole or refused whole. With 100 bytes of room, a block of 60 leaves 40; a
    // following block of 50 returns -1 and leaves those 40 as they were.
    qint64 writeData(const char*, qint64 size) override {
        if (size > room_)
            return -1;
        room_ -= size;
        return size;
    }

private:
    // Bytes the device will still take. It cannot go below zero, because a block larger than this
    // is refused before the subtraction.
    qint64 room_;
};

// One line of a saved file, taken apart again: the time at its front, and the text after the
// single space that follows the time.
struct SavedLine {
    QDateTime time;
    QString text;
};

// The lines of a saved log; fails the test on a line without a proper time.
QList<SavedLine> read_saved(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    // Local time to the millisecond, then Z or an offset, one space, and the rest of the line,
    // which may be empty. From "2024-07-01T17:30:00.007+05:30 a" the first group takes all up to
    // the space and the second takes "a". Static, so the pattern is built once for the whole run.
    static const QRegularExpression shape(
        QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(?:Z|[+-]\d\d:\d\d)) (.*)$)"));
    QList<SavedLine> lines;
    // A saved log closes its last line too, so bytes that do not end in a newline count as
    // unreadable. An empty file also ends here and gives an empty list.
    if (!bytes.endsWith('\n'))
        return {};
    // The closing newline is cut off before the split; otherwise "a\nb\n" would give a third,
    // empty piece, which has no time and would void the whole file.
    for (const QString& line : QString::fromUtf8(bytes).chopped(1).split(u'\n')) {
        const QRegularExpressionMatch match = shape.match(line);
        if (!match.hasMatch()) {
            qWarning("saved line without a time: %s", qPrintable(line));
            // One bad line empties the whole result, so the counts and texts the callers compare
            // no longer match; the warning tells which line it was.
            return {};
        }
        // The offset is parsed with the time, so toMSecsSinceEpoch gives the moment of logging
        // whatever zone the file was written in.
        lines.append(
            {QDateTime::fromString(match.captured(1), Qt::ISODateWithMs), match.captured(2)});
    }
    return lines;
}

// Whether every pixel has the same colour.
bool uniform(const QImage& image) {
    // Compares with the top left pixel and stops at the first difference. An image without pixels
    // counts as uniform, as neither loop runs.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != image.pixel(0, 0))
                return false;
        }
    }
    return true;
}

} // namespace

// Drives a real main window and a real worker loop. The loop, the running flag and the folder last
// for the whole run, while init and cleanup give each test a window of its own. Lines logged from
// a worker or through log_message are let through with settle() before the view is checked. QTest
// runs the private slots and pairs a slot ending in _data with the slot of the same name without
// it, once for each row of data.
class TestLogView : public QObject {
    Q_OBJECT

private:
    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    // Made in initTestCase and stopped in cleanupTestCase. Declared before the window, so that
    // even in member destruction the window goes first.
    std::unique_ptr<AsyncLoop> loop;
    // Shared by the tests and removed with the test object. Files stay here from one test to the
    // next, so a test uses a file name of its own or removes the file first.
    QTemporaryDir dir;
    std::unique_ptr<MainWindowApp> window;
    // Points into the window, which owns the view. It has to be fetched again whenever the window
    // is replaced, as init and english_translation do.
    LogView* log = nullptr;

    void settle() { settle_tasks(*loop); }

    // The rows as the view shows them: without polls while those are hidden, and with the time in
    // front while times are on. line_count() and line_text() go by the lines kept instead, hidden
    // or not.
    QStringList rows() const {
        QStringList shown;
        for (qsizetype row = 0; row < log->row_count(); ++row)
            shown << log->row_text(row);
        return shown;
    }

    // Logs `lines` from one worker task, as the status monitor's exchanges
    // do, inside a poll scope when `poll`.
    void log_from_worker(const QStringList& lines, bool poll) {
        // The task gets the plain pointer and copies of the lines. result() blocks until the task
        // has ended, so the window cannot be reset by the test while the task uses it.
        MainWindowApp* w = window.get();
        loop->submit([w, lines, poll] {
                // Optional, so that the scope begins only for a poll and yet lives to the end of
                // the task; a scope declared inside the if would end before the first line is
                // logged.
                std::optional<MainWindowApp::PollScope> scope;
                if (poll)
                    scope.emplace();
                for (const QString& line : lines)
                    w->log_message(line);
            })
            .result();
    }

    // Opens the log's context menu, notes its entries and their check
    // states, and chooses the entry named `choose` (none: dismisses it).
    QStringList use_menu(const QString& choose) {
        QStringList entries;
        // Queued before the menu is opened, because the emit below returns only after the menu has
        // closed. The timer fires inside the menu's own event loop, and by the time the emit
        // returns, entries has been filled through the reference.
        QTimer::singleShot(0, this, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QCOMPARE(menu->objectName(), QStringLiteral("log_viewer_menu"));
            QAction* chosen = nullptr;
            for (QAction* action : menu->actions()) {
                if (action->isSeparator())
                    continue;
                // The marks are read before the choice is made. An entry that this call switches
                // on is therefore still returned without " [x]", and the mark shows up in the next
                // call.
                entries << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : "");
                if (action->objectName() == choose)
                    chosen = action;
            }
            // Both branches close the menu by keyboard, as a user would, and that lets the waiting
            // emit return. A name that no entry has ends in the Escape branch.
            if (chosen) {
                menu->setActiveAction(chosen);
                QTest::keyClick(menu, Qt::Key_Return);
            } else {
                QTest::keyClick(menu, Qt::Key_Escape);
            }
        });
        emit log->customContextMenuRequested(QPoint(10, 10));
        return entries;
    }

    // Text that arrives through an input method, as Chinese is typed.
    static void commit_input(QWidget* field, const QString& text) {
        // One event carries the whole text, so the field changes once however many characters
        // there are, unlike keyClicks, which sends them one by one.
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(field, &event);
    }

    // row_rect is in the viewport's coordinates, so the click goes to the viewport and not to the
    // log widget around it. The row has to be scrolled into view for its centre to be hit.
    void click_row(qsizetype row, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseClick(log->viewport(), Qt::LeftButton, modifiers, log->row_rect(row).center());
    }

    struct SaveThroughMenu {
        QString proposed;     // the file the dialog proposed
        // Stays empty when no save ended in time, so a comparison with the expected path and error
        // fails instead of reading a missing entry.
        QList<QVariant> done; // save_done_signal's arguments
    };
    // "Save log…" from the menu, the dialog answered with `save_to` as a
    // user types it; waits for the save to end.
    SaveThroughMenu save_through_menu(const QString& save_to) {
        SaveThroughMenu result;
        // Started before the menu is used, since choosing the entry may hold the test inside the
        // dialog. The timer looks every 5 ms for a modal dialog with the right name and leaves
        // other widgets alone.
        QTimer watch;
        watch.setInterval(5);
        connect(&watch, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog || dialog->objectName() != u"log_save_dialog")
                return;
            // Stopped before the dialog is answered, so that a tick during accept() cannot answer
            // it a second time.
            watch.stop();
            // Read before selectFile puts the test's own path in its place.
            result.proposed = dialog->selectedFiles().value(0);
            dialog->selectFile(save_to);
            // QFileDialog declares accept() protected, while it is public in QDialog. The call is
            // virtual, so the file dialog's own accept still runs.
            static_cast<QDialog*>(dialog)->accept();
        });
        watch.start();
        // The spy listens before the menu is used, so a save that ends while use_menu is still
        // running is not missed.
        QSignalSpy done(log, &LogView::save_done_signal);
        use_menu("log_save_action");
        // The count is looked at first because wait() waits for a further signal; after a save
        // that has already ended it would sit out the full ten seconds and return false.
        if (done.count() == 1 || done.wait(10000))
            result.done = done.first();
        return result;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        // The log's file goes to the state folder: this test's own.
        qputenv("XDG_STATE_HOME", dir.filePath("state").toLocal8Bit());
        // One loop serves the whole run; init hands the same loop and running flag to each new
        // window.
        loop = std::make_unique<AsyncLoop>();
        loop->start(running);
    }

    void init() {
        // A fresh window for each test, so lines, filters and limits do not carry over. It is
        // shown and waited for because the tests click rows, move the focus and grab pixels.
        window = make_test_window(loop.get(), running);
        log = log_view_of(*window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
    }

    void cleanup() {
        // Runs after a failed test as well, and init may have failed before there was a window.
        // wind_down needs both window and loop, so it comes before the reset; the loop is then
        // settled so that nothing is left over for the next test.
        if (window)
            wind_down(*window, *loop);
        window.reset();
        settle();
    }

    // Runs after the last cleanup, when no window that was given the loop exists any more.
    void cleanupTestCase() { loop->stop(); }

    void store_keeps_lines_across_pages() {
        LogStore store;
        // Enough lines to cross several 64 KiB pages, one far longer than
        // a page, and some that are not ASCII.
        QStringList texts;
        // arg() replaces every place with the lowest number, so both %1 take i % 16 and %2 takes
        // i: for 17 the line is ">>>/1aM3B17R 轴1".
        for (int i = 0; i < 9000; ++i)
            texts << QStringLiteral(">>>/%1aM3B%2R 轴%1").arg(i % 16).arg(i);
        texts.insert(4000, QString(150000, u'x') + QStringLiteral("END"));
        // A line without text still takes a place of its own, straight after the longest one. With
        // the two inserted lines the store holds 9002.
        texts.insert(4001, QString());
        // Time and poll mark both follow from the index, so a value stored for a neighbouring line
        // would show up in the comparisons below.
        for (qsizetype i = 0; i < texts.size(); ++i)
            store.append(texts[i], 1000 + i, i % 3 == 0);
        QCOMPARE(store.size(), texts.size());
        for (qsizetype i = 0; i < texts.size(); ++i) {
            QCOMPARE(store.text(i), texts[i]);
            QCOMPARE(store.msecs(i), 1000 + i);
            QCOMPARE(store.is_poll(i), i % 3 == 0);
        }
        // Ignores case and matches the last four characters of the line, beyond the first 150,000
        // or so, which lie across page borders.
        QVERIFY(store.contains(4000, "xEnD"));
        store.clear();
        QCOMPARE(store.size(), 0);
        store.append(u"again", 5, false);
        QCOMPARE(store.text(0), QStringLiteral("again"));
        QVERIFY(!store.is_poll(0));
    }

    void store_finds_ignoring_case_data() {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("needle");
        QTest::addColumn<bool>("found");
        QTest::newRow("ascii, other case") << "<<<b'OK 12'"
                                           << "ok 1" << true;
        // Differs from the line in the last character alone, so a match on the beginning of the
        // needle is not enough.
        QTest::newRow("ascii, absent") << "<<<b'OK 12'"
                                       << "ok 13" << false;
        QTest::newRow("at the very end") << ">>>/1aM3B5R"
                                         << "5r" << true;
        QTest::newRow("longer than the line") << "ab"
                                              << "abc" << false;
        QTest::newRow("chinese") << "串口已断开"
                                 << "已断" << true;
        // Needs case folding beyond ASCII: Ä and ä have to match as well as the plain letters
        // after them.
        QTest::newRow("non-ascii, other case") << "Ärger"
                                               << "äRG" << true;
        QTest::newRow("ascii needle, non-ascii line") << "轴1忙"
                                                      << "1" << true;
        // é is the bytes C3 A9 in UTF-8, and the needle is the character U+00C3. A search that
        // compared the needle's Latin-1 byte with the stored bytes would wrongly find it.
        QTest::newRow("latin-1 needle, utf-8 bytes") << "é"
                                                     << "\u00c3" << false;
        QTest::newRow("chinese, absent") << "串口已断开"
                                         << "已连" << false;
        QTest::newRow("chinese and ascii") << "轴1忙 OK"
                                           << "1忙 ok" << true;
        QTest::newRow("greek, other case") << "ΣΟΦΙΑ"
                                           << "σοφ" << true;
    }

    // The oldest lines leave; the note stands first in their place; the
    // lines held keep their numbers; a snapshot reads on, whatever happens
    // to the store after it was taken.
    void store_drops_the_oldest_lines() {
        LogStore store;
        const auto text = [](qint64 i) {
            // Some long and some Chinese lines, so that lines cross pages.
            return i % 1000 == 7 ? QString(70000, u'x') + QString::number(i)
                                 : QStringLiteral("line %1 轴").arg(i);
        };
        for (qint64 i = 0; i < 20000; ++i)
            store.append(text(i), 1000 + i, i % 5 == 0);
        const std::shared_ptr<const LogStore> before = store.snapshot();
        // The first 12345 lines, so the last one is at index 12344. These are the lines that the
        // drop below removes.
        const std::shared_ptr<const LogStore> oldest = store.oldest(12345);
        QCOMPARE(oldest->size(), 12345);
        QCOMPARE(oldest->text(0), text(0));
        QCOMPARE(oldest->text(12344), text(12344));

        store.drop_oldest(12345, QStringLiteral("12345 dropped"));
        // 7655 lines stay and the note adds one: size() is 7656, while kept() leaves the note out.
        QCOMPARE(store.size(), 20000 - 12345 + 1);
        QCOMPARE(store.kept(), 20000 - 12345);
        QCOMPARE(store.dropped(), 12345);
        QVERIFY(store.is_note(0));
        QCOMPARE(store.text(0), QStringLiteral("12345 dropped"));
        QCOMPARE(store.msecs(0), 1000 + 12344); // the newest line dropped
        QVERIFY(!store.is_poll(0));
        // The note has no number of its own. Logged lines are numbered from 0, and a drop does not
        // renumber them.
        QCOMPARE(store.number(0), -1);
        for (qsizetype line = 1; line < store.size(); ++line) {
            const qint64 i = 12345 + line - 1;
            QCOMPARE(store.text(line), text(i));
            QCOMPARE(store.msecs(line), 1000 + i);
            QCOMPARE(store.is_poll(line), i % 5 == 0);
            QCOMPARE(store.number(line), i);
            QCOMPARE(store.line_of_number(i), line);
        }
        // Both a number already dropped and a number not yet given have no line, and both give -1.
        QCOMPARE(store.line_of_number(12344), -1);
        QCOMPARE(store.line_of_number(20000), -1);
        QVERIFY(store.contains(0, QStringLiteral("DROPPED")));
        QVERIFY(store.contains(1 + 13007 - 12345, QStringLiteral("x13007")));

        // More lines, pages reused or not: what the snapshot shows stays.
        for (qint64 i = 20000; i < 40000; ++i)
            store.append(text(i), 1000 + i, false);
        // The counts add up: 12345 and 100 make 12445, which is also the number of the first line
        // still held. The wording of the note comes from the caller.
        store.drop_oldest(100, QStringLiteral("12445 dropped"));
        QCOMPARE(before->size(), 20000);
        QCOMPARE(before->dropped(), 0);
        // Every seventh line is enough to sample the snapshot, and the steps land on long lines as
        // well, such as 7, 7007 and 14007.
        for (qsizetype line = 0; line < 20000; line += 7)
            QCOMPARE(before->text(line), text(line));
        QCOMPARE(store.text(0), QStringLiteral("12445 dropped"));
        QCOMPARE(store.text(1), text(12445));
        QCOMPARE(store.text(store.size() - 1), text(39999));

        // Everything dropped, then one line more.
        store.drop_oldest(store.kept(), QStringLiteral("all dropped"));
        // With all lines gone the note alone remains, so the store is not empty.
        QCOMPARE(store.size(), 1);
        store.append(u"after", 5, false);
        QCOMPARE(store.size(), 2);
        QCOMPARE(store.text(1), QStringLiteral("after"));
        // Numbering goes on after 39999 though no earlier line is held.
        QCOMPARE(store.number(1), 40000);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(store.write_to(buffer));
        // Two lines, each with its newline, split into three pieces, the last of them empty.
        const QList<QByteArray> written = buffer.data().split('\n');
        QCOMPARE(written.size(), 3);
        QVERIFY(written[0].endsWith(" all dropped"));
        QVERIFY(written[1].endsWith(" after"));

        // Unlike a drop, a clear leaves no note, sets the dropped count back to 0 and starts the
        // numbers from 0 again.
        store.clear();
        QCOMPARE(store.size(), 0);
        QCOMPARE(store.dropped(), 0);
        store.append(u"again", 5, false);
        QCOMPARE(store.text(0), QStringLiteral("again"));
        QCOMPARE(store.number(0), 0);
    }

    // The file turns at its size: no more than `keep` files, the newest
    // lines in the file itself, no line lost or repeated across the files.
    void archive_turns_its_files() {
        const QString path = dir.filePath("archive/comm.log");
        QVERIFY(QDir().mkpath(dir.filePath("archive")));
        {
            // A limit of 2000 bytes and three files: comm.log itself, then .1 and .2. The inner
            // block ends the archive's life before its files are read.
            LogArchive archive(path, 2000, 3);
            qint64 n = 0;
            for (int chunk = 0; chunk < 10; ++chunk) {
                // Each chunk has a store that is gone at the end of the round. The archive gets a
                // shared snapshot, which keeps the lines for as long as it needs them.
                LogStore lines;
                for (int i = 0; i < 20; ++i, ++n)
                    lines.append(QStringLiteral("line %1").arg(n), 1000 * n, false);
                archive.append(lines.oldest(lines.kept()));
            }
            // Waits for the chunks handed over, so the count below is final: 10 chunks of 20
            // lines.
            archive.flush();
            QCOMPARE(archive.lines_written(), 200);
        }
        QVERIFY(!QFile::exists(path + ".3"));
        QStringList texts;
        // From oldest to newest, so that the texts come out in the order they were logged.
        for (const QString& file : {path + ".2", path + ".1", path}) {
            QVERIFY2(QFile::exists(file), qPrintable(file));
            // A file may pass its limit by the chunk that was being added. Twenty lines of at most
            // 39 bytes, time and newline included, are 780 bytes, which the extra 1000 covers.
            QVERIFY(QFileInfo(file).size() <= 2000 + 1000);
            for (const SavedLine& line : read_saved(file))
                texts << line.text;
        }
        // Consecutive, ending with the last line written.
        QVERIFY(!texts.isEmpty());
        QCOMPARE(texts.last(), QStringLiteral("line 199"));
        // "line " is five characters, so the rest is the number. Where the surviving lines begin
        // depends on where the files turned, so the start is read from the first line and the
        // others are counted on from it.
        const qint64 first = texts.first().mid(5).toLongLong();
        for (qsizetype i = 0; i < texts.size(); ++i)
            QCOMPARE(texts[i], QStringLiteral("line %1").arg(first + i));
    }

    void archive_reports_a_failed_write() {
        // Declared outside the block, because the listener writes to it through a reference for as
        // long as the archive lives.
        QString reported;
        {
            LogArchive archive(dir.filePath("no/such/folder/comm.log"));
            archive.set_failure_listener([&reported](const QString& why) { reported = why; });
            LogStore lines;
            lines.append(u"lost", 0, false);
            archive.append(lines.snapshot());
            // The write has been tried once this returns, so both the count and the reported
            // reason can be checked.
            archive.flush();
            QCOMPARE(archive.lines_written(), 0);
        }
        QVERIFY2(reported.startsWith(dir.filePath("no/such/folder/comm.log") + ": "),
                 qPrintable(reported));
    }

    void store_finds_ignoring_case() {
        // Each row of data gets a store of its own with the single line at index 0.
        QFETCH(QString, line);
        QFETCH(QString, needle);
        QFETCH(bool, found);
        LogStore store;
        store.append(line, 0, false);
        QCOMPARE(store.contains(0, needle), found);
    }

    void store_writes_local_times_with_their_offset_data() {
        QTest::addColumn<QByteArray>("zone"); // POSIX TZ, needs no zone database
        QTest::addColumn<QString>("written");
        QTest::newRow("UTC") << QByteArray("UTC0") << "2024-07-01T12:00:00.007+00:00 a";
        // A POSIX zone gives what must be added to local time to reach UTC, so a minus sign lies
        // east: 12:00 UTC becomes 17:30 with +05:30.
        QTest::newRow("east, half hour")
            << QByteArray("IST-5:30") << "2024-07-01T17:30:00.007+05:30 a";
        // Five hours west in winter, with summer time from the second Sunday of March to the first
        // Sunday of November. In July the offset is therefore -04:00, and 12:00 UTC becomes 08:00.
        QTest::newRow("west, summer time")
            << QByteArray("EST5EDT,M3.2.0,M11.1.0") << "2024-07-01T08:00:00.007-04:00 a";
    }

    void store_writes_local_times_with_their_offset() {
        QFETCH(QByteArray, zone);
        QFETCH(QString, written);
        const QByteArray old_zone = qgetenv("TZ");
        // qgetenv returns an empty value for a variable that is unset as well as for one that is
        // empty, so whether it was set is remembered separately.
        const bool had_zone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        // A failed comparison returns from the test early; the guard puts the zone back then too,
        // before other tests write times.
        const auto restore = qScopeGuard([&] {
            if (had_zone)
                qputenv("TZ", old_zone);
            else
                qunsetenv("TZ");
        });
        LogStore store;
        // 2024-07-01 12:00:00.007 UTC
        store.append(u"a",
                     QDateTime(QDate(2024, 7, 1), QTime(12, 0, 0, 7), Qt::UTC).toMSecsSinceEpoch(),
                     false);
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(store.write_to(buffer));
        QCOMPARE(QString::fromUtf8(buffer.data()), written + u'\n');
    }

    void store_reports_a_refused_write() {
        LogStore store;
        for (int i = 0; i < 20000; ++i)
            store.append(QStringLiteral("line %1").arg(i), i, false);
        // The 20,000 lines come to roughly 800,000 bytes with their times, so the device refuses
        // partway through and not at the first byte.
        FullDevice full(100000);
        QVERIFY(!store.write_to(full));
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        // The refused write took nothing out of the store: a second write to a device with room
        // still gives every line.
        QVERIFY(store.write_to(buffer));
        QCOMPARE(buffer.data().count('\n'), 20000);
    }

    void saved_file_holds_every_line_in_order_with_times() {
        // Taken before the first line and again after the last, these bound the times that may
        // stand in the file.
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        window->log_message("first");
        log_from_worker({">>>/1?aS", "<<<b'16 0'"}, true);
        // Text that looks like markup has to reach the file letter for letter. This line comes
        // from a worker outside a poll scope.
        loop->submit([this] { window->log_message("<<<<b>bold</b>"); }).result();
        window->log_message(QStringLiteral("串口已断开\n"));
        window->log_message("  two\nlines  ");
        settle();
        const qint64 after = QDateTime::currentMSecsSinceEpoch();
        // Hiding works on the view alone; the two poll lines are expected in the file all the
        // same.
        log->set_hide_polls(true);
        const QString path = dir.filePath("saved.txt");
        QString error;
        QVERIFY2(log->save(path, &error), qPrintable(error));
        const QList<SavedLine> saved = read_saved(path);
        QStringList texts;
        for (const SavedLine& line : saved) {
            texts << line.text;
            QVERIFY(line.time.isValid());
            QVERIFY(line.time.toMSecsSinceEpoch() >= before);
            QVERIFY(line.time.toMSecsSinceEpoch() <= after);
        }
        QCOMPARE(texts, (QStringList{"first", ">>>/1?aS", "<<<b'16 0'", "<<<<b>bold</b>",
                                     "串口已断开", "two", "lines"}));
        // Lines from the window's own thread and from workers are mixed, and their times still may
        // not run backwards. Equal times are allowed, as several lines can fall in one
        // millisecond.
        for (qsizetype i = 1; i < saved.size(); ++i)
            QVERIFY(saved[i - 1].time <= saved[i].time);
        // The times carry the zone's offset and read back as the stored time.
        QCOMPARE(saved.first().time.toMSecsSinceEpoch(), log->store().msecs(0));
    }

    void lines_carry_the_time_they_were_logged() {
        // A device task's lines reach the view only when it ends; the time
        // is the moment each was logged.
        qint64 logged = 0;
        MainWindowApp* w = window.get();
        // The moment is noted right after the line is logged, and the task then sleeps for 120 ms.
        // A time taken on arrival in the view would lie at least that much later and fail the
        // check below. Capturing logged by reference is sound because result() waits for the task.
        loop->submit([w, &logged] {
                w->log_message(">>>/1aM1B100R");
                logged = QDateTime::currentMSecsSinceEpoch();
                QThread::msleep(120); // a slow exchange
            })
            .result();
        settle();
        QCOMPARE(log->line_count(), 1);
        QVERIFY(log->store().msecs(0) <= logged);
    }

    void hidden_polls_are_kept_and_saved() {
        window->log_message("connected");
        log_from_worker({">>>/1?aS", "<<<b'0 0'"}, true);
        log_from_worker({">>>/1aM1B10R", "<<<b'ok'"}, false);
        // Only the thread inside the scope marks its lines.
        MainWindowApp* w = window.get();
        loop->submit([w] {
                // The scope is open on the task's own thread while the second thread logs, and the
                // join keeps that line ahead of the task's own poll line.
                MainWindowApp::PollScope scope;
                std::thread other([w] { w->log_message("from another thread"); });
                other.join();
                w->log_message(">>>/1?aL");
            })
            .result();
        settle();
        QStringList kept;
        for (qsizetype i = 0; i < log->line_count(); ++i)
            kept << log->line_text(i) + (log->store().is_poll(i) ? QStringLiteral(" (poll)") : "");
        // The lines of the third task reach the view after those of the
        // second, whichever thread logged them.
        QCOMPARE(kept,
                 (QStringList{"connected", ">>>/1?aS (poll)", "<<<b'0 0' (poll)", ">>>/1aM1B10R",
                              "<<<b'ok'", "from another thread", ">>>/1?aL (poll)"}));

        // The entry is still unmarked here, since use_menu notes the marks before it chooses. The
        // choice itself turns hiding on.
        QCOMPARE(use_menu("log_hide_polls_action").value(2), QStringLiteral("隐藏状态轮询"));
        QVERIFY(log->hide_polls());
        QCOMPARE(rows(),
                 (QStringList{"connected", ">>>/1aM1B10R", "<<<b'ok'", "from another thread"}));
        // New lines while hidden: the poll is kept, the rest shown.
        log_from_worker({">>>/1?aS", "<<<b'1 0'"}, true);
        window->log_message("after");
        settle();
        // Of the three new lines one is shown, so four rows become five, while the lines kept go
        // from seven to ten.
        QCOMPARE(rows().size(), 5);
        QCOMPARE(rows().last(), QStringLiteral("after"));
        QCOMPARE(log->line_count(), 10);
        QString error;
        QVERIFY(log->save(dir.filePath("hidden.txt"), &error));
        QCOMPARE(read_saved(dir.filePath("hidden.txt")).size(), 10);
        // Seven lines came before, so the new poll and its reply are at 7 and 8, and "after" is at
        // 9.
        QCOMPARE(read_saved(dir.filePath("hidden.txt")).at(8).text, QStringLiteral("<<<b'1 0'"));

        QCOMPARE(use_menu("log_hide_polls_action").value(2), QStringLiteral("隐藏状态轮询 [x]"));
        QVERIFY(!log->hide_polls());
        QCOMPARE(rows().size(), 10);
    }

    void context_menu_entries_data() {
        QTest::addColumn<QString>("choose");
        QTest::newRow("dismissed") << "";
        QTest::newRow("clear") << "log_clear_action";
        QTest::newRow("show times") << "log_show_times_action";
        QTest::newRow("find") << "log_find_action";
    }

    void context_menu_entries() {
        QFETCH(QString, choose);
        window->log_message("one");
        window->log_message("two");
        settle();
        const QStringList entries = use_menu(choose);
        // The same checks run for every entry chosen, so an entry that also changed something
        // belonging to another would be caught.
        QCOMPARE(entries, (QStringList{"清除", "显示时间", "隐藏状态轮询", "查找…", "保存日志…",
                                       "内存中保留的行数…", "移出内存的行写入文件"}));
        QCOMPARE(log->line_count(), choose == u"log_clear_action" ? 0 : 2);
        QCOMPARE(log->show_times(), choose == u"log_show_times_action");
        QCOMPARE(log->findChild<QWidget*>("log_find_bar")->isVisible(),
                 choose == u"log_find_action");
        QVERIFY(!log->hide_polls());
        if (choose == u"log_show_times_action") {
            static const QRegularExpression timed(QStringLiteral(R"(^\d\d:\d\d:\d\d\.\d{3} two$)"));
            QVERIFY2(timed.match(log->row_text(1)).hasMatch(), qPrintable(log->row_text(1)));
            // The mark now tells of the first choice, and choosing the entry again takes the times
            // away.
            QCOMPARE(use_menu("log_show_times_action").value(1), QStringLiteral("显示时间 [x]"));
            QCOMPARE(log->row_text(1), QStringLiteral("two"));
        }
        if (choose == u"log_clear_action") {
            QCOMPARE(log->row_count(), 0);
            window->log_message("after");
            settle();
            QCOMPARE(rows(), QStringList{"after"});
            // After a clear the scroll range must be that of the single new row, not of what was
            // there before.
            QCOMPARE(log->verticalScrollBar()->maximum(), 0);
        }
    }

    void english_translation() {
        QTranslator translator;
        // The path is relative, so the test has to be started from the folder that holds
        // resources.
        QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
        const auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        settle();
        // The window made by init was built before the translator was installed, so another is
        // built in its place. log pointed into the old window and is fetched anew.
        window = make_test_window(loop.get(), running);
        log = log_view_of(*window);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QCOMPARE(use_menu(""),
                 (QStringList{"Clear", "Show times", "Hide status polls", "Find…", "Save log…",
                              "Lines kept in memory…", "Write lines leaving memory to a file"}));
        log->open_find_bar();
        QCOMPARE(log->findChild<QLineEdit*>("log_find_field")->placeholderText(),
                 QStringLiteral("Find"));
        window->log_message("line");
        settle();
        QTest::keyClicks(log->findChild<QLineEdit*>("log_find_field"), "absent");
        QTest::keyClick(log->findChild<QLineEdit*>("log_find_field"), Qt::Key_Return);
        // The search does not end within the key press, so the status is polled until the text
        // appears.
        QTRY_COMPARE(log->findChild<QLabel*>("log_find_status")->text(),
                     QStringLiteral("Not found"));
    }

    void context_menu_saves_through_a_file_dialog() {
        window->log_message("saved line");
        settle();
        const QString path = dir.filePath("from-menu.txt");
        const SaveThroughMenu save = save_through_menu(path);
        const QString suggested = QFileInfo(save.proposed).fileName();
        QVERIFY2(suggested.startsWith("kvx208-log-") && suggested.endsWith(".txt"),
                 qPrintable(suggested));
        // The signal carries the path and the error; an empty error stands for a save that
        // succeeded.
        QCOMPARE(save.done, (QList<QVariant>{path, QString()}));
        const QList<SavedLine> saved = read_saved(path);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved.first().text, QStringLiteral("saved line"));
    }

    // The folder proposed exists: the home folder at first (a Documents
    // folder the user never had is not proposed), then the last one used,
    // and the home folder again once that one is gone.
    void save_proposes_a_folder_that_exists() {
        window->log_message("line");
        settle();
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QByteArray old_home = qgetenv("HOME");
        // The home folder is taken from HOME on Unix, so an empty temporary folder without
        // Documents stands in for the user's; the guard puts the old value back.
        qputenv("HOME", home.path().toLocal8Bit());
        const auto restore = qScopeGuard([&] { qputenv("HOME", old_home); });
        const QString used = dir.filePath("used");
        QVERIFY(QDir().mkpath(used));

        // Carries out a complete save and returns the folder that was proposed before the answer.
        // The calls below depend on their order, as each save sets the folder to propose in the
        // next.
        const auto proposed_on_save = [&](const QString& save_to) {
            return QFileInfo(save_through_menu(save_to).proposed).absolutePath();
        };
        QCOMPARE(proposed_on_save(used + "/first.txt"), home.path());
        QVERIFY(QFile::exists(used + "/first.txt"));
        QCOMPARE(proposed_on_save(used + "/second.txt"), used);
        // The last folder used is removed between two saves, so the next proposal has to notice
        // that it is gone.
        QVERIFY(QDir(used).removeRecursively());
        QCOMPARE(proposed_on_save(dir.filePath("third.txt")), home.path());
    }

    void failed_save_from_the_menu_goes_to_the_status_bar() {
        window->log_message("line");
        settle();
        const QString path = dir.filePath("missing/dir/log.txt");
        QStringList modals;
        QTimer watch;
        watch.setInterval(5);
        // This timer keeps running after the file dialog is answered, unlike the one in
        // save_through_menu, so that a message box opened afterwards is noticed too.
        connect(&watch, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                dialog->selectFile(path);
                static_cast<QDialog*>(dialog)->accept();
                return;
            }
            // Anything else would hold the user up; note it and close it.
            modals << modal->metaObject()->className();
            modal->close();
        });
        watch.start();
        use_menu("log_save_action");
        auto* failure = window->findChild<QLabel*>("status_message_label");
        // The failure may be reported after the dialog has closed, so the label is polled. The
        // class names collected in modals then have to be none.
        QTRY_VERIFY(failure->text().startsWith(QStringLiteral("日志未能保存到 ")));
        QVERIFY(failure->text().contains(QDir::toNativeSeparators(path)));
        QCOMPARE(modals, QStringList());
        QVERIFY(!QFile::exists(path));
    }

    void failed_save_leaves_no_file() {
        window->log_message("line");
        settle();
        const QString path = dir.filePath("missing/dir/log.txt");
        QString error;
        // Saving directly, without the menu, tells of the failure through the return value and the
        // error text.
        QVERIFY(!log->save(path, &error));
        QVERIFY(!error.isEmpty());
        QVERIFY(!QFile::exists(path));
    }

    void find_data() {
        // Both lists have the same length: found[k] is what must be selected after keys[k].
        QTest::addColumn<QStringList>("keys");  // typed text, or "<enter>", "<shift-enter>"
        QTest::addColumn<QStringList>("found"); // the selected line after each key
        QTest::newRow("typing finds the newest match")
            << QStringList{"ok"} << QStringList{"<<<b'OK 3'"};
        // The matches stand in the order 1, 2, 3. Typing selects 3, the newest; going down from
        // there wraps to 1 and then reaches 2.
        QTest::newRow("enter goes down, wrapping")
            << QStringList{"ok", "<enter>", "<enter>"}
            << QStringList{"<<<b'OK 3'", "<<<b'ok 1'", "<<<B'Ok 2'"};
        QTest::newRow("shift-enter goes up")
            << QStringList{"ok", "<shift-enter>", "<shift-enter>", "<shift-enter>"}
            << QStringList{"<<<b'OK 3'", "<<<B'Ok 2'", "<<<b'ok 1'", "<<<b'OK 3'"};
        // The last key adds to the field, so the needle becomes "ok 1", and the selection moves
        // from 2 to the one line that still matches.
        QTest::newRow("typing more narrows in place")
            << QStringList{"ok", "<shift-enter>", " 1"}
            << QStringList{"<<<b'OK 3'", "<<<B'Ok 2'", "<<<b'ok 1'"};
        QTest::newRow("chinese") << QStringList{"断开"} << QStringList{"串口已断开"};
        // The field then holds "okzz", which no line contains; the earlier match stays selected.
        QTest::newRow("no match keeps the selection")
            << QStringList{"ok", "zz"} << QStringList{"<<<b'OK 3'", "<<<b'OK 3'"};
    }

    void find() {
        QFETCH(QStringList, keys);
        QFETCH(QStringList, found);
        for (const char* line :
             {"<<<b'ok 1'", ">>>/1aM1B1R", "<<<B'Ok 2'", "串口已断开", "<<<b'OK 3'"})
            window->log_message(QString::fromUtf8(line));
        // None of these lines contains a needle. They push the matches far above the newest rows,
        // so a match can be in view only if the search scrolled to it.
        for (int i = 0; i < 300; ++i)
            window->log_message(QStringLiteral(">>>/2aM1B%1R").arg(i));
        settle();
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        auto* field = log->findChild<QLineEdit*>("log_find_field");
        QVERIFY(field->isVisible());
        QTRY_VERIFY(field->hasFocus());
        for (qsizetype k = 0; k < keys.size(); ++k) {
            if (keys[k] == u"<enter>")
                QTest::keyClick(field, Qt::Key_Return);
            else if (keys[k] == u"<shift-enter>")
                QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
            else if (keys[k].front().unicode() < 0x80)
                QTest::keyClicks(field, keys[k]);
            else
                commit_input(field, keys[k]);
            // The search runs on a thread of its own.
            QTRY_VERIFY(!log->finding());
            QCOMPARE(log->selected_text(), found[k]);
            // The match is in view, though newer lines sit below it.
            qsizetype row = 0;
            // The selected text was compared just before, so a row with this text is there for the
            // loop to stop at.
            while (log->row_text(row) != found[k])
                ++row;
            QVERIFY(log->viewport()->rect().contains(log->row_rect(row)));
        }
        // The status has a text only after a search that found nothing; after a match it is empty.
        const bool missing = keys.last() == u"zz";
        QCOMPARE(log->findChild<QLabel*>("log_find_status")->text(),
                 missing ? QStringLiteral("未找到") : QString());
        // The view stays on the match while the bar is open, and follows
        // the newest line again once it is closed.
        const int kept = log->verticalScrollBar()->value();
        window->log_message("newer");
        settle();
        QCOMPARE(log->verticalScrollBar()->value(), kept);
        // Escape closes the bar but does not scroll by itself in this check; the next line logged
        // has to bring the view to the bottom.
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(!field->isVisible());
        window->log_message("newest");
        settle();
        QCOMPARE(log->verticalScrollBar()->value(), log->verticalScrollBar()->maximum());
    }

    void hidden_polls_are_not_found() {
        log_from_worker({">>>/1?aS"}, true);
        window->log_message(">>>/1aS");
        log->set_hide_polls(true);
        settle();
        // The text stands in a line that is kept but hidden, so the search has to fail. "aS" is in
        // both lines and must select the one shown; once polls are shown again the first text is
        // found.
        QVERIFY(!log->find("?aS", true));
        QVERIFY(log->find("aS", true));
        QCOMPARE(log->selected_text(), QStringLiteral(">>>/1aS"));
        log->set_hide_polls(false);
        QVERIFY(log->find("?aS", true));
        QCOMPARE(log->selected_text(), QStringLiteral(">>>/1?aS"));
    }

    void selection_copies_the_rows_shown_data() {
        QTest::addColumn<bool>("times");
        QTest::newRow("plain") << false;
        QTest::newRow("with times") << true;
    }

    void selection_copies_the_rows_shown() {
        QFETCH(bool, times);
        for (const char* line : {"zero", "one", "two", "three", "four"})
            window->log_message(QString::fromLatin1(line));
        settle();
        log->set_show_times(times);
        // A click and a shift-click select rows 1 to 3, both ends included.
        click_row(1);
        click_row(3, Qt::ShiftModifier);
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QStringList expected{"one", "two", "three"};
        if (times) {
            for (qsizetype i = 0; i < expected.size(); ++i)
                expected[i] = log->row_text(i + 1);
            // The expected rows come from the view itself, so this makes sure that a time really
            // is in front: " one" alone is four characters.
            QVERIFY(expected[0].endsWith(u" one") && expected[0].size() > 4);
        }
        QCOMPARE(QGuiApplication::clipboard()->text(), expected.join(u'\n'));
        // The keyboard moves and extends the selection; Ctrl+A takes all.
        QTest::keyClick(log, Qt::Key_Up, Qt::ShiftModifier);
        // Shift+Up takes the last row off, which leaves two rows and one newline between them. All
        // five rows copied give four newlines.
        QCOMPARE(log->selected_text().count(u'\n'), 1);
        QTest::keyClick(log, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(log, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text().count(u'\n'), 4);
    }

    void dragging_selects_and_holds_the_view() {
        for (int i = 0; i < 200; ++i)
            window->log_message(QString::number(i));
        settle();
        QScrollBar* bar = log->verticalScrollBar();
        // The bar counts in rows: 10 puts row 10 at the top, so that rows 11 to 13 are in view and
        // can be dragged over. Each line's text is its own row number.
        bar->setValue(10);
        QTest::mousePress(log->viewport(), Qt::LeftButton, {}, log->row_rect(11).center());
        QTest::mouseMove(log->viewport(), log->row_rect(13).center());
        // Lines arriving during the drag leave the rows under the pointer.
        window->log_message("during the drag");
        settle();
        QCOMPARE(bar->value(), 10);
        QTest::mouseRelease(log->viewport(), Qt::LeftButton, {}, log->row_rect(13).center());
        QCOMPARE(log->selected_text(), QStringLiteral("11\n12\n13"));
        window->log_message("after the drag");
        settle();
        // The selection still stands, but with the button released the view follows new lines
        // again.
        QCOMPARE(bar->value(), bar->maximum());
    }

    void typing_and_pasting_change_nothing() {
        window->log_message("line");
        settle();
        // Gives Ctrl+V something to paste; with an empty clipboard the key would prove nothing.
        QGuiApplication::clipboard()->setText("pasted");
        log->setFocus();
        QTest::keyClicks(log, "typed");
        QTest::keyClick(log, Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(log, Qt::Key_Delete);
        QTest::keyClick(log, Qt::Key_Backspace);
        QCOMPARE(shown_log_lines(*window), QStringList{"line"});
    }

    void clear_shows_the_placeholder_again() {
        // Compared with itself, not with a picture: fonts differ by machine.
        const QImage empty = log->viewport()->grab().toImage();
        // Without this check a view that painted nothing, before and after, would pass the
        // comparison below.
        QVERIFY2(!uniform(empty), "no placeholder painted");
        window->log_message("one");
        window->log_message("two");
        settle();
        QVERIFY(log->viewport()->grab().toImage() != empty);
        window->clear_log_viewer();
        QCOMPARE(log->viewport()->grab().toImage(), empty);
        window->log_message("after");
        settle();
        QCOMPARE(rows(), QStringList{"after"});
        // The first row starts at the very top again, with no scroll position left over from
        // before the clear.
        QCOMPARE(log->row_rect(0).top(), 0);
    }

    void cut_off_rows_show_whole_in_a_tip() {
        const QString long_line =
            QStringLiteral("<<<") + QString(300, u'x') + QStringLiteral("end");
        window->log_message("ab");
        window->log_message(long_line);
        settle();
        // Sends the event that hovering would cause, with the position both in the viewport and on
        // the screen. An empty string stands for no tip.
        const auto tip_at = [this](qsizetype row) {
            const QPoint at = log->row_rect(row).center();
            QHelpEvent help(QEvent::ToolTip, at, log->viewport()->mapToGlobal(at));
            QApplication::sendEvent(log->viewport(), &help);
            return QToolTip::isVisible() ? QToolTip::text() : QString();
        };
        // The row that fits is asked about first, while no tip is up, since isVisible() would also
        // be true for a tip left by another row.
        QCOMPARE(tip_at(0), QString());
        QCOMPARE(tip_at(1), long_line);
    }

    // At most the limit in memory; one line first says how many left; the
    // reader's place, the selection and the hidden polls go on as before.
    void view_keeps_at_most_its_line_limit() {
        log->set_max_lines(100);
        // append_log_message takes the poll mark directly, and the store is checked right after
        // the loop without settling. Every fourth line, from 0 on, is a poll.
        for (int i = 0; i < 150; ++i)
            window->append_log_message(QString::number(i), i % 4 == 0);
        // Dropped a few at a time (a 64th of the limit), never above the limit.
        QVERIFY(log->store().kept() <= 100 && log->store().kept() >= 100 - 100 / 64 - 1);
        // With a limit of 100 a 64th is 1 in whole numbers, so 98 to 100 lines are held and 50 to
        // 52 have been dropped.
        const qint64 dropped = log->store().dropped();
        QCOMPARE(dropped, 150 - log->store().kept());
        QCOMPARE(log->line_text(0), QStringLiteral("已从内存移出 %1 行较早的日志").arg(dropped));
        // Each text is its own number, so the first line after the note reads the same as the
        // count of lines dropped.
        QCOMPARE(log->line_text(1), QString::number(dropped));
        settle();

        log->set_hide_polls(true);
        // The note is not a poll and stays the top row while polls are hidden.
        QCOMPARE(log->row_text(0), log->line_text(0));
        // With the find bar open the view stays where the reader put it.
        log->open_find_bar();
        QVERIFY(log->find(QStringLiteral("130"), true));
        QCOMPARE(log->selected_text(), QStringLiteral("130"));
        // The match is centred: the top row is one that stays.
        const QString top = log->row_text(log->first_visible_row());
        QVERIFY2(top.toInt() > 75 && top.toInt() < 130, qPrintable(top));
        for (int i = 150; i < 170; ++i)
            window->append_log_message(QString::number(i), i % 4 == 0);
        settle();
        QVERIFY(log->store().dropped() > dropped);
        // The rows above have become fewer, so the scroll value may change; it is the text at the
        // top that has to stay the same.
        QCOMPARE(log->row_text(log->first_visible_row()), top);
        QCOMPARE(log->selected_text(), QStringLiteral("130"));
        QCOMPARE(log->row_text(0),
                 QStringLiteral("已从内存移出 %1 行较早的日志").arg(log->store().dropped()));
        for (qsizetype row = 1; row < log->row_count(); ++row)
            QVERIFY(log->row_text(row).toInt() % 4 != 0);
        QCOMPARE(log->row_text(log->row_count() - 1), QStringLiteral("169"));
        // 100 lines and the note.
        QVERIFY(log->line_count() <= 101);
        log->close_find_bar();

        // Saved: the note first, with the time of the newest line it stands for.
        QString error;
        QVERIFY(log->save(dir.filePath("bounded.txt"), &error));
        const QList<SavedLine> saved = read_saved(dir.filePath("bounded.txt"));
        QCOMPARE(saved.size(), log->line_count());
        QCOMPARE(saved.first().text, log->line_text(0));
        // The note carries the time of the newest line dropped, which is no later than that of the
        // oldest line kept, so the file stays in order of time.
        QVERIFY(saved.first().time <= saved[1].time);

        // A lower limit applies at once.
        log->set_max_lines(10);
        QVERIFY(log->store().kept() <= 10);
        QCOMPARE(log->line_text(log->line_count() - 1), QStringLiteral("169"));
    }

    // Turned on from the menu: the lines leaving memory are written to the
    // file first, in order, with their times; the note says where.
    void log_file_keeps_the_lines_that_leave_memory() {
        const QString path = MainWindowApp::log_file_path();
        // Makes sure that the state folder set in initTestCase is in use, before the next step
        // removes a file there.
        QVERIFY(path.startsWith(dir.filePath("state/kvx208/")));
        QFile::remove(path);
        QCOMPARE(use_menu("log_file_action").value(6), QStringLiteral("移出内存的行写入文件"));
        QVERIFY(window->log_file());
        log->set_max_lines(64);
        const qint64 before = QDateTime::currentMSecsSinceEpoch();
        for (int i = 0; i < 300; ++i)
            window->append_log_message(QStringLiteral("line %1").arg(i));
        // The lines are written in the background; this waits until those already dropped are in
        // the file.
        log->archive()->flush();
        const qint64 dropped = log->store().dropped();
        QVERIFY(dropped > 0);
        QVERIFY2(log->line_text(0).contains(QDir::toNativeSeparators(path)),
                 qPrintable(log->line_text(0)));
        const QList<SavedLine> written = read_saved(path);
        // One line in the file for each line dropped. The checks below show that memory goes on
        // exactly where the file ends, without a gap or a repeat.
        QCOMPARE(written.size(), dropped);
        for (qsizetype i = 0; i < written.size(); ++i) {
            QCOMPARE(written[i].text, QStringLiteral("line %1").arg(i));
            QVERIFY(written[i].time.toMSecsSinceEpoch() >= before);
        }
        QCOMPARE(log->line_text(1), QStringLiteral("line %1").arg(dropped));

        QCOMPARE(use_menu("log_file_action").value(6), QStringLiteral("移出内存的行写入文件 [x]"));
        QVERIFY(!window->log_file());
        for (int i = 300; i < 400; ++i)
            window->append_log_message(QStringLiteral("line %1").arg(i));
        // A hundred more lines push older ones out of a memory of 64, yet the file does not grow
        // once the option is off.
        QCOMPARE(read_saved(path).size(), dropped);
        QVERIFY(!log->line_text(0).contains(QDir::toNativeSeparators(path)));
    }

    // The file holds the lines of the moment the save was asked for, though
    // more came and older ones left meanwhile.
    void background_save_writes_the_lines_of_its_moment() {
        // With 1500 lines logged against a limit of 1000, lines have already left, so the note is
        // among the lines expected in the file.
        log->set_max_lines(1000);
        for (int i = 0; i < 1500; ++i)
            window->append_log_message(QStringLiteral("line %1").arg(i));
        QStringList expected;
        for (qsizetype line = 0; line < log->line_count(); ++line)
            expected << log->line_text(line);
        QSignalSpy done(log, &LogView::save_done_signal);
        const QString path = dir.filePath("background.txt");
        QVERIFY(log->save_in_background(path));
        // More new lines than the limit allows in memory, so every line the save has to write
        // leaves the view's store after it was asked for.
        for (int i = 1500; i < 3000; ++i)
            window->append_log_message(QStringLiteral("line %1").arg(i));
        QVERIFY(done.count() == 1 || done.wait(10000));
        QCOMPARE(done.first(), (QList<QVariant>{path, QString()}));
        // By the time the signal is seen the view no longer counts as saving.
        QVERIFY(!log->saving());
        QStringList texts;
        for (const SavedLine& line : read_saved(path))
            texts << line.text;
        QCOMPARE(texts, expected);
    }

    void view_follows_when_polls_are_hidden() {
        for (int i = 0; i < 200; ++i)
            window->log_message(QString::number(i));
        settle();
        log->set_hide_polls(true);
        // Scrolled to the top by hand. With no find bar open and no drag under way, the next line
        // shown must still take the view to the bottom, even though hidden lines arrived just
        // before it.
        log->verticalScrollBar()->setValue(0);
        log_from_worker({">>>/1?aS", "<<<b'0 0'"}, true);
        window->log_message("newest");
        settle();
        QScrollBar* bar = log->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
        QCOMPARE(log->row_text(log->row_count() - 1), QStringLiteral("newest"));
        QVERIFY(log->viewport()->rect().contains(log->row_rect(log->row_count() - 1)));
    }
};

// Sets up a QApplication, which the windows, the clipboard and the tool tips need, and runs the
// private slots in the order they are declared.
QTEST_MAIN(TestLogView)
#include "test_log_view.moc"
