#pragma once

#include "services/line.h"

#include <QSerialPort>
#include <QString>
#include <QStringList>

// The serial link: lists ports, opens one with the user's settings (a local
// device, or "tcp://HOST:PORT" / "rfc2217://HOST:PORT" for a line behind a
// network serial server), closes it. The line lives on the thread that opened
// it and must only be used there.
class SerialConnectService {
public:
    QStringList list_serial_ports() const;

    // Opens `port`; on failure throws SerialError and keeps the earlier port.
    void connect_serial(const QString& port, int baudrate, const QString& parity, int bytesize,
                        double stopbits);

    // Closes the port. Fails when no port was ever opened.
    void disconnect_serial();

    LinePtr ser() const { return ser_; }

    static QSerialPort::Parity parity_from_letter(const QString& parity);
    static QSerialPort::DataBits data_bits_from_int(int bytesize);
    static QSerialPort::StopBits stop_bits_from_value(double stopbits);

private:
    LinePtr ser_;
};
