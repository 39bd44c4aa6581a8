#pragma once

#include "support/pty_peer.h"

#include <QByteArray>
#include <QList>
#include <QMap>

#include <mutex>

// A node at address 1, plain mode, scripted on a PtyPeer, that keeps what it
// is told (program buffer, step count, auto-run, store, baud rate) and puts
// one fault on the frames that start with a given text. The same fixture
// serves the window and kvx208ctl, so both face the same node.
class FaultyNode {
public:
    enum class Fault {
        none,
        lost,           // the node takes the frame, the reply never comes
        ignored,        // the frame never reaches the node: no reply, no effect
        late,           // the reply comes `late_ms` after the frame
        doubled,        // the reply, and a copy 30 ms later
        identification, // an identification line instead of the reply
        cut,            // the first half of the reply, no line feed
    };

    FaultyNode();
    // Frames starting with `prefix` (e.g. "/1F3H", "/1S0R") get `fault`.
    void set_fault(const QByteArray& prefix, Fault fault, int late_ms = 0);
    // Each frame in this many ms at most: a paced line, so that a test can
    // stop a long write midway.
    void set_frame_ms(int ms) { frame_ms_ = ms; }
    PtyPeer::Script script();

    QList<quint32> buffer() const;
    int step_count() const;
    bool stored() const;
    bool auto_run() const;
    int baud() const;
    static QByteArray identification();

private:
    PtyPeer::Reply answer(const QByteArray& frame);
    QByteArray reply_payload(const QByteArray& command);

    mutable std::mutex mutex_;
    QMap<QByteArray, std::pair<Fault, int>> faults_;
    QMap<int, quint32> buffer_;
    int count_ = 0;
    int selected_ = 0;
    bool stored_ = false;
    bool auto_run_ = true;
    int baud_ = 9600;
    int frame_ms_ = 0;
};
