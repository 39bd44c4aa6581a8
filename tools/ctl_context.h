#pragma once

#include "exchange_log.h"
#include "services/errors.h"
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
// SIGINT or SIGTERM: the frame on the wire was finished and no other sent.
inline constexpr int stopped = 130;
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
    QList<int> rates; // --rates of scan --all-bauds; empty: every offered rate
    std::optional<QString> output; // -o, as given
    std::optional<bool> autorun;   // --autorun on|off
};

// What every command gets: the options, an opened facade on demand, output.
class CtlContext {
public:
    explicit CtlContext(CtlOptions options);

    const CtlOptions& options() const { return options_; }
    // Opens the port on first use, with --timeout and --retries applied.
    RequestService& service();

    // Strict arguments: optional sign and ASCII digits within the range,
    // anything else is a usage error before the port is opened.
    static QString parse_address(const QString& text);
    static int parse_axis(const QString& text);
    static qint64 parse_number(const QString& text, value_checks::Range range, const QString& what);
    static QString node_label(const QString& address);
    // --port: a path with "/" as given, a bare name in the working folder
    // first, then in /dev; a bare name found in neither fails naming both.
    static QString resolve_port(const QString& name);
    // An output file must be a regular file (new, existing, or a link to
    // one) in a folder that exists as the system resolves it ("a/../x"
    // needs a folder "a"); checked before the port is opened. Returns the
    // path with its folder resolved, to be written to.
    static QString check_output_path(const QString& path);
    // Replaces `path` whole or not at all.
    static void write_file(const QString& path, const QByteArray& bytes);

    // What the user can do after a frame got no usable reply. Silence points
    // at the node's power, wiring and rate and a longer --timeout; bytes that
    // are no reply at the line settings and the address; more bytes after a
    // reply at another talker. Queries may also be asked again (--retries).
    enum class Asked { query, write };
    QString no_reply_advice(Asked asked) const;
    QString advice(ReplyFault fault, Asked asked) const;
    // For an operation that only says it got no value: any of the faults.
    QString unusable_advice(Asked asked) const;
    // A query frame ("/1?aA"), as opposed to a command.
    static Asked asked_by(const QString& frame);
    // The layer's message for a frame without a usable reply, then the advice
    // for its fault, then `then` (", then write again").
    CtlNodeError failure(const NoAnswerError& e, const QString& then = QString()) const;
    // The fault a message of the layer names, if any ("... unreadable reply to ...").
    static std::optional<ReplyFault> fault_named(const QString& message);

    // Identifies `address` so check mode applies to the frames that follow;
    // with --check or --plain only in that mode. Fails when it does not answer.
    KVX208_version identify(const QString& address);
    // The version, or why there is none: no reply for an address without a
    // node; asked again up to --retries times without a usable reply.
    Kvx208::Identification try_identify(const QString& address);

    // Standard output, checked: a full disk or a closed pipe is exit 3.
    void out(const QString& line) const;
    void out_json(const QJsonObject& object) const;
    static void warn(const QString& line);
    bool stdout_failed() const { return stdout_failed_; }

    // With --json, what a failure prints: the command's document with the
    // values known so far and null for the rest (an "error" member is added).
    QJsonObject json;

private:
    CtlOptions options_;
    mutable bool stdout_failed_ = false;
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
    // With "json" among the options: the document's members, all null,
    // that a failure prints before anything is known.
    QJsonObject json_members;
};

using CtlRegistry = std::vector<CtlCommand>;

void register_basic_commands(CtlRegistry& registry);
void register_program_commands(CtlRegistry& registry);
void register_motion_commands(CtlRegistry& registry);
void register_param_commands(CtlRegistry& registry);
