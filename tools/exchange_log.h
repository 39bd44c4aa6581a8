#pragma once

#include "services/log_sink.h"

#include <QString>

// Control characters as escapes, so a node's text or a frame cannot move the
// terminal's cursor or split a line of output.
QString escaped(const QString& text);

// The device layer's log lines (every exchange as ">>>" and "<<<"), written
// to standard error with -v; nothing decides on them.
class ExchangeLog : public LogSink {
public:
    bool verbose = false;
    void log_message(const QString& message) override;
};
