#include "services/value_checks.h"

namespace value_checks {

std::optional<qint64> parse_integer(QStringView text, Range range) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        i = 1;
    }
    if (i == text.size())
        return std::nullopt;
    // Digits are summed with a cap so that a long run cannot overflow.
    constexpr qint64 cap = qint64(1) << 40;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        if (magnitude > cap)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (!range.contains(value))
        return std::nullopt;
    return value;
}

QString node_address(int node_number) {
    return QString(QChar(char16_t(48 + node_number)));
}

std::optional<int> node_number(QStringView address) {
    if (address.size() != 1)
        return std::nullopt;
    const int n = int(address[0].unicode()) - 48;
    if (!node_range.contains(n))
        return std::nullopt;
    return n;
}

} // namespace value_checks
