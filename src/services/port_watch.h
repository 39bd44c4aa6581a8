#pragma once

#include "services/log_sink.h"
#include "services/serial_connect_service.h"

#include <QMetaObject>
#include <QSerialPort>
#include <QString>

#include <atomic>

// Looks after an open port between exchanges: input nobody asked for is kept
// bounded, and a line that vanishes closes the port at once, so that nothing
// spins on a dead descriptor. Reacts only to the port's own signals, on the
// port's thread; no timer wakes it.
class PortWatch {
public:
    // Unasked input kept while no exchange runs; older bytes are dropped.
    static constexpr qint64 idle_input_limit = 4096;

    PortWatch(SerialPortPtr serial, LogSink* sink);
    ~PortWatch();
    PortWatch(const PortWatch&) = delete;
    PortWatch& operator=(const PortWatch&) = delete;

    // An exchange reads the input itself and handles the port's failures.
    void set_exchanging(bool on) { exchanging_ = on; }

    // Closes the port, marks the connection lost and tells the sink. Only
    // the first call of a connection does anything. Port's thread only.
    void lose(const QString& reason);
    bool lost() const { return lost_; }

    // True when a failed port has lost its device: an error that says so,
    // or a descriptor hung up (a pseudo-terminal's read then just ends).
    static bool is_loss(const QSerialPort& port);
    // The device path of a port, as the user named it.
    static QString path_of(const QSerialPort& port);
    // What the lost-line failure and report say.
    static QString loss_reason(const QSerialPort& port);

private:
    void on_ready_read();
    void on_error(QSerialPort::SerialPortError error);

    SerialPortPtr serial_;
    LogSink* sink_;
    bool exchanging_ = false;
    std::atomic_bool lost_{false};
    QMetaObject::Connection ready_read_;
    QMetaObject::Connection error_;
};
