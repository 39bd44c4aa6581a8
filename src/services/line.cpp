/*
 * Turns a line's name into the object that reaches the bus, with the scheme in front choosing
 * between a local port, raw TCP and RFC 2217. Line::create() sorts out local names first, then has
 * NetworkAddress::parse() split the rest into host and port. Every line it returns carries its own
 * deleter, so the last owner may let go of it on another thread.
 */
#include "services/line.h"

#include "services/rfc2217_line.h"
#include "services/serial_line.h"
#include "services/tcp_line.h"

#include <QThread>
#include <QUrl>

// 8 data bits without parity and with one stop bit make 10 bits; with parity and two stop bits
// they make 12.
double LineFormat::bits_per_char() const {
    const double stop = stop_bits == QSerialPort::TwoStop          ? 2.0
                        : stop_bits == QSerialPort::OneAndHalfStop ? 1.5
                                                                   : 1.0;
    const double parity_bit = parity == QSerialPort::NoParity ? 0.0 : 1.0;
    return 1.0 + double(data_bits) + parity_bit + stop;
}

LineFormat LineFormat::of(const QSerialPort& port) {
    return LineFormat{port.baudRate(), port.dataBits(), port.parity(), port.stopBits()};
}

std::optional<NetworkAddress> NetworkAddress::parse(const QString& name) {
    NetworkAddress address;
    QString rest;
    if (name.startsWith(QStringLiteral("tcp://"), Qt::CaseInsensitive)) {
        address.kind = Kind::raw_tcp;
        rest = name.mid(6);
    } else if (name.startsWith(QStringLiteral("rfc2217://"), Qt::CaseInsensitive)) {
        address.kind = Kind::rfc2217;
        rest = name.mid(10);
    } else {
        return std::nullopt;
    }
    // QUrl knows bracketed IPv6 hosts and checks the port's range.
    const QUrl url(QStringLiteral("tcp://") + rest, QUrl::StrictMode);
    // QUrl gives port -1 when none is named, so a missing port is refused along with 0. Even a
    // bare trailing slash counts as a path and is refused.
    if (!url.isValid() || url.host().isEmpty() || url.port() <= 0 || !url.path().isEmpty() ||
        url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty())
        return std::nullopt;
    address.host = url.host();
    address.port = quint16(url.port());
    return address;
}

QString NetworkAddress::endpoint() const {
    // An IPv6 host holds colons itself, so brackets keep it apart from the port: "::1" with port
    // 4001 becomes "[::1]:4001".
    return (host.contains(u':') ? u'[' + host + u']' : host) + u':' + QString::number(port);
}

bool Line::is_network_name(const QString& name) {
    return name.startsWith(QStringLiteral("tcp://"), Qt::CaseInsensitive) ||
           name.startsWith(QStringLiteral("rfc2217://"), Qt::CaseInsensitive);
}

QString Line::why_rate_fixed_for(const QString& name) {
    if (!name.startsWith(QStringLiteral("tcp://"), Qt::CaseInsensitive))
        return QString();
    return QStringLiteral("%1 is a raw TCP line: its server fixes the serial rate at its end, so "
                          "the tool cannot change it (an rfc2217:// line can)")
        .arg(name);
}

namespace {

// A line must be deleted on its own thread; releasing it elsewhere defers.
void release_line(Line* line) {
    // Off the line's thread, the object lives on until that thread handles the deferred delete.
    if (line->thread() == QThread::currentThread())
        delete line;
    else
        line->deleteLater();
}

} // namespace

LinePtr Line::create(const QString& name) {
    if (!is_network_name(name))
        return LinePtr(new SerialLine(name), release_line);
    // A malformed address is refused by open(), with the name in its message.
    const std::optional<NetworkAddress> address = NetworkAddress::parse(name);
    if (address && address->kind == NetworkAddress::Kind::rfc2217)
        return LinePtr(new Rfc2217Line(name, *address), release_line);
    return LinePtr(new TcpLine(name, address.value_or(NetworkAddress{})), release_line);
}

Line::~Line() = default;
