#include "reply_encoder.h"

#include "services/kvx208.h"

QByteArray ReplyEncoder::plain(quint8 status, const QByteArray& payload, bool form2) {
    QByteArray line;
    line += char(0xFF);
    line += '/';
    line += char(status);
    line += payload;
    if (form2)
        line += QByteArray("\x03\x0D\x00\xFF", 4);
    else
        line += QByteArray("\x03\r\n", 3);
    return line;
}

QByteArray ReplyEncoder::checked(int node, quint8 status, const QByteArray& payload,
                                 bool guard_line_feed) {
    const auto build = [&](quint8 s) {
        QByteArray line;
        line += char(0xF0 | (node & 0x0F));
        line += '/';
        line += char(s);
        line += payload;
        line += Kvx208::modbus_crc16(line);
        line += '\n';
        return line;
    };
    const QByteArray first = build(status);
    if (!guard_line_feed)
        return first;
    for (const quint8 flip : {quint8(0x00), quint8(0x10), quint8(0x80), quint8(0x90)}) {
        const QByteArray line = build(status ^ flip);
        if (line.indexOf('\n') == line.size() - 1)
            return line;
    }
    return first;
}
