/*
 * Turns command-line text into checked values, opens the serial port when a command first needs
 * it, and words failures so that the user knows what to try next. The static parsers and path
 * checks need no port, so a command can run them before service() connects. service() passes on
 * the timeout and retry count, connects once and then hands back the same RequestService;
 * identify() and try_identify() reach the node through it. Errors raised here are CtlUsageError,
 * CtlNodeError or CtlFileError, which stand for different exit codes. Results go through out(),
 * which checks that they were written.
 */
#include "ctl_context.h"

#include "services/errors.h"
#include "services/line.h"
#include "services/port_catalog.h"
#include "services/reply_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

// log_ is declared before service_ in the class, so it is already built when its address is passed
// here and is destroyed after service_. The body reads options_, not the parameter, which has been
// moved from by then.
CtlContext::CtlContext(CtlOptions options) : options_(std::move(options)), service_(&log_) {
    log_.verbose = options_.verbose;
}

// opened_ is set only after connect_serial returns, so if resolving or connecting throws, the next
// call tries the whole sequence again.
RequestService& CtlContext::service() {
    if (!opened_) {
        if (options_.port.isEmpty())
            throw CtlUsageError("--port is required for this command");
        service_.set_reply_timeout_ms(options_.timeout_ms);
        service_.set_query_retries(options_.retries);
        service_.connect_serial(resolve_port(options_.port), options_.baud, options_.parity,
                                options_.databits, options_.stopbits);
        opened_ = true;
    }
    return service_;
}

// Accepts two spellings of a node. A number in range, such as "12", is turned into its address
// character; a text that already is an address character is returned unchanged. A lone digit out
// of range, such as "0", must not pass as a character, hence the isDigit() test, which reads
// text[0] only once node_number() has accepted the text.
QString CtlContext::parse_address(const QString& text) {
    if (const std::optional<qint64> n = value_checks::parse_integer(text, value_checks::node_range))
        return value_checks::node_address(int(*n));
    // The address character itself; digits are node numbers, handled above.
    if (value_checks::node_number(text) && !text[0].isDigit())
        return text;
    throw CtlUsageError(
        QStringLiteral("not a node: '%1' (a number 1 to 15 or its address character)")
            .arg(escaped(text)));
}

int CtlContext::parse_axis(const QString& text) {
    if (const auto axis = value_checks::parse_integer(text, value_checks::axis_range))
        return int(*axis);
    throw CtlUsageError(QStringLiteral("not an axis: '%1' (1 to 5)").arg(escaped(text)));
}

qint64 CtlContext::parse_number(const QString& text, value_checks::Range range,
                                const QString& what) {
    if (const auto value = value_checks::parse_integer(text, range))
        return *value;
    throw CtlUsageError(QStringLiteral("not a %1: '%2' (a whole number %3 to %4)")
                            .arg(what, escaped(text))
                            .arg(range.min)
                            .arg(range.max));
}

// An address that node_number() does not recognise gives "0", so the label is always a number and
// callers may turn it back with toInt().
QString CtlContext::node_label(const QString& address) {
    return QString::number(value_checks::node_number(address).value_or(0));
}

QString CtlContext::resolve_port(const QString& name) {
    if (name.contains(u'/') || Line::is_network_name(name))
        return PortCatalog::resolve_port(name);
    // Both candidates are full paths: "ttyUSB0" gives the working folder's ttyUSB0 and
    // /dev/ttyUSB0. The working folder is tried first, so a file of that name there hides the
    // device.
    const QString here = QFileInfo(name).absoluteFilePath();
    const QString in_dev = QStringLiteral("/dev/") + name;
    // A link that leads nowhere is still the name given: opening it says why.
    if (QFileInfo::exists(name) || QFileInfo(name).isSymLink())
        return here;
    // exists() follows links and is false for a dangling one, so isSymLink() has to be asked as
    // well.
    if (QFileInfo::exists(in_dev) || QFileInfo(in_dev).isSymLink())
        return in_dev;
    throw CtlNodeError(QStringLiteral("could not open port %1: neither %2 nor %3 exists; "
                                      "'kvx208ctl ports' lists the serial ports")
                           .arg(escaped(name), here, in_dev));
}

