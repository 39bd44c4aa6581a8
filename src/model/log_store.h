#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <QtGlobal>

#include <memory>
#include <vector>

class QIODevice;

// Every line of the communication log, compact enough for millions of lines:
// the texts as UTF-8 in fixed pages (a line may cross a page boundary) and
// per line one 16-byte record of arrival time, end offset and poll flag.
// Appending never moves what is stored, so its cost does not grow with the
// log. Not thread-safe: one thread owns it.
class LogStore {
public:
    LogStore() = default;
    LogStore(const LogStore&) = delete;
    LogStore& operator=(const LogStore&) = delete;

    // `msecs` is the arrival time in milliseconds since the epoch (UTC).
    void append(QStringView text, qint64 msecs, bool poll);
    void clear();

    qsizetype size() const { return count_; }
    bool empty() const { return count_ == 0; }

    QString text(qsizetype line) const;
    QByteArray utf8(qsizetype line) const;
    qint64 msecs(qsizetype line) const { return entry(line).msecs; }
    bool is_poll(qsizetype line) const { return entry(line).end & poll_bit; }

    // A text to find, prepared once for a search over many lines.
    struct Needle {
        explicit Needle(const QString& text);
        QString text;
        QByteArray ascii_lower; // empty unless `text` is plain ASCII
    };
    // Whether `line` holds `needle`, ignoring case.
    bool contains(qsizetype line, const Needle& needle) const;
    bool contains(qsizetype line, const QString& needle) const {
        return contains(line, Needle(needle));
    }

    // Writes every line in order, "<ISO 8601 time with offset> <text>\n", as
    // UTF-8. Returns false when the device refused a write.
    bool write_to(QIODevice& device) const;

private:
    struct Entry {
        qint64 msecs;
        quint64 end; // offset after the line's last byte; the top bit is the poll flag
    };
    static constexpr quint64 poll_bit = quint64(1) << 63;
    static constexpr qsizetype page_bytes = 64 * 1024;
    static constexpr qsizetype entries_per_page = 4096;

    const Entry& entry(qsizetype line) const {
        return entry_pages_[std::size_t(line / entries_per_page)][line % entries_per_page];
    }
    quint64 start_of(qsizetype line) const {
        return line == 0 ? 0 : entry(line - 1).end & ~poll_bit;
    }
    void put_bytes(const char* data, qsizetype size);
    // Calls `visit(const char*, qsizetype)` for each piece of the line's bytes.
    template <typename Visit> void for_each_piece(qsizetype line, Visit visit) const;

    std::vector<std::unique_ptr<char[]>> text_pages_;
    std::vector<std::unique_ptr<Entry[]>> entry_pages_;
    quint64 bytes_ = 0;
    qsizetype count_ = 0;
};
