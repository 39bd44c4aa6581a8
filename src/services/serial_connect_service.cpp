#include "services/serial_connect_service.h"

#include "services/errors.h"

#include <QSerialPortInfo>
#include <QThread>

#include <cerrno>

#ifdef Q_OS_LINUX
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif
#ifdef Q_OS_UNIX
#include <sys/file.h>
#endif

namespace {

// The port must be deleted on its own thread; releasing it elsewhere defers.
void release_port(QSerialPort* port) {
    if (port->thread() == QThread::currentThread())
        delete port;
    else
        port->deleteLater();
}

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

QStringList SerialConnectService::list_serial_ports() const {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.portName();
    return names;
}

QSerialPort::Parity SerialConnectService::parity_from_letter(const QString& parity) {
    if (parity == u"N")
        return QSerialPort::NoParity;
    if (parity == u"E")
        return QSerialPort::EvenParity;
    if (parity == u"O")
        return QSerialPort::OddParity;
    if (parity == u"M")
        return QSerialPort::MarkParity;
    if (parity == u"S")
        return QSerialPort::SpaceParity;
    throw UsageError(QStringLiteral("Not a valid parity: '%1'").arg(parity));
}

QSerialPort::DataBits SerialConnectService::data_bits_from_int(int bytesize) {
    switch (bytesize) {
    case 5:
        return QSerialPort::Data5;
    case 6:
        return QSerialPort::Data6;
    case 7:
        return QSerialPort::Data7;
    case 8:
        return QSerialPort::Data8;
    default:
        throw UsageError(QStringLiteral("Not a valid byte size: %1").arg(bytesize));
    }
}

QSerialPort::StopBits SerialConnectService::stop_bits_from_value(double stopbits) {
    if (stopbits == 1.0)
        return QSerialPort::OneStop;
    if (stopbits == 2.0)
        return QSerialPort::TwoStop;
    if (stopbits == 1.5) {
#ifdef Q_OS_WIN
        return QSerialPort::OneAndHalfStop;
#else
        // termios has no 1.5 setting; two stop bits is what the UART then sends
        // as 1.5 with 5 data bits. QSerialPort would silently fall back to one.
        return QSerialPort::TwoStop;
#endif
    }
    throw UsageError(QStringLiteral("Not a valid stop bit size: %1").arg(stopbits));
}

void SerialConnectService::connect_serial(const QString& port, int baudrate, const QString& parity,
                                          int bytesize, double stopbits) {
    if (baudrate <= 0)
        throw UsageError(QStringLiteral("Not a valid baudrate: %1").arg(baudrate));
    SerialPortPtr fresh(new QSerialPort, release_port);
    fresh->setPortName(port);
    fresh->setBaudRate(baudrate);
    fresh->setParity(parity_from_letter(parity));
    fresh->setDataBits(data_bits_from_int(bytesize));
    fresh->setStopBits(stop_bits_from_value(stopbits));
    fresh->setFlowControl(QSerialPort::NoFlowControl);
    if (!fresh->isOpen() && !fresh->open(QIODevice::ReadWrite)) {
        // Qt's lock file held by another user of the same name, or the
        // device opened exclusively (EBUSY).
        const QString why = fresh->errorString();
        if (fresh->error() == QSerialPort::PermissionError &&
            (why.contains(QStringLiteral("locking the device")) ||
             why.contains(QStringLiteral("busy"), Qt::CaseInsensitive)))
            throw SerialError(in_use(port));
        throw SerialError(
            QStringLiteral("could not open port %1: %2").arg(port, fresh->errorString()));
    }
    if (!lock_device(*fresh)) {
        fresh->close();
        throw SerialError(in_use(port));
    }
    // Settings applied before opening may have been refused by the driver.
    if (fresh->baudRate() != baudrate || fresh->error() != QSerialPort::NoError) {
        const QString reason = fresh->errorString();
        fresh->close();
        throw SerialError(QStringLiteral("could not configure port %1: %2").arg(port, reason));
    }
    request_low_latency(*fresh);
    ser_ = std::move(fresh);
}

void SerialConnectService::disconnect_serial() {
    if (!ser_)
        throw UsageError(QStringLiteral("No serial port has been opened"));
    if (ser_->isOpen())
        ser_->close();
}
