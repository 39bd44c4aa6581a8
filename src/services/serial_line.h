/*
 * Passes reads, writes and waits straight to one QSerialPort, while open() adds the device lock
 * and the check of the settings. The port's signals are forwarded as those of Line, and its last
 * error is what failure(), is_lost() and loss_reason() judge by.
 */
#pragma once

#include "services/line.h"

#include <QSerialPort>

// A local serial device (an adapter, a pseudo-terminal) through QSerialPort.
class SerialLine : public Line {
    Q_OBJECT

public:
    explicit SerialLine(const QString& name);

    QString name() const override { return name_; }
    // On a port already open this skips the opening and applies the new format; a failed lock or
    // setting closes it.
    void open(const LineFormat& format) override;
    bool is_open() const override { return port_.isOpen(); }
    void close() override { port_.close(); }

    qint64 bytes_available() override { return port_.bytesAvailable(); }
    QByteArray read(qint64 max) override { return port_.read(max); }
    QByteArray read_line(qint64 max) override { return port_.readLine(max); }
    qint64 write(const QByteArray& data) override { return port_.write(data); }
    qint64 bytes_to_write() const override { return port_.bytesToWrite(); }
    bool wait_for_ready_read(int ms) override { return port_.waitForReadyRead(ms); }
    bool wait_for_bytes_written(int ms) override { return port_.waitForBytesWritten(ms); }
    void clear_input() override { port_.clear(QSerialPort::Input); }
    void clear_output() override { port_.clear(QSerialPort::Output); }

    Failure failure() const override;
    QString error_string() const override { return port_.errorString(); }
    // QSerialPort keeps an error until it is cleared, so an old timeout would still show in
    // failure().
    void clear_error() override { port_.clearError(); }
    bool is_lost() const override;
    QString loss_reason() const override;
    QSerialPort* serial_port() override { return &port_; }

    // The device path of a port, as the user named it.
    static QString path_of(const QSerialPort& port);

private:
    QString name_;
    QSerialPort port_;
};
