#include "model/log_store.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QIODevice>
#include <QStringEncoder>
#include <QVarLengthArray>

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Case-blind search of UTF-8 bytes for `needle` as it is: only a needle
// without case, whose characters no other character folds to.
bool exact_contains(const char* data, qsizetype size, const QByteArray& needle) {
    return QByteArrayView(data, size).indexOf(needle) >= 0;
}

// Whether `text` reads the same in every case, so that its bytes can be
// looked for as they are.
bool caseless(const QString& text) {
    // Goes by code points, not QChars, so that letters outside the basic plane are tested whole
    // and not as surrogate halves.
    for (const char32_t c : text.toUcs4()) {
        if (QChar::toLower(c) != c || QChar::toUpper(c) != c || QChar::toCaseFolded(c) != c ||
            QChar::toTitleCase(c) != c)
            return false;
    }
    return true;
}

bool is_ascii(const QString& text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x80; });
}

char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Case-blind search of an ASCII needle (already lower case) in UTF-8 bytes:
// no byte of a multi-byte sequence is below 0x80, so none can match it.
bool ascii_contains(const char* data, qsizetype size, const QByteArray& needle) {
    // The needle must not be empty, as its first byte is read at once; contains() returns early
    // for empty text.
    const qsizetype n = needle.size();
    const char first = needle[0];
    const bool letter = first >= 'a' && first <= 'z';
    for (qsizetype at = 0; at + n <= size; ++at) {
        const char c = data[at];
        // Setting bit 0x20 lowers an ASCII capital, so one comparison covers both cases. It is
        // done only for letters, because it would also merge other pairs, such as '[' and '{'.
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

// The sign is taken before abs(), so it survives for offsets of less than an hour. Example: -12600
// seconds gives 3 hours and 210 % 60 = 30 minutes, "-03:30".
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
    // The text goes in first because it advances bytes_, and the entry below records that value as
    // the line's end.
    put_bytes(bytes.data(), end - bytes.data());

    const qint64 at = count_ - entry_base_;
    if (at % entries_per_page == 0 && std::size_t(at / entries_per_page) == entry_pages_.size())
        entry_pages_.push_back(std::shared_ptr<Entry[]>(new Entry[entries_per_page]));
    // The end offset and the poll flag share one integer, so an offset must never reach poll_bit.
    entry_pages_[std::size_t(at / entries_per_page)][at % entries_per_page] = {
        msecs, bytes_ | (poll ? poll_bit : 0)};
    ++count_;
}

// Splits the bytes over as many pages as needed; a page is added only when the write position
// reaches its start. Writing into a page that a snapshot shares is harmless to it, since the new
// bytes lie beyond its own bytes_.
void LogStore::put_bytes(const char* data, qsizetype size) {
    while (size > 0) {
        const quint64 at = bytes_ - text_base_;
        const qsizetype in_page = qsizetype(at % page_bytes);
        if (in_page == 0 && at / page_bytes == text_pages_.size())
            text_pages_.push_back(std::shared_ptr<char[]>(new char[page_bytes]));
        const qsizetype part = std::min(page_bytes - in_page, size);
        std::memcpy(text_pages_[std::size_t(at / page_bytes)].get() + in_page, data,
                    std::size_t(part));
        bytes_ += quint64(part);
        data += part;
        size -= part;
    }
}

// Numbering restarts at 0, so numbers obtained earlier no longer identify the same lines.
// Snapshots keep their own page references and aren't affected.
void LogStore::clear() {
    text_pages_.clear();
    entry_pages_.clear();
    text_base_ = bytes_ = first_start_ = 0;
    entry_base_ = count_ = first_ = 0;
    has_note_ = false;
    note_.clear();
    note_msecs_ = 0;
}

void LogStore::drop_oldest(qsizetype count, const QString& note) {
    count = std::min(count, kept());
    if (count <= 0)
        return;
    // The last dropped line gives the note its time and the first kept line its start. Both must
    // be read before first_ moves and the loops below release the page that may hold that entry.
    note_msecs_ = entry(first_ + count - 1).msecs;
    first_start_ = end_of(first_ + count - 1);
    first_ += count;
    // Replaces any earlier note, so at most one exists and it stands before the lines still held.
    note_ = note.toUtf8();
    has_note_ = true;
    // Pages wholly before the first line held leave memory (or stay with
    // the snapshots still reading them).
    while (entry_base_ + entries_per_page <= first_) {
        entry_pages_.pop_front();
        entry_base_ += entries_per_page;
    }
    while (text_base_ + quint64(page_bytes) <= first_start_) {
        text_pages_.pop_front();
        text_base_ += quint64(page_bytes);
    }
}

std::shared_ptr<LogStore> LogStore::copy() const {
    auto c = std::make_shared<LogStore>();
    c->text_pages_ = text_pages_;
    c->entry_pages_ = entry_pages_;
    c->text_base_ = text_base_;
    c->entry_base_ = entry_base_;
    c->bytes_ = bytes_;
    c->count_ = count_;
    c->first_ = first_;
    c->first_start_ = first_start_;
    c->has_note_ = has_note_;
    c->note_ = note_;
    c->note_msecs_ = note_msecs_;
    return c;
}

std::shared_ptr<const LogStore> LogStore::snapshot() const {
    return copy();
}

std::shared_ptr<const LogStore> LogStore::oldest(qsizetype count) const {
    auto c = copy();
    count = std::clamp<qsizetype>(count, 0, kept());
    c->count_ = first_ + count;
    c->bytes_ = count > 0 ? end_of(first_ + count - 1) : first_start_;
    c->has_note_ = false;
    c->note_.clear();
    return c;
}

qint64 LogStore::number(qsizetype line) const {
    return is_note(line) ? -1 : absolute(line);
}

qsizetype LogStore::line_of_number(qint64 number) const {
    if (number < first_ || number >= count_)
        return -1;
    return qsizetype(number - first_) + (has_note_ ? 1 : 0);
}

qint64 LogStore::msecs(qsizetype line) const {
    return is_note(line) ? note_msecs_ : entry(absolute(line)).msecs;
}

bool LogStore::is_poll(qsizetype line) const {
    return !is_note(line) && (entry(absolute(line)).end & poll_bit);
}

// Hands out a line page by page without copying. A piece may end inside a multi-byte character or
// a search match, so callers that decode or search must join the pieces first. An empty stored
// line produces no call.
template <typename Visit> void LogStore::for_each_piece(qsizetype line, Visit visit) const {
    if (is_note(line)) {
        visit(note_.constData(), note_.size());
        return;
    }
    const qint64 index = absolute(line);
    quint64 at = start_of(index);
    const quint64 end = end_of(index);
    while (at < end) {
        // text_base_ moves only by whole pages, so this remainder is the position inside the page.
        const quint64 in_page = (at - text_base_) % page_bytes;
        const quint64 part = std::min<quint64>(page_bytes - in_page, end - at);
        visit(at_byte(at), qsizetype(part));
        at += part;
    }
}

QByteArray LogStore::utf8(qsizetype line) const {
    QByteArray bytes;
    for_each_piece(line, [&bytes](const char* data, qsizetype size) { bytes.append(data, size); });
    return bytes;
}

QString LogStore::text(qsizetype line) const {
    if (is_note(line))
        return QString::fromUtf8(note_);
    const qint64 index = absolute(line);
    const quint64 start = start_of(index);
    const quint64 end = end_of(index);
    if (start == end)
        return {};
    // Compares the page of the last byte, hence end - 1: a line that ends exactly at a page's end
    // still counts as being in one page and is decoded in place.
    if ((start - text_base_) / page_bytes == (end - 1 - text_base_) / page_bytes)
        return QString::fromUtf8(at_byte(start), qsizetype(end - start));
    return QString::fromUtf8(utf8(line));
}

// Chooses the cheapest search that fits. Text with case outside ASCII leaves both byte forms
// empty, which sends contains() to the decoded comparison.
LogStore::Needle::Needle(const QString& text) : text(text) {
    if (is_ascii(text))
        ascii_lower = text.toLatin1().toLower();
    else if (caseless(text))
        exact_utf8 = text.toUtf8();
}

bool LogStore::contains(qsizetype line, const Needle& needle) const {
    if (needle.text.isEmpty())
        return true;
    if (needle.ascii_lower.isEmpty() && needle.exact_utf8.isEmpty())
        return text(line).contains(needle.text, Qt::CaseInsensitive);
    const auto search = [&needle](const char* data, qsizetype size) {
        return needle.ascii_lower.isEmpty() ? exact_contains(data, size, needle.exact_utf8)
                                            : ascii_contains(data, size, needle.ascii_lower);
    };
    if (!is_note(line)) {
        const qint64 index = absolute(line);
        const quint64 start = start_of(index);
        const quint64 end = end_of(index);
        if (start == end)
            return false;
        if ((start - text_base_) / page_bytes == (end - 1 - text_base_) / page_bytes)
            return search(at_byte(start), qsizetype(end - start));
    }
    // The note and lines that cross a page boundary are joined first, because a match could
    // straddle two pieces.
    const QByteArray bytes = utf8(line);
    return search(bytes.constData(), bytes.size());
}

// Returns false both when a write fails and when `stop` is set, so the caller has to tell these
// apart. The flag is looked at only after a full buffer is written; a log smaller than flush_at
// isn't interrupted.
bool LogStore::write_to(QIODevice& device, const std::atomic_bool* stop) const {
    constexpr qsizetype flush_at = 256 * 1024;
    QByteArray buffer;
    buffer.reserve(flush_at + 4096);
    // Lines come many to a second: the date, the clock and the zone offset are
    // formatted once per second, only the milliseconds per line.
    qint64 second = std::numeric_limits<qint64>::min();
    QByteArray head, zone;
    const qsizetype lines = size();
    for (qsizetype line = 0; line < lines; ++line) {
        const qint64 msecs = this->msecs(line);
        // Rounds down for times before the epoch too, keeping the milliseconds between 0 and 999.
        // Example: -1 gives second -1, and -1 + 1000 leaves 999.
        const qint64 this_second = msecs >= 0 ? msecs / 1000 : (msecs - 999) / 1000;
        if (this_second != second) {
            second = this_second;
            const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
            head = local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.")).toLatin1();
            // The offset is taken for this very second, so lines on either side of a daylight
            // saving change each carry the right one.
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
            if (stop && *stop)
                return false;
        }
    }
    return buffer.isEmpty() || device.write(buffer) == buffer.size();
}
