#pragma once

#include "services/line.h"

#include <QDeadlineTimer>
#include <QTcpSocket>

// A line behind a serial device server in raw mode ("tcp://HOST:PORT"): the
// bytes of the TCP stream are the bytes of the serial line, and the server
// keeps the serial settings it was given at its end. Also the base of the
// RFC 2217 line, which puts Telnet between the stream and the line.
class TcpLine : public Line {
    Q_OBJECT

public:
    // Longest wait for the server to take the connection.
    static constexpr int connect_timeout_ms = 3000;

    TcpLine(const QString& name, const NetworkAddress& address);
    ~TcpLine() override;

    QString name() const override { return name_; }
    void open(const LineFormat& format) override;
    bool is_open() const override;
    void close() override;

    qint64 bytes_available() override;
    QByteArray read(qint64 max) override;
    QByteArray read_line(qint64 max) override;
    qint64 write(const QByteArray& data) override;
    qint64 bytes_to_write() const override { return socket_.bytesToWrite(); }
    bool wait_for_ready_read(int ms) override;
    bool wait_for_bytes_written(int ms) override;
    void clear_input() override;
    void clear_output() override {}

    Failure failure() const override { return failure_; }
    QString error_string() const override { return error_; }
    void clear_error() override;
    bool is_lost() const override;
    QString loss_reason() const override;

    bool rate_settable() const override { return false; }
    QString why_rate_fixed() const override;
    qint64 round_trip_us() const override { return round_trip_us_; }

    const NetworkAddress& address() const { return address_; }

protected:
    // After the connection is made and the server has not refused it: what
    // the protocol needs before data flows. Throws SerialError when the
    // server cannot serve the line.
    virtual void start_session(const QDeadlineTimer& deadline);
    // Bytes from the socket, turned into line data appended to input_.
    virtual void take_bytes(const QByteArray& bytes);
    // Line data onto the socket, in the form the protocol carries it.
    virtual void send_data(const QByteArray& data) { send_raw(data); }
    // Protocol bytes to the server.
    void send_raw(const QByteArray& bytes);
    // Waits up to `ms` for socket bytes and takes them; false once the
    // connection is gone (failure() lost) or on a time-out.
    bool pump(int ms);
    // Takes what the socket holds.
    void take_pending();
    void acknowledge_at_once();
    // Marks the connection lost, with the reason the report gives.
    void mark_lost();
    // "the server at HOST:PORT ..." sentences.
    QString server_text() const;
    // The text a server sent before closing (ser2net: "Port already in
    // use"), as a quoted clause; empty when there was none.
    QString parting_words() const;

    QByteArray input_;
    QTcpSocket socket_;

private:
    QString name_;
    NetworkAddress address_;
    Failure failure_ = Failure::none;
    QString error_;
    bool lost_ = false;
    qint64 round_trip_us_ = 0;
    // The last line data that came before the connection closed.
    QByteArray tail_;
    // While the server may still refuse us, protocol bytes wait here.
    bool holding_ = false;
    QByteArray held_;
};
