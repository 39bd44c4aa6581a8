/*
 * Turns one decoded frame into a single printable line with its time, node, CRC verdict, text and
 * outcome.
 */
#include "journal_entry.h"

namespace {

QString escaped(const QByteArray& bytes) {
    QString out;
    for (const char ch : bytes) {
        // Where char is signed, 0xFF would compare as negative; as quint8 it prints as \xff.
        const auto b = quint8(ch);
        // Doubled so that a received backslash cannot be mistaken for the start of an escape.
        if (b == '\\')
            out += QStringLiteral("\\\\");
        else if (b >= 0x20 && b < 0x7F)
            out += QChar(b);
        else
            out += QStringLiteral("\\x%1").arg(b, 2, 16, QChar(u'0'));
    }
    return out;
}

} // namespace

QString JournalEntry::describe() const {
    // Indexed by the Crc value, so the order must match that enum.
    static const char* const crc_names[] = {"none", "right", "wrong"};
    // The frame text is filled in last, so a "%1" inside it is not taken for a place marker.
    QString line = QStringLiteral("%1 node %2 crc %3 %4")
                       .arg(double(time_us) / 1e6, 0, 'f', 6)
                       .arg(node < 0 ? QStringLiteral("-") : QString::number(node))
                       .arg(QLatin1String(crc_names[int(crc)]))
                       .arg(escaped(text));
    if (answered)
        line += QStringLiteral(" -> ") + escaped(reply);
    else
        line += QStringLiteral(" -> no reply");
    if (!note.isEmpty())
        line += QStringLiteral(" (") + note + u')';
    return line;
}
