#pragma once

#include "services/log_sink.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Control characters as escapes, so a node's text or a frame cannot move the
// terminal's cursor or split a line of output.
QString escaped(const QString& text);

// Every exchange of the device layer, from its ">>>" and "<<<" log lines;
// written to standard error with -v.
class ExchangeLog : public LogSink {
public:
    bool verbose = false;
    void log_message(const QString& message) override;

    qsizetype mark() const { return answered_.size(); }
    // The first frame after `mark` that got no reply.
    std::optional<QString> unanswered_since(qsizetype mark) const;

private:
    QStringList frames_;
    QList<bool> answered_;
};
