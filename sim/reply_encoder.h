#pragma once

#include <QByteArray>

// The reply lines a node sends.
class ReplyEncoder {
public:
    // `lead` is the byte after "/", cut away with the header by the tool.
    // Plain form: 0xFF, "/", lead, payload, 0x03, 0x0D, 0x0A.
    // Second form: 0xFF, "/", lead, payload, 0x03, 0x0D, 0x00, 0xFF, no line feed.
    static QByteArray plain(quint8 status, const QByteArray& payload, bool form2);

    // Check mode: 0xF0 | node, "/", lead, payload, CRC low, CRC high, 0x0A.
    // The CRC bytes go out as computed, 0x0A and 0x0D included.
    static QByteArray checked(int node, quint8 status, const QByteArray& payload);
};
