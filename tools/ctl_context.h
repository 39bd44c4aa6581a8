#pragma once

#include "exchange_log.h"
#include "services/request_service.h"
#include "services/value_checks.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

// Exit codes scripts rely on; documented in --help and the README.
namespace exit_code {
inline constexpr int ok = 0;
inline constexpr int node = 1;  // a node or the line failed: no reply, refused, mismatch
inline constexpr int usage = 2; // bad command line; nothing was sent
inline constexpr int file = 3;  // a file could not be read or written
} // namespace exit_code

// Bad command-line usage: exit code 2.
class CtlUsageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit CtlUsageError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A file could not be read or written: exit code 3.
class CtlFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    explicit CtlFileError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

// A node or the line did not do what was asked: exit code 1.
class CtlNodeError : public std::runtime_error {
public:
    explicit CtlNodeError(const QString& message) : std::runtime_error(message.toStdString()) {}
};

struct CtlOptions {
    QString port;
    int baud = 9600;
    QString parity = QStringLiteral("N");
    int databits = 8;
    double stopbits = 1;
    bool verbose = false;
    int timeout_ms = 200;
    int retries = 0;
    std::optional<bool> check_mode; // --check / --plain
    // Options of single commands.
    bool json = false;
    bool flash = false;
    bool reverse = false;
    bool no_verify = false;
    bool force = false;
    bool positions = false;
    bool all_bauds = false;
    std::optional<QString> output; // -o
};

// What every command gets: the options, an opened facade on demand, output.
class CtlContext {
public:
    explicit CtlContext(CtlOptions options);

    const CtlOptions& options() const { return options_; }
    // Opens the port on first use.
    RequestService& service();
    Kvx208& device() { return service().device(); }

    // Strict arguments: optional sign and ASCII digits within the range,
    // anything else is a usage error before the port is opened.
    static QString parse_address(const QString& text);
    static int parse_axis(const QString& text);
    static qint64 parse_number(const QString& text, value_checks::Range range, const QString& what);
    static QString node_label(const QString& address);
    // An output file must be a regular file (new, existing, or a link to
    // one) in a folder that exists; checked before the port is opened.
    static void check_output_path(const QString& path);
    // Replaces `path` whole or not at all.
    static void write_file(const QString& path, const QByteArray& bytes);

    // Identifies `address` so check mode applies to the frames that follow;
    // with --check or --plain only in that mode. Fails when it does not answer.
    KVX208_version identify(const QString& address);
    // Nothing for an address without a node; throws for a node with bad replies.
    std::optional<KVX208_version> try_identify(const QString& address);

    // Runs `work` (device operations) and fails naming the first of its
    // frames that got no reply.
    void command(const QString& address, const std::function<void()>& work);
    // One query frame, asked again up to --retries times without a reply.
    std::optional<QString> query(const QString& frame);

    // Standard output, checked: a full disk or a closed pipe is exit 3.
    void out(const QString& line) const;
    void out_json(const QJsonObject& object) const;
    static void warn(const QString& line);

private:
    CtlOptions options_;
    ExchangeLog log_;
    RequestService service_;
    bool opened_ = false;
};

struct CtlCommand {
    CtlCommand(QString name, QString usage, QString summary,
               std::function<int(CtlContext&, const QStringList&)> run, bool needs_port = true,
               QStringList options = {}, QString details = {})
        : name(std::move(name)), usage(std::move(usage)), summary(std::move(summary)),
          run(std::move(run)), needs_port(needs_port), options(std::move(options)),
          details(std::move(details)) {}

    QString name;
    QString usage; // arguments after the name
    QString summary;
    std::function<int(CtlContext&, const QStringList& args)> run;
    bool needs_port = true;
    QStringList options; // command options it takes, e.g. "json"
    QString details;     // more for "help COMMAND"
};

using CtlRegistry = std::vector<CtlCommand>;

void register_basic_commands(CtlRegistry& registry);
void register_program_commands(CtlRegistry& registry);
void register_motion_commands(CtlRegistry& registry);
void register_param_commands(CtlRegistry& registry);
