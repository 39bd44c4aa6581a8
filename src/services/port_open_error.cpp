#include "services/port_open_error.h"

#include "services/line.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

PortOpenError::PortOpenError(const QString& port, Cause cause, const QString& message)
    : SerialError(message), port_(port), cause_(cause) {}

PortOpenError::Cause PortOpenError::diagnose(const QString& port, const QString& message) {
    if (port.trimmed().isEmpty())
        return Cause::no_port;
    // A network server's refusal is its own sentence; no device node to look at.
    if (Line::is_network_name(port))
        return Cause::other;
    // A bare name ("ttyUSB0") is a device under /dev, as QSerialPort takes it.
    const QString path = port.startsWith(u'/') ? port : QStringLiteral("/dev/") + port;
    if (!QFileInfo::exists(path))
        return Cause::not_found;
    if (::access(QFile::encodeName(path).constData(), R_OK | W_OK) != 0 &&
        (errno == EACCES || errno == EPERM))
        return Cause::permission;
    const QString text = message.toLower();
    if (text.contains(u"in use") || text.contains(u"lock") || text.contains(u"busy"))
        return Cause::in_use;
    if (text.contains(u"permission"))
        return Cause::permission;
    return Cause::other;
}
