#pragma once

#include "services/log_sink.h"

#include <QMutex>
#include <QStringList>

#include <utility>

// Keeps the communication log lines the device layer writes, from any thread.
class LogCollector : public LogSink {
public:
    void log_message(const QString& message) override {
        QMutexLocker lock(&mutex);
        lines << message;
    }
    // The lines so far, leaving the collector empty.
    QStringList taken() {
        QMutexLocker lock(&mutex);
        return std::exchange(lines, {});
    }

private:
    QMutex mutex;
    QStringList lines;
};
