#pragma once

#include "services/line.h"
#include "services/log_sink.h"

#include <QMetaObject>
#include <QString>

#include <atomic>

// Looks after an open line between exchanges: input nobody asked for is kept
// bounded, and a line that vanishes (an adapter pulled, a server that closed
// the connection) is closed at once, so that nothing spins on a dead
// descriptor. Reacts only to the line's own signals, on the line's thread;
// no timer wakes it.
class PortWatch {
public:
    // Unasked input kept while no exchange runs; older bytes are dropped.
    static constexpr qint64 idle_input_limit = 4096;

    PortWatch(LinePtr serial, LogSink* sink);
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // An exchange reads the input itself and handles the line's failures.
    void set_exchanging(bool on) { exchanging_ = on; }

    // Closes the line, marks the connection lost and tells the sink. Only
    // the first call of a connection does anything. Line's thread only.
    void lose(const QString& reason);
    bool lost() const { return lost_; }

private:
    void on_ready_read();
    void on_failed();

    LinePtr serial_;
    LogSink* sink_;
    bool exchanging_ = false;
    std::atomic_bool lost_{false};
    QMetaObject::Connection ready_read_;
    QMetaObject::Connection failed_;
};