namespace {

// The system's own answer for a path, without Qt's tidying of "a/../b"
// into "b": the kernel needs "a" to exist to go back out of it.
bool is_folder(const QString& path) {
    struct stat st {};
    // stat() follows links, so a link to a folder counts as a folder. Any failure of stat(), such
    // as a missing part of the path, gives false.
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Returns a null string when the path cannot be resolved; the caller tests for that with
// isEmpty().
QString real_path(const QString& path) {
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return QString();
    return QFile::decodeName(resolved);
}

} // namespace

QString CtlContext::check_output_path(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = slash < 0 ? path : path.mid(slash + 1);
    // The folder part has three cases: "x.txt" lies in ".", "/x.txt" in "/", and "a/b/x.txt" in
    // "a/b". Without the middle case the root would become an empty path.
    const QString folder_text =
        slash < 0 ? QStringLiteral(".") : (slash == 0 ? QStringLiteral("/") : path.left(slash));
    // A path ending in a slash, such as "logs/", leaves an empty name.
    if (name.isEmpty() || name == u"." || name == u"..")
        throw CtlFileError(QStringLiteral("%1: names a folder, not a file").arg(path));
    if (!is_folder(folder_text)) {
        // Name the first part of the way that is missing: in "a/../b" it is "a".
        QString way = path.startsWith(u'/') ? QStringLiteral("/") : QString();
        // Tests ever longer prefixes: for the folder "a/../b" these are "a", "a/.." and "a/../b".
        // The first that is not a folder is the one reported.
        for (const QString& part : folder_text.split(u'/', Qt::SkipEmptyParts)) {
            // No slash is added before the first part of a relative path or after the root's own
            // slash.
            way += (way.isEmpty() || way.endsWith(u'/') ? QString() : QStringLiteral("/")) + part;
            if (!is_folder(way))
                throw CtlFileError(QStringLiteral("%1: %2 %3")
                                       .arg(path, way,
                                            QFileInfo::exists(way)
                                                ? QStringLiteral("is not a folder")
                                                : QStringLiteral("does not exist")));
        }
        // Reached only when every prefix passed although the whole folder failed just before, for
        // instance because it was created in between.
        throw CtlFileError(QStringLiteral("%1: folder %2 does not exist").arg(path, folder_text));
    }
    const QString folder = real_path(folder_text);
    if (folder.isEmpty())
        throw CtlFileError(QStringLiteral("%1: folder %2 does not exist").arg(path, folder_text));
    // Adding a file to a folder takes both write and search permission. Testing here reports the
    // problem before the command has done any work on the node.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        throw CtlFileError(QStringLiteral("%1: folder %2 is not writable").arg(path, folder));
    // The root already ends in a slash, so a plain join would give "//name".
    const QString resolved = folder == u"/" ? u'/' + name : folder + u'/' + name;
    const QFileInfo info(resolved);
    // isSymLink() looks at the link itself and exists() at its target, so this pair means a
    // dangling link.
    if (info.isSymLink() && !info.exists())
        throw CtlFileError(QStringLiteral("%1: a link to nothing; give the file itself").arg(path));
    if (info.exists()) {
        // isFile() follows links: a link to a regular file is fine.
        if (!info.isFile())
            throw CtlFileError(
                QStringLiteral("%1: not a regular file (a device, pipe or folder)").arg(path));
        if (!info.isWritable())
            throw CtlFileError(QStringLiteral("%1: not writable").arg(path));
    }
    // Only the folder is resolved. If the last part is a link, the link's own name is returned.
    return resolved;
}

// QSaveFile collects the bytes in a temporary file and commit() puts it in place. The conditions
// run in order, so a failed open or a short write never reaches commit(), and the old file stays
// as it was.
void CtlContext::write_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw CtlFileError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

QString CtlContext::no_reply_advice(Asked asked) const {
    QString text = QStringLiteral("check the node's power and wiring and that it listens at %1 "
                                  "baud ('kvx208ctl scan --all-bauds' finds its rate), or try a "
                                  "longer --timeout than %2 ms")
                       .arg(options_.baud)
                       .arg(options_.timeout_ms);
    // The retry count is passed on for queries, so it is not offered after a write.
    if (asked == Asked::query)
        text += QStringLiteral(" or --retries");
    return text;
}

namespace {

// The usual short form, such as "9600 baud, 8N1". 1.5 stop bits need their own case, because the
// cast to int would print 1.
QString line_settings_text(const CtlOptions& o) {
    return QStringLiteral("%1 baud, %2%3%4")
        .arg(o.baud)
        .arg(o.databits)
        .arg(o.parity)
        .arg(o.stopbits == 1.5 ? QStringLiteral("1.5") : QString::number(int(o.stopbits)));
}

} // namespace

// ReplyFault::none shares the text for silence, so a caller with no particular fault still gets
// advice. The refused case ignores `asked`.
QString CtlContext::advice(ReplyFault fault, Asked asked) const {
    const QString again = asked == Asked::query ? QStringLiteral(", or try --retries") : QString();
    switch (fault) {
    case ReplyFault::unreadable:
        // Something answered: its bytes are not a reply at these settings.
        return QStringLiteral("bytes came back but no whole reply: check the wiring and that the "
                              "node uses these line settings (%1) and check mode as given, and "
                              "that no other node shares its address%2")
            .arg(line_settings_text(options_), again);
    case ReplyFault::ambiguous:
        return QStringLiteral("check that no other node shares its address and that nothing "
                              "else sends on the line%1")
            .arg(again);
    case ReplyFault::refused:
        // It answered: asking again would be refused again.
        return QStringLiteral("the node answered that it did not do it: check the values sent "
                              "and the node's state");
    case ReplyFault::none:
    case ReplyFault::no_reply:
        break;
    }
    return no_reply_advice(asked);
}

QString CtlContext::unusable_advice(Asked asked) const {
    return QStringLiteral("check the node's power and wiring, that it listens with these line "
                          "settings (%1) and that no other node shares its address, or try a "
                          "longer --timeout than %2 ms%3")
        .arg(line_settings_text(options_))
        .arg(options_.timeout_ms)
        .arg(asked == Asked::query ? QStringLiteral(" or --retries") : QString());
}

// For "/1?aA", mid(2) is "?aA", a query. A frame with nothing after the address gives an empty
// string and counts as a write.
CtlContext::Asked CtlContext::asked_by(const QString& frame) {
    // "/", the address character, then the body.
    return frame.mid(2).startsWith(u'?') ? Asked::query : Asked::write;
}

// Only builds the error; the caller has to throw it.
CtlNodeError CtlContext::failure(const NoAnswerError& e, const QString& then) const {
    return CtlNodeError(QString::fromUtf8(e.what()) + QStringLiteral("; ") +
                        advice(e.fault(), asked_by(e.frame())) + then);
}

// The trailing " to " ties the match to the wording "no reply to /1?4", so the fault's words
// elsewhere in a message do not count. A refusal is not looked for and gives nullopt.
std::optional<ReplyFault> CtlContext::fault_named(const QString& message) {
    for (const ReplyFault fault :
         {ReplyFault::no_reply, ReplyFault::unreadable, ReplyFault::ambiguous})
        if (message.contains(Kvx208::fault_text(fault) + QStringLiteral(" to ")))
            return fault;
    return std::nullopt;
}

// --retries counts the extra attempts: with 2, attempts 0, 1 and 2 run, three in all, and with 0
// just one. The result returned is that of the last attempt, so its fault is the one reported.
Kvx208::Identification CtlContext::try_identify(const QString& address) {
    // With --check or --plain the script knows the mode: attempts in that mode only.
    // The layer asks queries again, not identifications: that is done here.
    for (int attempt = 0;; ++attempt) {
        Kvx208::Identification found = service().identify(address, options_.check_mode);
        if (found.version || attempt >= options_.retries) {
            // The script's word holds for the frames that follow even without
            // an answer here ("send" goes on in that mode).
            if (!found.version && options_.check_mode)
                service().set_check_mode(address, *options_.check_mode);
            return found;
        }
    }
}

KVX208_version CtlContext::identify(const QString& address) {
    const Kvx208::Identification found = try_identify(address);
    if (found.version)
        return *found.version;
    const QString mode = !options_.check_mode   ? QStringLiteral("in plain or check mode")
                         : *options_.check_mode ? QStringLiteral("in check mode")
                                                : QStringLiteral("in plain mode");
    // Silence may simply mean a wrong address, so this text names the address to check; the other
    // faults show that something was received and use advice().
    if (found.fault == ReplyFault::no_reply)
        throw CtlNodeError(QStringLiteral("node %1 (address %2): no reply to /%2& %3; check that "
                                          "a node is set to address %2, powered and wired, "
                                          "and listens at %4 baud ('kvx208ctl scan --all-bauds' "
                                          "finds its rate), or try a longer --timeout than %5 ms")
                               .arg(node_label(address), address, mode)
                               .arg(options_.baud)
                               .arg(options_.timeout_ms));
    throw CtlNodeError(QStringLiteral("node %1 (address %2): %3 to /%2& %4; %5")
                           .arg(node_label(address), address, Kvx208::fault_text(found.fault),
                                mode, advice(found.fault, Asked::query)));
}

void CtlContext::out(const QString& line) const {
    const QByteArray bytes = line.toUtf8() + '\n';
    // Cleared first so that the message does not show an error left over from an earlier call.
    errno = 0;
    // The flush makes a full disk or closed pipe show up here, while it can still change the exit
    // code, and not when the process ends. The flag is set before the throw so that
    // stdout_failed() is already true for whoever catches it.
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
        std::fflush(stdout) != 0) {
        stdout_failed_ = true;
        throw CtlFileError(QStringLiteral("write error on standard output: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
}

void CtlContext::out_json(const QJsonObject& object) const {
    // toJson() ends indented text with a newline and out() adds one too, so it is trimmed here.
    out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
}

// Write errors are ignored here, unlike in out(): a closed stderr does not change the outcome of a
// command.
void CtlContext::warn(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
