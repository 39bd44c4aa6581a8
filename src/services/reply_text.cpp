/*
 * Cuts a node's reply into fields, reads numbers from them and renders raw bytes as text. The
 * functions that return an optional report a missing or malformed value as nothing; the throwing
 * ones build on them and turn that nothing into a ProtocolError that begins with the caller's
 * `what`. Every number goes through one strict parser, parse_int.
 */
#include "services/reply_text.h"

#include "services/errors.h"

namespace reply_text {

QStringList fields(const QString& reply) {
    // Empty parts are kept so that an empty field cannot pull a later one into its index.
    return reply.split(u' ', Qt::KeepEmptyParts);
}

std::optional<QString> field(const QString& reply, int index) {
    const QStringList parts = fields(reply);
    if (index < 0 || index >= parts.size())
        return std::nullopt;
    return parts.at(index);
}

namespace {

std::optional<qint64> parse_int(QString text, int base) {
    text = text.trimmed();
    bool negative = false;
    // The sign comes off before the prefix: "-0x1F" in base 16 leaves "1F" and gives -31, while
    // "0x-1F" fails the digit check.
    if (text.startsWith(u'+') || text.startsWith(u'-')) {
        negative = text.startsWith(u'-');
        text.remove(0, 1);
    }
    if (base == 16 && (text.startsWith(u"0x") || text.startsWith(u"0X")))
        text.remove(0, 2);
    // Only plain digits: no inner spaces, no second sign.
    if (text.isEmpty())
        return std::nullopt;
    for (const QChar c : text) {
        // isDigit() also accepts the digits of other scripts; the limit of 128 leaves 0 to 9.
        const bool digit = c.isDigit() && c.unicode() < 128;
        const bool hex = base == 16 && ((c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'));
        if (!digit && !hex)
            return std::nullopt;
    }
    bool ok = false;
    // The digits are converted without their sign, so 9223372036854775807 passes with either sign
    // and anything larger gives nothing.
    const qint64 value = text.toLongLong(&ok, base);
    if (!ok)
        return std::nullopt;
    return negative ? -value : value;
}

} // namespace

std::optional<qint64> parse_decimal(const QString& text) {
    return parse_int(text, 10);
}

std::optional<qint64> parse_hex(const QString& text) {
    return parse_int(text, 16);
}

qint64 decimal_field(const QString& reply, int index, const QString& what) {
    const std::optional<QString> text = field(reply, index);
    if (!text)
        throw ProtocolError(
            QStringLiteral("%1: reply '%2' has no field %3").arg(what, reply).arg(index));
    const std::optional<qint64> value = parse_decimal(*text);
    if (!value)
        throw ProtocolError(
            QStringLiteral("%1: invalid literal for int() with base 10: '%2'").arg(what, *text));
    return *value;
}

QStringList list_field(const QString& reply, int index, const QString& what) {
    const std::optional<QString> text = field(reply, index);
    if (!text)
        throw ProtocolError(
            QStringLiteral("%1: reply '%2' has no field %3").arg(what, reply).arg(index));
    // An empty field gives a list of one empty element, which decimal_element then rejects as no
    // number.
    return text->split(u',');
}

qint64 decimal_element(const QStringList& list, int place, const QString& what) {
    // Places count from 1: place 2 of "10,20,30" reads index 1, which is 20. Place 0 would become
    // index -1, so it is refused here.
    if (place < 1 || place > list.size())
        throw ProtocolError(QStringLiteral("%1: list '%2' has no element %3")
                                .arg(what, list.join(u','))
                                .arg(place));
    const std::optional<qint64> value = parse_decimal(list.at(place - 1));
    if (!value)
        throw ProtocolError(QStringLiteral("%1: invalid literal for int() with base 10: '%2'")
                                .arg(what, list.at(place - 1)));
    return *value;
}

QString byte_literal(const QByteArray& bytes) {
    const bool has_single = bytes.contains('\'');
    const bool has_double = bytes.contains('"');
    // Double quotes are chosen only when the bytes hold a single quote and no double one. With
    // both present, the single quotes inside are escaped.
    const char quote = (has_single && !has_double) ? '"' : '\'';
    QString out = QStringLiteral("b");
    out += QLatin1Char(quote);
    static const char hex[] = "0123456789abcdef";
    for (const char ch : bytes) {
        // char may be signed; a negative value would give a wrong index into hex. As unsigned,
        // 0xE9 becomes \xe9.
        const auto byte = static_cast<unsigned char>(ch);
        if (ch == '\\' || ch == quote) {
            out += u'\\';
            out += QLatin1Char(ch);
        } else if (ch == '\t') {
            out += QStringLiteral("\\t");
        } else if (ch == '\n') {
            out += QStringLiteral("\\n");
        } else if (ch == '\r') {
            out += QStringLiteral("\\r");
        } else if (byte < 0x20 || byte >= 0x7F) {
            out += QStringLiteral("\\x");
            out += QLatin1Char(hex[byte >> 4]);
            out += QLatin1Char(hex[byte & 0xF]);
        } else {
            out += QLatin1Char(ch);
        }
    }
    out += QLatin1Char(quote);
    return out;
}

} // namespace reply_text
