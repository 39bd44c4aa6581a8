/*
 * Turns text into a printable form and writes the device layer's log lines to standard error, one
 * line per message, when verbose is set.
 */
#include "exchange_log.h"

#include <cstdio>

QString escaped(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // Tab, line feed and return get short names; other control characters become two hex
        // digits, so U+001B prints as \x1b.
        if (u == u'\t')
            out += QStringLiteral("\\t");
        else if (u == u'\n')
            out += QStringLiteral("\\n");
        else if (u == u'\r')
            out += QStringLiteral("\\r");
        else if (u < 0x20 || (u >= 0x7F && u < 0xA0))
            out += QStringLiteral("\\x%1").arg(int(u), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

void ExchangeLog::log_message(const QString& message) {
    if (!verbose)
        return;
    std::fprintf(stderr, "%s\n", escaped(message).toUtf8().constData());
    std::fflush(stderr);
}
