#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <QtGlobal>

#include <atomic>
#include <deque>
#include <memory>

class QIODevice;

// The communication log's lines, compact enough for millions of them: the
// texts as UTF-8 in fixed pages (a line may cross a page boundary) and per
// line one 16-byte record of arrival time, end offset and poll flag.
// Appending never moves what is stored, so its cost does not grow with the
// log; the oldest lines can be dropped, whole pages at a time leaving memory,
// and one note line then stands first in their place. Not thread-safe: one
// thread owns it; snapshot() gives other threads a read-only copy that
// shares the pages.
class LogStore {
public:
    LogStore() = default;
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // `msecs` is the arrival time in milliseconds since the epoch (UTC).
    void append(QStringView text, qint64 msecs, bool poll);
    void clear();

    // Lines held, the note about dropped lines included.
    qsizetype size() const { return qsizetype(count_ - first_) + (has_note_ ? 1 : 0); }
    bool empty() const { return size() == 0; }
    // Lines held, without the note.
    qsizetype kept() const { return qsizetype(count_ - first_); }
    // Lines dropped since the last clear.
    qint64 dropped() const { return first_; }

    QString text(qsizetype line) const;
    QByteArray utf8(qsizetype line) const;
    qint64 msecs(qsizetype line) const;
    bool is_poll(qsizetype line) const;
    bool is_note(qsizetype line) const { return has_note_ && line == 0; }

    // A line's number counted from the last clear, dropped lines included:
    // it stays the line's while older ones are dropped. -1 for the note.
    qint64 number(qsizetype line) const;
    // The line with that number now; -1 when it has been dropped or is not
    // (yet) in this store.
    qsizetype line_of_number(qint64 number) const;

    // Drops the `count` oldest lines (the note is not counted). The note,
    // `note` with the time of the newest line dropped, stands first from
    // now on.
    void drop_oldest(qsizetype count, const QString& note);

    // A read-only copy of the lines held now, sharing this store's memory:
    // cheap to make, and safe to read on another thread while this store
    // appends and drops (what it shares is never written again, and stays
    // allocated while the copy lives).
    std::shared_ptr<const LogStore> snapshot() const;
    // The same for the `count` oldest lines, without the note: what
    // drop_oldest(count) would drop.
    std::shared_ptr<const LogStore> oldest(qsizetype count) const;

    // A text to find, prepared once for a search over many lines.
    struct Needle {
        explicit Needle(const QString& text);
        QString text;
        QByteArray ascii_lower; // empty unless `text` is plain ASCII
        QByteArray exact_utf8;  // the UTF-8 to find as it is: `text` has no case (Chinese)
    };
    // Whether `line` holds `needle`, ignoring case.
    bool contains(qsizetype line, const Needle& needle) const;
    bool contains(qsizetype line, const QString& needle) const {
        return contains(line, Needle(needle));
    }

    // Writes every line in order, the note included, "<ISO 8601 time with
    // offset> <text>\n", as UTF-8. Returns false when the device refused a
    // write; stops early, also returning false, when `*stop` becomes true.
    bool write_to(QIODevice& device, const std::atomic_bool* stop = nullptr) const;

private:
    struct Entry {
        qint64 msecs;
        quint64 end; // absolute offset after the line's last byte; the top bit is the poll flag
    };
    static constexpr quint64 poll_bit = quint64(1) << 63;
    static constexpr qsizetype page_bytes = 64 * 1024;
    static constexpr qint64 entries_per_page = 4096;

    // Lines by absolute index, counted from the last clear.
    qint64 absolute(qsizetype line) const { return first_ + line - (has_note_ ? 1 : 0); }
    const Entry& entry(qint64 index) const {
        const qint64 at = index - entry_base_;
        return entry_pages_[std::size_t(at / entries_per_page)][at % entries_per_page];
    }
    quint64 start_of(qint64 index) const {
        return index == first_ ? first_start_ : entry(index - 1).end & ~poll_bit;
    }
    quint64 end_of(qint64 index) const { return entry(index).end & ~poll_bit; }
    const char* at_byte(quint64 offset) const {
        const quint64 at = offset - text_base_;
        return text_pages_[std::size_t(at / page_bytes)].get() + at % page_bytes;
    }
    void put_bytes(const char* data, qsizetype size);
    // Calls `visit(const char*, qsizetype)` for each piece of the line's bytes.
    template <typename Visit> void for_each_piece(qsizetype line, Visit visit) const;
    std::shared_ptr<LogStore> copy() const;

    std::deque<std::shared_ptr<char[]>> text_pages_;
    std::deque<std::shared_ptr<Entry[]>> entry_pages_;
    quint64 text_base_ = 0; // absolute offset of the first text page
    qint64 entry_base_ = 0; // absolute index of the first entry page's first entry
    quint64 bytes_ = 0;     // absolute offset after the last byte
    qint64 count_ = 0;      // absolute index after the last line
    qint64 first_ = 0;      // absolute index of the first line held
    quint64 first_start_ = 0;
    bool has_note_ = false;
    QByteArray note_; // UTF-8
    qint64 note_msecs_ = 0;
};
