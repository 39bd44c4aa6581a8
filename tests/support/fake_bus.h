#pragma once

#include "support/pty_peer.h"

#include <QByteArray>
#include <QMap>

// A scripted bus for PtyPeer: nodes answer their identification and
// acknowledge every other frame; absent addresses get an empty line at once,
// so a scan does not wait for time-outs.
struct FakeNode {
    QByteArray product_name;
    bool checked = false;
};

// The identification payload of a node: 9 fields, the product name in field 1.
QByteArray identification_payload(const QByteArray& product_name);

PtyPeer::Script fake_bus(QMap<int, FakeNode> nodes);
