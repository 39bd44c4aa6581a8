#include "model/log_store.h"

#include <QDateTime>
#include <QIODevice>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>

namespace {

bool is_ascii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Case-blind search of an ASCII needle (already lower case) in UTF-8 bytes:
// no byte of a multi-byte sequence is below 0x80, so none can match it.
bool ascii_contains(const char* data, qsizetype size, const QByteArray& needle) {
    const qsizetype n = needle.size();
    const char first = needle[0];
    const bool letter = first >= 'a' && first <= 'z';
    for (qsizetype at = 0; at + n <= size; ++at) {
        const char c = data[at];
        if (letter ? (c | 0x20) != first : c != first)
            continue;
        qsizetype k = 1;
        while (k < n && ascii_lower(data[at + k]) == needle[k])
            ++k;
        if (k == n)
            return true;
    }
    return false;
}

QString offset_text(int seconds) {
    const QChar sign = seconds < 0 ? u'-' : u'+';
    seconds = std::abs(seconds);
    return QStringLiteral("%1%2:%3")
        .arg(sign)
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

void LogStore::append(QStringView text, qint64 msecs, bool poll) {
    QStringEncoder encoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QVarLengthArray<char, 512> bytes(encoder.requiredSpace(text.size()));
    const char* end = encoder.appendToBuffer(bytes.data(), text);
    put_bytes(bytes.data(), end - bytes.data());

    if (count_ % entries_per_page == 0 &&
        std::size_t(count_ / entries_per_page) == entry_pages_.size())
        entry_pages_.push_back(std::make_unique_for_overwrite<Entry[]>(entries_per_page));
    entry_pages_[std::size_t(count_ / entries_per_page)][count_ % entries_per_page] = {
        msecs, bytes_ | (poll ? poll_bit : 0)};
    ++count_;
}

void LogStore::put_bytes(const char* data, qsizetype size) {
    while (size > 0) {
        const qsizetype in_page = qsizetype(bytes_ % page_bytes);
        if (in_page == 0 && bytes_ / page_bytes == text_pages_.size())
            text_pages_.push_back(std::make_unique_for_overwrite<char[]>(page_bytes));
        const qsizetype room = page_bytes - in_page;
        const qsizetype part = std::min(room, size);
        std::memcpy(text_pages_[std::size_t(bytes_ / page_bytes)].get() + in_page, data,
                    std::size_t(part));
        bytes_ += quint64(part);
        data += part;
        size -= part;
    }
}

void LogStore::clear() {
    text_pages_.clear();
    entry_pages_.clear();
    bytes_ = 0;
    count_ = 0;
}

template <typename Visit> void LogStore::for_each_piece(qsizetype line, Visit visit) const {
    quint64 at = start_of(line);
    const quint64 end = entry(line).end & ~poll_bit;
    while (at < end) {
        const quint64 in_page = at % page_bytes;
        const quint64 part = std::min<quint64>(page_bytes - in_page, end - at);
        visit(text_pages_[std::size_t(at / page_bytes)].get() + in_page, qsizetype(part));
        at += part;
    }
}

QByteArray LogStore::utf8(qsizetype line) const {
    QByteArray bytes;
    for_each_piece(line, [&bytes](const char* data, qsizetype size) { bytes.append(data, size); });
    return bytes;
}

QString LogStore::text(qsizetype line) const {
    const quint64 start = start_of(line);
    const quint64 end = entry(line).end & ~poll_bit;
    if (start / page_bytes == (end - 1) / page_bytes || start == end) {
        if (start == end)
            return {};
        return QString::fromUtf8(text_pages_[std::size_t(start / page_bytes)].get() +
                                     start % page_bytes,
                                 qsizetype(end - start));
    }
    return QString::fromUtf8(utf8(line));
}

LogStore::Needle::Needle(const QString& text) : text(text) {
    if (is_ascii(text))
        ascii_lower = text.toLatin1().toLower();
}

bool LogStore::contains(qsizetype line, const Needle& needle) const {
    if (needle.text.isEmpty())
        return true;
    if (needle.ascii_lower.isEmpty())
        return text(line).contains(needle.text, Qt::CaseInsensitive);
    const quint64 start = start_of(line);
    const quint64 end = entry(line).end & ~poll_bit;
    if (start == end)
        return false;
    if (start / page_bytes == (end - 1) / page_bytes)
        return ascii_contains(text_pages_[std::size_t(start / page_bytes)].get() +
                                  start % page_bytes,
                              qsizetype(end - start), needle.ascii_lower);
    const QByteArray bytes = utf8(line);
    return ascii_contains(bytes.constData(), bytes.size(), needle.ascii_lower);
}

bool LogStore::write_to(QIODevice& device) const {
    constexpr qsizetype flush_at = 256 * 1024;
    QByteArray buffer;
    buffer.reserve(flush_at + 4096);
    // Lines come many to a second: the date, the clock and the zone offset are
    // formatted once per second, only the milliseconds per line.
    qint64 second = -1;
    QByteArray head, zone;
    for (qsizetype line = 0; line < count_; ++line) {
        const qint64 msecs = entry(line).msecs;
        const qint64 this_second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
        if (this_second != second) {
            second = this_second;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
            head = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.")).toLatin1();
            zone = offset_text(local.offsetFromUtc()).toLatin1();
        }
        const int millis = int(msecs - second * 1000);
        buffer += head;
        buffer += char('0' + millis / 100);
        buffer += char('0' + millis / 10 % 10);
        buffer += char('0' + millis % 10);
        buffer += zone;
        buffer += ' ';
        for_each_piece(line,
                       [&buffer](const char* data, qsizetype size) { buffer.append(data, size); });
        buffer += '\n';
        if (buffer.size() >= flush_at) {
            if (device.write(buffer) != buffer.size())
                return false;
            buffer.clear();
        }
    }
    return buffer.isEmpty() || device.write(buffer) == buffer.size();
}
