#pragma once

#include <QString>

// Where the device layer writes its communication log lines. May be called
// from any thread and must return without waiting for the line to show.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void log_message(const QString& message) = 0;
    // The line vanished (adapter pulled, port failing with EIO): the port has
    // been closed. Called once per loss, on the port's thread; must not wait.
    virtual void connection_lost(const QString& reason) { (void)reason; }
};
