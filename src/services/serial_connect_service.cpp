/*
 * Turns the user's plain numbers and letters into a LineFormat and holds the line opened with it.
 * The static converters run before Line::create(), so a bad setting raises UsageError with no
 * device touched. ser_ changes only once open() has returned, and disconnecting closes the line
 * without clearing it.
 */
#include "services/serial_connect_service.h"

#include "services/errors.h"

#include <QSerialPortInfo>


QStringList SerialConnectService::list_serial_ports() const {
    QStringList names;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts())
        names << info.portName();
    return names;
}

// The match is exact and case-sensitive: "n" or an empty string throws.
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

// Comparing doubles with == works here because 1, 1.5 and 2 are exact in binary.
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
    // Braces evaluate left to right, so with several bad settings the byte size is reported first,
    // then parity, then stop bits.
    const LineFormat format{baudrate, data_bits_from_int(bytesize), parity_from_letter(parity),
                            stop_bits_from_value(stopbits)};
    LinePtr fresh = Line::create(port);
    // A throw here drops the new line and leaves ser_ alone.
    fresh->open(format);
    ser_ = std::move(fresh);
}

void SerialConnectService::disconnect_serial() {
    if (!ser_)
        throw UsageError(QStringLiteral("No serial port has been opened"));
    // A second disconnect does nothing rather than throw, since ser_ still holds the closed line.
    if (ser_->is_open())
        ser_->close();
}
