#include "services/serial_line.h"

#include "services/errors.h"

#include <cerrno>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/file.h>
#endif

namespace {

// USB adapters hold short replies back for their latency timer; ask the driver
// not to. Pseudo-terminals and many drivers refuse, which is fine.
void request_low_latency(QSerialPort& port) {
#ifdef Q_OS_LINUX
    serial_struct info{};
    const int fd = int(port.handle());
    if (fd < 0 || ::ioctl(fd, TIOCGSERIAL, &info) != 0)
        return;
    info.flags |= ASYNC_LOW_LATENCY;
    (void)::ioctl(fd, TIOCSSERIAL, &info);
#else
    Q_UNUSED(port);
#endif
}

// Qt's lock file goes by the name the port was opened under; one device may
// have several (a link and its target, ttyUSB0 and its by-id alias). A lock on
// the open descriptor is shared by every name of the device. False when
// another program holds it.
bool lock_device(QSerialPort& port) {
#ifdef Q_OS_UNIX
    const int fd = int(port.handle());
    return fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
#else
    Q_UNUSED(port);
    return true;
#endif
}

QString in_use(const QString& port) {
    return QStringLiteral("%1 is in use by another program").arg(port);
}

} // namespace

SerialLine::SerialLine(const QString& name) : name_(name) {
    port_.setPortName(name);
    connect(&port_, &QSerialPort::readyRead, this, &Line::ready_read);
    connect(&port_, &QSerialPort::errorOccurred, this, [this](QSerialPort::SerialPortError e) {
        if (e != QSerialPort::NoError)
            emit failed();
    });
}

void SerialLine::open(const LineFormat& format) {
    format_ = format;
    port_.setBaudRate(format.baud);
    port_.setParity(format.parity);
    port_.setDataBits(format.data_bits);
    port_.setStopBits(format.stop_bits);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    if (!port_.isOpen() && !port_.open(QIODevice::ReadWrite)) {
        // Qt's lock file held by another user of the same name, or the
        // device opened exclusively (EBUSY).
        const QString why = port_.errorString();
        if (port_.error() == QSerialPort::PermissionError &&
            (why.contains(QStringLiteral("locking the device")) ||
             why.contains(QStringLiteral("busy"), Qt::CaseInsensitive)))
            throw SerialError(in_use(name_));
        throw SerialError(QStringLiteral("could not open port %1: %2").arg(name_, why));
    }
    if (!lock_device(port_)) {
        port_.close();
        throw SerialError(in_use(name_));
    }
    // Settings applied before opening may have been refused by the driver.
    if (port_.baudRate() != format.baud || port_.error() != QSerialPort::NoError) {
        const QString reason = port_.errorString();
        port_.close();
        throw SerialError(QStringLiteral("could not configure port %1: %2").arg(name_, reason));
    }
    request_low_latency(port_);
}

Line::Failure SerialLine::failure() const {
    switch (port_.error()) {
    case QSerialPort::NoError:
        return Failure::none;
    case QSerialPort::TimeoutError:
        return Failure::timeout;
    case QSerialPort::ResourceError:
    case QSerialPort::DeviceNotFoundError:
        return Failure::lost;
    default:
        return Failure::other;
    }
}

bool SerialLine::is_lost() const {
    // EIO, EBADF and ENXIO come back as a resource error: the device is gone.
    const QSerialPort::SerialPortError error = port_.error();
    if (error == QSerialPort::ResourceError || error == QSerialPort::DeviceNotFoundError)
        return true;
    if (!port_.isOpen())
        return true;
#ifdef Q_OS_UNIX
    pollfd fd{int(port_.handle()), POLLIN | POLLOUT, 0};
    return fd.fd >= 0 && ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}

QString SerialLine::path_of(const QSerialPort& port) {
    // QSerialPort drops "/dev/" from the names it reports.
    const QString name = port.portName();
    return name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
}

QString SerialLine::loss_reason() const {
    // A hung-up line reports no error of its own; errorString() would then
    // show whatever errno an earlier call left.
    const QString path = path_of(port_);
    if (port_.error() == QSerialPort::ResourceError ||
        port_.error() == QSerialPort::DeviceNotFoundError)
        return QStringLiteral("the line to %1 vanished: %2").arg(path, port_.errorString());
    return QStringLiteral("the line to %1 vanished: the device was removed or hung up").arg(path);
}
