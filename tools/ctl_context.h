#pragma once

#include "services/log_sink.h"
#include "services/request_service.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>
#include <vector>

// Bad command-line usage: exit code 2.
class CtlUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Writes the ">>>" and "<<<" lines to standard error when asked to.
class StderrLogSink : public LogSink {
public:
    bool verbose = false;
    void log_message(const QString& message) override;
};

struct SerialOptions {
    QString port;
    int baud = 9600;
    QString parity = QStringLiteral("N");
    int databits = 8;
    double stopbits = 1;
};

// What every command gets: the options, an opened facade on demand, output.
class CtlContext {
public:
    CtlContext(SerialOptions options, bool verbose);

    // Opens the port on first use.
    RequestService& service();
    // Node number 1..15, or its address character, to the address character.
    static QString parse_address(const QString& text);
    // Identifies `address`, so check mode applies to the frames that follow.
    KVX208_version identify(const QString& address);

    void out(const QString& line) const;

private:
    SerialOptions options_;
    StderrLogSink sink_;
    RequestService service_;
    bool opened_ = false;
};

struct CtlCommand {
    QString name;
    QString usage; // arguments after the name
    QString summary;
    std::function<int(CtlContext&, const QStringList& args)> run;
    bool needs_port = true;
};

using CtlRegistry = std::vector<CtlCommand>;

void register_basic_commands(CtlRegistry& registry);
void register_motion_commands(CtlRegistry& registry);
void register_param_commands(CtlRegistry& registry);
