/*
 * Stores log lines up to a limit and translates between line numbers in the store and rows on
 * show. append() only adds; the limit is enforced when trim() is called, which renumbers the lines
 * and returns a Shift for callers that hold line numbers. While polls are hidden, shown_ lists the
 * visible lines in ascending order, an order each change must keep because row_of_line() searches
 * it by halves. search() and write_file() are static and work on the store they are given, with a
 * flag to stop them early.
 */
#include "views/log_rows.h"

#include "services/log_archive.h"

#include <QDateTime>
#include <QDir>
#include <QLocale>
#include <QSaveFile>

qsizetype LogRows::Shift::moved(qsizetype line) const {
    if (line < 0)
        return -1;
    if (had_note && line == 0)
        return 0;
    return line - shift >= 1 ? line - shift : -1;
}

void LogRows::append(const QString& text, bool poll, qint64 msecs) {
    if (!text.contains(u'\n') && !text.contains(u'\r')) {
        add_one(text, poll, msecs);
        return;
    }
    // One row per line, as a line break inside a message reads.
    const QString unified = QString(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    // "\r\n" was made one break first, or it would give an empty row between its halves:
    // "a\r\nb\rc" becomes a, b and c.
    for (QStringView part : QStringView(unified).tokenize(u'\n')) {
        for (QStringView piece : part.tokenize(u'\r'))
            add_one(piece, poll, msecs);
    }
}

void LogRows::add_one(QStringView text, bool poll, qint64 msecs) {
    store_.append(text, msecs, poll);
    // The new line has the highest number, so adding it at the back keeps shown_ ascending.
    if (hide_polls_ && !poll)
        shown_.push_back(quint32(store_.size() - 1));
}

void LogRows::clear() {
    store_.clear();
    // Swapped with an empty vector, as clear() would keep the memory.
    std::vector<quint32>().swap(shown_);
}

QString LogRows::drop_note(qint64 dropped, bool archived) const {
    const QString count = QLocale().toString(dropped);
    if (archived)
        return tr("已从内存移出 {count} 行较早的日志（写入 {file}）")
            .replace(QStringLiteral("{count}"), count)
            .replace(QStringLiteral("{file}"), QDir::toNativeSeparators(archive_->path()));
    return tr("已从内存移出 {count} 行较早的日志").replace(QStringLiteral("{count}"), count);
}

std::optional<LogRows::Shift> LogRows::trim() {
    const qsizetype over = store_.kept() - max_lines_;
    if (over <= 0)
        return std::nullopt;
    // Room for a while at once: the lines shown are renumbered at each drop,
    // which must stay rare for its cost per line to stay small.
    const qsizetype count = std::min(store_.kept(), over + max_lines_ / 64);
    // The file's failures (a disk too slow, full) reach the status bar
    // through the archive; the note then names no file.
    const bool archived = archive_ && archive_->append(store_.oldest(count));
    Shift shift;
    // Read before drop_oldest(), which changes the dropped count.
    shift.had_note = store_.dropped() > 0;
    const qsizetype before = store_.size();
    store_.drop_oldest(count, drop_note(store_.dropped() + count, archived));
    // Measured rather than taken as count, since the note may take up a line of its own.
    shift.shift = before - store_.size();
    if (hide_polls_) {
        // The note stays first and shown.
        std::vector<quint32> shown{0};
        shown.reserve(shown_.size());
        for (const quint32 line : shown_) {
            // Lines that left give -1 and the old note gives 0; both are skipped, as the note is
            // in the new list already.
            const qsizetype now = shift.moved(line);
            if (now >= 1)
                shown.push_back(quint32(now));
        }
        shown_.swap(shown);
    }
    return shift;
}

qsizetype LogRows::row_count() const {
    return hide_polls_ ? qsizetype(shown_.size()) : store_.size();
}

// `row` must be within row_count(): nothing is checked here.
qsizetype LogRows::line_of_row(qsizetype row) const {
    return hide_polls_ ? qsizetype(shown_[std::size_t(row)]) : row;
}

qsizetype LogRows::row_of_line(qsizetype line) const {
    if (!hide_polls_)
        return line;
    return std::lower_bound(shown_.begin(), shown_.end(), quint32(line)) - shown_.begin();
}

QString LogRows::time_text(qint64 msecs) const {
    // Rows come many to a second: the clock is formatted once per second,
    // only the milliseconds per row.
    const qint64 second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
    if (second != clock_second_) {
        clock_second_ = second;
        clock_text_ =
            QDateTime::fromMSecsSinceEpoch(second * 1000).toString(QStringLiteral("HH:mm:ss."));
    }
    return clock_text_ +
           QStringLiteral("%1").arg(int(msecs - second * 1000), 3, 10, QLatin1Char('0'));
}

QString LogRows::row_text_of_line(qsizetype line) const {
    if (!show_times_)
        return store_.text(line);
    return time_text(store_.msecs(line)) + u' ' + store_.text(line);
}

void LogRows::set_hide_polls(bool hide) {
    hide_polls_ = hide;
    std::vector<quint32>().swap(shown_);
    if (!hide)
        return;
    // Built anew in line order, which gives the ascending order the lookups need.
    for (qsizetype line = 0; line < store_.size(); ++line) {
        if (!store_.is_poll(line))
            shown_.push_back(quint32(line));
    }
}

qsizetype LogRows::search(const LogStore& store, const QString& needle, qsizetype start,
                          bool upward, bool include_start, bool skip_polls,
                          const std::atomic_bool* stop) {
    const qsizetype lines = store.size();
    if (lines == 0 || needle.isEmpty())
        return -1;
    const LogStore::Needle prepared(needle);
    const qsizetype step = upward ? -1 : 1;
    // Without the start itself, it comes last, after the way round.
    if (!include_start)
        start += step;
    for (qsizetype k = 0; k < lines; ++k) {
        // Looked at once in 4096 lines, to keep the check cheap. A stopped search returns -1 just
        // as a fruitless one does.
        if (stop && k % 4096 == 0 && *stop)
            return -1;
        const qsizetype line = ((start + step * k) % lines + lines) % lines;
        if (skip_polls && store.is_poll(line))
            continue;
        if (store.contains(line, prepared))
            return line;
    }
    return -1;
}

bool LogRows::write_file(const LogStore& store, const QString& path, QString* error,
                         const std::atomic_bool* stop) {
    // QSaveFile puts the data in place of the target only at commit(), so a failed or stopped save
    // leaves an existing file as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = file.errorString();
        return false;
    }
    if (!store.write_to(file, stop)) {
        *error = stop && *stop ? QStringLiteral("cancelled") : file.errorString();
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}
