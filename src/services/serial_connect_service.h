#pragma once

#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <memory>

// Shared so a device service keeps its port alive; deleted on the port's thread.
using SerialPortPtr = std::shared_ptr<QSerialPort>;

// The serial link: lists ports, opens one with the user's settings, closes it.
// The port lives on the thread that opened it and must only be used there.
class SerialConnectService {
public:
    QStringList list_serial_ports() const;

    // Opens `port`; on failure throws SerialError and keeps the earlier port.
    void connect_serial(const QString& port, int baudrate, const QString& parity, int bytesize,
                        double stopbits);

    // Closes the port. Fails when no port was ever opened.
    void disconnect_serial();

    SerialPortPtr ser() const { return ser_; }

    static QSerialPort::Parity parity_from_letter(const QString& parity);
    static QSerialPort::DataBits data_bits_from_int(int bytesize);
    static QSerialPort::StopBits stop_bits_from_value(double stopbits);

private:
    SerialPortPtr ser_;
};
