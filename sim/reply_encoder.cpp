/*
 * Builds the byte lines a node sends, either plain with a fixed tail or closed by a CRC.
 */
#include "reply_encoder.h"

#include "services/kvx208.h"

QByteArray ReplyEncoder::plain(quint8 status, const QByteArray& payload, bool form2) {
    QByteArray line;
    line += char(0xFF);
    line += '/';
    line += char(status);
    line += payload;
    // The explicit length keeps the zero byte, where a C string would end.
    if (form2)
        line += QByteArray("\x03\x0D\x00\xFF", 4);
    else
        line += QByteArray("\x03\r\n", 3);
    return line;
}

QByteArray ReplyEncoder::checked(int node, quint8 status, const QByteArray& payload) {
    QByteArray line;
    // Node 10 gives 0xFA.
    line += char(0xF0 | (node & 0x0F));
    line += '/';
    line += char(status);
    line += payload;
    // The CRC covers everything from the address byte on; the line feed stays outside it.
    line += Kvx208::modbus_crc16(line);
    line += '\n';
    return line;
}
