#pragma once

#include <QByteArray>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The character format of a line: what a frame's line time is computed from,
// and what an opening asks the port (or the network server) to use.
struct LineFormat {
    int baud = 9600;
    QSerialPort::DataBits data_bits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stop_bits = QSerialPort::OneStop;

    // Start bit, data bits, parity bit and stop bits.
    double bits_per_char() const;
    static LineFormat of(const QSerialPort& port);
};

// A host and TCP port named as "tcp://HOST:PORT" or "rfc2217://HOST:PORT".
struct NetworkAddress {
    enum class Kind { raw_tcp, rfc2217 };
    Kind kind = Kind::raw_tcp;
    QString host;
    quint16 port = 0;

    // Nothing for a name that is not of that shape (a local device).
    static std::optional<NetworkAddress> parse(const QString& name);
    // "HOST:PORT", as messages name the server.
    QString endpoint() const;
};

class Line;
// Shared so a device service keeps its line alive; deleted on the line's thread.
using LinePtr = std::shared_ptr<Line>;

// One way to the bus: a local serial port, or a serial device server reached
// over TCP. The device layer reads and writes through this and nothing else.
// A line lives on the thread that opened it and is only used there; its
// waits block that thread, as QSerialPort's do.
class Line : public QObject {
    Q_OBJECT

public:
    // What the last failed call ran into.
    enum class Failure { none, timeout, lost, other };

    // A closed line of the kind the name asks for: "tcp://HOST:PORT",
    // "rfc2217://HOST:PORT", else a serial device.
    static LinePtr create(const QString& name);
    // True for the names of lines behind a network server.
    static bool is_network_name(const QString& name);
    // Why a line of this name cannot change the serial rate (a raw TCP
    // server keeps the rate set at its end); empty when it can.
    static QString why_rate_fixed_for(const QString& name);

    ~Line() override;

    // The name the line was created from, as the user wrote it.
    virtual QString name() const = 0;
    // Opens with `format`; throws SerialError (PortOpenError where the cause
    // is known) with a sentence saying why not.
    virtual void open(const LineFormat& format) = 0;
    virtual bool is_open() const = 0;
    virtual void close() = 0;
    // The format in force (for raw TCP: the one the user said the server uses).
    const LineFormat& format() const { return format_; }

    virtual qint64 bytes_available() = 0;
    virtual QByteArray read(qint64 max) = 0;
    // Up to and including the first line feed, at most `max` - 1 bytes.
    virtual QByteArray read_line(qint64 max) = 0;
    QByteArray read_all() { return read(bytes_available()); }
    // Drops the oldest `count` bytes of input.
    void skip(qint64 count) { read(count); }
    virtual qint64 write(const QByteArray& data) = 0;
    virtual qint64 bytes_to_write() const = 0;
    // True when input has come (or was there) within `ms`; false on a
    // time-out (failure() timeout) or a failure.
    virtual bool wait_for_ready_read(int ms) = 0;
    virtual bool wait_for_bytes_written(int ms) = 0;
    virtual void clear_input() = 0;
    virtual void clear_output() = 0;

    virtual Failure failure() const = 0;
    virtual QString error_string() const = 0;
    virtual void clear_error() = 0;
    // True when the line is gone for good (an adapter pulled, a server that
    // closed the connection); what the lost-line report then says.
    virtual bool is_lost() const = 0;
    virtual QString loss_reason() const = 0;

    // Whether this line can change the serial rate (a network server in raw
    // mode has its rate fixed at its end); why not, as a sentence, otherwise.
    virtual bool rate_settable() const { return true; }
    virtual QString why_rate_fixed() const { return QString(); }
    // Time a byte needs to the serial side and back, beyond the serial line
    // itself: 0 for a local port, the connection's measured round trip for
    // a network server. Added to every reply wait.
    virtual qint64 round_trip_us() const { return 0; }
    // Protocol options the far end refused (Telnet's, for RFC 2217).
    virtual QStringList refused_options() const { return {}; }
    // The serial port object of a local line; nullptr for the others.
    virtual QSerialPort* serial_port() { return nullptr; }

signals:
    // Input came while nobody waited for it.
    void ready_read();
    // Something failed between exchanges; is_lost() says whether for good.
    void failed();

protected:
    Line() = default;
    LineFormat format_;
};
