#include "services/port_watch.h"

#ifdef Q_OS_UNIX
#include <poll.h>
#endif

PortWatch::PortWatch(SerialPortPtr serial, LogSink* sink)
    : serial_(std::move(serial)), sink_(sink) {
    if (!serial_)
        return;
    QSerialPort* port = serial_.get();
    ready_read_ =
        QObject::connect(port, &QSerialPort::readyRead, port, [this] { on_ready_read(); });
    error_ = QObject::connect(port, &QSerialPort::errorOccurred, port,
                              [this](QSerialPort::SerialPortError e) { on_error(e); });
}

PortWatch::~PortWatch() {
    QObject::disconnect(ready_read_);
    QObject::disconnect(error_);
}

bool PortWatch::is_loss(const QSerialPort& port) {
    // EIO, EBADF and ENXIO come back as a resource error: the device is gone.
    const QSerialPort::SerialPortError error = port.error();
    if (error == QSerialPort::ResourceError || error == QSerialPort::DeviceNotFoundError)
        return true;
    if (!port.isOpen())
        return true;
#ifdef Q_OS_UNIX
    pollfd fd{int(port.handle()), POLLIN | POLLOUT, 0};
    return fd.fd >= 0 && ::poll(&fd, 1, 0) > 0 && (fd.revents & (POLLHUP | POLLERR | POLLNVAL));
#else
    return false;
#endif
}

QString PortWatch::path_of(const QSerialPort& port) {
    // QSerialPort drops "/dev/" from the names it reports.
    const QString name = port.portName();
    return name.startsWith(u'/') ? name : QStringLiteral("/dev/") + name;
}

QString PortWatch::loss_reason(const QSerialPort& port) {
    // A hung-up line reports no error of its own; errorString() would then
    // show whatever errno an earlier call left.
    const QString path = path_of(port);
    if (port.error() == QSerialPort::ResourceError ||
        port.error() == QSerialPort::DeviceNotFoundError)
        return QStringLiteral("the line to %1 vanished: %2").arg(path, port.errorString());
    return QStringLiteral("the line to %1 vanished: the device was removed or hung up").arg(path);
}

void PortWatch::lose(const QString& reason) {
    if (lost_.exchange(true))
        return;
    if (serial_ && serial_->isOpen())
        serial_->close();
    if (sink_)
        sink_->connection_lost(reason);
}

void PortWatch::on_ready_read() {
    if (exchanging_ || !serial_)
        return;
    const qint64 excess = serial_->bytesAvailable() - idle_input_limit;
    if (excess > 0)
        serial_->skip(excess);
}

void PortWatch::on_error(QSerialPort::SerialPortError error) {
    // During an exchange the exchange itself reports the failure.
    if (exchanging_ || error == QSerialPort::NoError || !serial_ || !is_loss(*serial_))
        return;
    lose(loss_reason(*serial_));
}
