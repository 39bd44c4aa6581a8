#pragma once

#include "services/tcp_line.h"

#include <QList>
#include <QStringList>

#include <optional>

struct telnet_t;
union telnet_event_t;

// A line behind a serial device server that speaks Telnet with the COM port
// option of RFC 2217 ("rfc2217://HOST:PORT"): the tool sets the rate, data
// bits, parity and stop bits, and takes them as set only when the server
// answers with the same values. libtelnet does the Telnet part: option
// negotiation, sub-negotiation and the doubling of 0xFF data bytes.
class Rfc2217Line : public TcpLine {
    Q_OBJECT

public:
    Rfc2217Line(const QString& name, const NetworkAddress& address);
    ~Rfc2217Line() override;

    bool rate_settable() const override { return true; }
    QString why_rate_fixed() const override { return QString(); }
    void close() override;

    // Telnet options the server refused ("BINARY", ...), in the order it did.
    QStringList refused_options() const override { return refused_; }

    // The COM port option's number, its client sub-options and the offset of
    // the server's answers (RFC 2217).
    static constexpr unsigned char com_port_option = 44;
    enum SubOption : unsigned char {
        set_baudrate = 1,
        set_datasize = 2,
        set_parity = 3,
        set_stopsize = 4,
    };
    static constexpr unsigned char server_offset = 100;

protected:
    void start_session(const QDeadlineTimer& deadline) override;
    void take_bytes(const QByteArray& bytes) override;
    void send_data(const QByteArray& data) override;

private:
    static void on_event(telnet_t* telnet, telnet_event_t* event, void* self);
    void handle(const telnet_event_t& event);
    void ask_setting(SubOption option, const QByteArray& value);
    // Throws unless the server answered `option` with `value`.
    void require_answer(SubOption option, const QByteArray& value, const QString& what) const;

    telnet_t* telnet_ = nullptr;
    enum class ComPort { asked, accepted, refused };
    ComPort com_port_ = ComPort::asked;
    // The server's last answer to each setting sub-option (index = option).
    std::optional<QByteArray> answers_[5];
    QStringList refused_;
    QString protocol_error_;
};
