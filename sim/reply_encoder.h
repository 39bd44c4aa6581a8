#pragma once

#include <QByteArray>

// The reply lines a node sends.
class ReplyEncoder {
public:
    // Plain form: 0xFF, "/", status, payload, 0x03, 0x0D, 0x0A.
    // Second form: 0xFF, "/", status, payload, 0x03, 0x0D, 0x00, 0xFF, no line feed.
    static QByteArray plain(quint8 status, const QByteArray& payload, bool form2);

    // Check mode: 0xF0 | node, "/", status, payload, CRC low, CRC high, 0x0A.
    // The tool reads a reply up to its first line feed, so a CRC byte of 0x0A
    // would cut the line short. With `guard_line_feed` the node then sets bit 4
    // of the status byte (and, failing that, bit 7), which carry nothing, to
    // get a CRC without 0x0A. Without it the line goes out as computed.
    static QByteArray checked(int node, quint8 status, const QByteArray& payload,
                              bool guard_line_feed);
};
