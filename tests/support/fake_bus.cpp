/*
 * Builds a PtyPeer script that looks up the addressed node in a fixed map and answers in that
 * node's own form, checked or plain.
 */
#include "support/fake_bus.h"

#include "services/kvx208.h"

QByteArray identification_payload(const QByteArray& product_name) {
    return "& " + product_name + " V2 0 4 2024-05-01 13:45:10 rev 7";
}

PtyPeer::Script fake_bus(QMap<int, FakeNode> nodes) {
    return [nodes](const QByteArray& frame) -> PtyPeer::Reply {
        if (frame.size() >= 3 && frame[0] == '/') {
            // Addresses count up from the character '0', which is 48: '1' is 49 and gives node 1.
            const int node = quint8(frame[1]) - 48;
            const auto it = nodes.constFind(node);
            const bool has_crc =
                frame.size() >= 5 && Kvx208::modbus_crc16(frame.chopped(2)) == frame.right(2);
            // The frame must be of the node's own kind: a checked node asked without a valid CRC,
            // or a plain one asked with it, counts as absent.
            if (it != nodes.constEnd() && it->checked == has_crc) {
                const QByteArray command = has_crc ? frame.mid(2).chopped(2) : frame.mid(2);
                const QByteArray payload =
                    command == "&" ? identification_payload(it->product_name) : "ok";
                return {it->checked ? PtyPeer::check_reply(node, payload)
                                    : PtyPeer::plain_reply(payload)};
            }
        }
        return {"\n"};
    };
}
