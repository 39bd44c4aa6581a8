#include "ctl_context.h"

#include "services/errors.h"
#include "services/port_catalog.h"
#include "services/reply_text.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>

CtlContext::CtlContext(CtlOptions options) : options_(std::move(options)), service_(&log_) {
    log_.verbose = options_.verbose;
}

RequestService& CtlContext::service() {
    if (!opened_) {
        if (options_.port.isEmpty())
            throw CtlUsageError("--port is required for this command");
        service_.connect_serial(PortCatalog::resolve_port(options_.port), options_.baud, options_.parity,
                                options_.databits, options_.stopbits);
        service_.device().set_reply_timeout_ms(options_.timeout_ms);
        opened_ = true;
    }
    return service_;
}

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

QString CtlContext::node_label(const QString& address) {
    return QString::number(value_checks::node_number(address).value_or(0));
}

void CtlContext::check_output_path(const QString& path) {
    const QFileInfo info(path);
    if (info.isSymLink() && !info.exists())
        throw CtlFileError(QStringLiteral("%1: a link to nothing; give the file itself").arg(path));
    if (info.exists()) {
        // isFile() follows links: a link to a regular file is fine.
        if (!info.isFile())
            throw CtlFileError(
                QStringLiteral("%1: not a regular file (a device, pipe or folder)").arg(path));
        if (!info.isWritable())
            throw CtlFileError(QStringLiteral("%1: not writable").arg(path));
        return;
    }
    const QFileInfo folder(info.absolutePath());
    if (!folder.isDir())
        throw CtlFileError(
            QStringLiteral("%1: folder %2 does not exist").arg(path, folder.filePath()));
    if (!folder.isWritable())
        throw CtlFileError(
            QStringLiteral("%1: folder %2 is not writable").arg(path, folder.filePath()));
}

void CtlContext::write_file(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw CtlFileError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}

std::optional<KVX208_version> CtlContext::try_identify(const QString& address) {
    // With --check or --plain the script knows the mode: attempts in that mode only.
    for (int attempt = 0;; ++attempt) {
        std::optional<KVX208_version> found = device().get_version(address, options_.check_mode);
        if (found || attempt >= options_.retries) {
            // The script's word holds for the frames that follow even without
            // an answer here ("send" goes on in that mode).
            if (!found && options_.check_mode)
                device().set_check_mode(address, *options_.check_mode);
            return found;
        }
    }
}

KVX208_version CtlContext::identify(const QString& address) {
    const std::optional<KVX208_version> found = try_identify(address);
    if (!found)
        throw CtlNodeError(QStringLiteral("node %1 (address %2) did not answer%3")
                               .arg(node_label(address), address,
                                    options_.check_mode
                                        ? (*options_.check_mode ? QStringLiteral(" in check mode")
                                                                : QStringLiteral(" in plain mode"))
                                        : QString()));
    return *found;
}

void CtlContext::command(const QString& address, const std::function<void()>& work) {
    const quint64 before = device().unanswered().count;
    work();
    const Kvx208::Unanswered after = device().unanswered();
    if (after.count != before)
        throw CtlNodeError(
            QStringLiteral("node %1: no reply to %2").arg(node_label(address), after.last_frame));
}

std::optional<QString> CtlContext::query(const QString& frame) {
    for (int attempt = 0;; ++attempt) {
        const QString reply = device().transmit(frame);
        if (reply != u"Error")
            return reply;
        if (attempt >= options_.retries)
            return std::nullopt;
    }
}

void CtlContext::out(const QString& line) const {
    const QByteArray bytes = line.toUtf8() + '\n';
    errno = 0;
    if (std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout) != size_t(bytes.size()) ||
        std::fflush(stdout) != 0)
        throw CtlFileError(QStringLiteral("write error on standard output: %1")
                               .arg(QString::fromLocal8Bit(std::strerror(errno))));
}

void CtlContext::out_json(const QJsonObject& object) const {
    out(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented)).trimmed());
}

void CtlContext::warn(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toUtf8().constData());
    std::fflush(stderr);
}
