#include "services/rfc2217_line.h"

#include "services/errors.h"

#include <libtelnet.h>

#include <QtEndian>

namespace {

// The options this client takes part in; libtelnet answers the rest with a
// refusal. Binary both ways, so that no byte of a frame is taken as a line
// ending to translate; the COM port option from our side only.
const telnet_telopt_t telnet_options[] = {
    {TELNET_TELOPT_BINARY, TELNET_WILL, TELNET_DO},
    {TELNET_TELOPT_SGA, TELNET_WILL, TELNET_DO},
    {Rfc2217Line::com_port_option, TELNET_WILL, TELNET_DONT},
    {-1, 0, 0},
};

QString option_name(unsigned char option) {
    switch (option) {
    case TELNET_TELOPT_BINARY:
        return QStringLiteral("BINARY");
    case TELNET_TELOPT_SGA:
        return QStringLiteral("SUPPRESS-GO-AHEAD");
    case Rfc2217Line::com_port_option:
        return QStringLiteral("COM-PORT-OPTION");
    default:
        return QStringLiteral("option %1").arg(option);
    }
}

QByteArray one_byte(int value) {
    return QByteArray(1, char(value));
}

// RFC 2217's codes for parity and stop bits.
int parity_code(QSerialPort::Parity parity) {
    switch (parity) {
    case QSerialPort::OddParity:
        return 2;
    case QSerialPort::EvenParity:
        return 3;
    case QSerialPort::MarkParity:
        return 4;
    case QSerialPort::SpaceParity:
        return 5;
    default:
        return 1;
    }
}

int stop_code(QSerialPort::StopBits stop) {
    switch (stop) {
    case QSerialPort::TwoStop:
        return 2;
    case QSerialPort::OneAndHalfStop:
        return 3;
    default:
        return 1;
    }
}

} // namespace

Rfc2217Line::Rfc2217Line(const QString& name, const NetworkAddress& address)
    : TcpLine(name, address),
      // From the start: the server's first options come before we speak.
      telnet_(telnet_init(telnet_options, &Rfc2217Line::on_event, 0, this)) {}

Rfc2217Line::~Rfc2217Line() {
    if (telnet_)
        telnet_free(telnet_);
    telnet_ = nullptr;
}

void Rfc2217Line::close() {
    TcpLine::close();
    if (telnet_) {
        telnet_free(telnet_);
        telnet_ = nullptr;
    }
}

void Rfc2217Line::on_event(telnet_t*, telnet_event_t* event, void* self) {
    static_cast<Rfc2217Line*>(self)->handle(*event);
}

void Rfc2217Line::handle(const telnet_event_t& event) {
    switch (event.type) {
    case TELNET_EV_DATA:
        input_.append(event.data.buffer, qsizetype(event.data.size));
        break;
    case TELNET_EV_SEND:
        send_raw(QByteArray(event.data.buffer, qsizetype(event.data.size)));
        break;
    case TELNET_EV_DO:
        if (event.neg.telopt == com_port_option)
            com_port_ = ComPort::accepted;
        break;
    case TELNET_EV_DONT:
    case TELNET_EV_WONT:
        if (event.neg.telopt == com_port_option && event.type == TELNET_EV_DONT)
            com_port_ = ComPort::refused;
        if (!refused_.contains(option_name(event.neg.telopt)))
            refused_ << option_name(event.neg.telopt);
        break;
    case TELNET_EV_SUBNEGOTIATION:
        // Answers to our settings; notifications (line and modem state) are
        // of no use to the tool.
        if (event.sub.telopt == com_port_option && event.sub.size >= 1) {
            const int code = quint8(event.sub.buffer[0]) - server_offset;
            if (code >= set_baudrate && code <= set_stopsize)
                answers_[code] = QByteArray(event.sub.buffer + 1, qsizetype(event.sub.size - 1));
        }
        break;
    case TELNET_EV_ERROR:
        protocol_error_ = QString::fromUtf8(event.error.msg);
        break;
    default:
        break;
    }
}

void Rfc2217Line::take_bytes(const QByteArray& bytes) {
    if (telnet_)
        telnet_recv(telnet_, bytes.constData(), size_t(bytes.size()));
}

