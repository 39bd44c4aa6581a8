#pragma once

#include <QString>

// Where the device layer writes its communication log lines. May be called
// from any thread and must return without waiting for the line to show.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void log_message(const QString& message) = 0;
};