void Rfc2217Line::send_data(const QByteArray& data) {
    // Doubles every 0xFF on its way out.
    if (telnet_)
        telnet_send(telnet_, data.constData(), size_t(data.size()));
}

void Rfc2217Line::ask_setting(SubOption option, const QByteArray& value) {
    answers_[option].reset();
    telnet_subnegotiation(telnet_, com_port_option, (one_byte(option) + value).constData(),
                          size_t(value.size() + 1));
}

void Rfc2217Line::require_answer(SubOption option, const QByteArray& value,
                                 const QString& what) const {
    const std::optional<QByteArray>& answer = answers_[option];
    if (!answer)
        throw SerialError(QStringLiteral("%1 did not confirm %2").arg(server_text(), what));
    if (*answer == value)
        return;
    QString kept;
    if (option == set_baudrate && answer->size() == 4)
        kept = QStringLiteral(" (it answered %1 baud)")
                   .arg(qFromBigEndian<quint32>(answer->constData()));
    throw SerialError(QStringLiteral("%1 refused %2%3").arg(server_text(), what, kept));
}

void Rfc2217Line::start_session(const QDeadlineTimer& deadline) {
    if (!telnet_)
        throw SerialError(QStringLiteral("could not start a Telnet session"));
    telnet_negotiate(telnet_, TELNET_WILL, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_DO, TELNET_TELOPT_BINARY);
    telnet_negotiate(telnet_, TELNET_WILL, com_port_option);
    // Closed before the line was set up: the server would not serve us
    // (ser2net: "Port already in use" to a second client).
    const auto fail_lost = [this] {
        throw SerialError(QStringLiteral("%1 refused the connection%2")
                              .arg(server_text(), parting_words()));
    };
    // Only the COM port option is waited for: the others change nothing the
    // tool needs, and a server may leave them unanswered.
    while (com_port_ == ComPort::asked) {
        if (!protocol_error_.isEmpty())
            throw SerialError(QStringLiteral("%1 broke the Telnet protocol: %2")
                                  .arg(server_text(), protocol_error_));
        if (deadline.hasExpired())
            throw SerialError(QStringLiteral("%1 did not take up the COM port option (RFC 2217) "
                                             "within %2 s")
                                  .arg(server_text())
                                  .arg(connect_timeout_ms / 1000));
        if (!pump(int(deadline.remainingTime())) && is_lost())
            fail_lost();
    }
    if (com_port_ == ComPort::refused)
        throw SerialError(QStringLiteral("%1 refused the COM port option: it does not let a "
                                         "client set the serial line (RFC 2217)")
                              .arg(server_text()));

    const LineFormat& f = format();
    QByteArray baud(4, '\0');
    qToBigEndian<quint32>(quint32(f.baud), baud.data());
    const QByteArray bits = one_byte(int(f.data_bits));
    const QByteArray parity = one_byte(parity_code(f.parity));
    const QByteArray stop = one_byte(stop_code(f.stop_bits));
    ask_setting(set_baudrate, baud);
    ask_setting(set_datasize, bits);
    ask_setting(set_parity, parity);
    ask_setting(set_stopsize, stop);
    // Every setting is answered with the value in force; only the modem
    // lines (which the tool never asks about) may stay unanswered.
    const auto all_answered = [this] {
        for (int option = set_baudrate; option <= set_stopsize; ++option)
            if (!answers_[option])
                return false;
        return true;
    };
    while (!all_answered() && !deadline.hasExpired()) {
        if (!pump(int(deadline.remainingTime())) && is_lost())
            fail_lost();
    }
    require_answer(set_baudrate, baud, QStringLiteral("%1 baud").arg(f.baud));
    require_answer(set_datasize, bits, QStringLiteral("%1 data bits").arg(int(f.data_bits)));
    require_answer(set_parity, parity, QStringLiteral("parity code %1").arg(parity_code(f.parity)));
    require_answer(set_stopsize, stop, QStringLiteral("stop bit code %1").arg(stop_code(f.stop_bits)));
}
