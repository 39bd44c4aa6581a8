#include "services/tcp_line.h"

#include "services/errors.h"

#include <QElapsedTimer>

#include <algorithm>
#include <utility>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace {

// How much of the last input is kept to quote a server's parting words.
constexpr qsizetype tail_bytes = 120;

} // namespace

TcpLine::TcpLine(const QString& name, const NetworkAddress& address)
    : name_(name), address_(address) {
    connect(&socket_, &QTcpSocket::readyRead, this, [this] {
        const qsizetype before = input_.size();
        take_pending();
        if (input_.size() > before)
            emit ready_read();
    });
    connect(&socket_, &QTcpSocket::disconnected, this, [this] {
        if (!lost_) {
            take_pending();
            mark_lost();
            emit failed();
        }
    });
}

TcpLine::~TcpLine() {
    // The socket outlives the members its handlers use: cut it off first.
    socket_.disconnect(this);
    socket_.abort();
}

QString TcpLine::server_text() const {
    return QStringLiteral("the server at %1").arg(address_.endpoint());
}

void TcpLine::open(const LineFormat& format) {
    format_ = format;
    if (address_.host.isEmpty() || address_.port == 0)
        throw SerialError(QStringLiteral("%1 is not a network line: write tcp://HOST:PORT or "
                                         "rfc2217://HOST:PORT")
                              .arg(name_));
    lost_ = false;
    tail_.clear();
    input_.clear();
    clear_error();
    const QDeadlineTimer deadline(connect_timeout_ms);
    QElapsedTimer took;
    took.start();
    socket_.connectToHost(address_.host, address_.port);
    if (!socket_.waitForConnected(connect_timeout_ms)) {
        const QAbstractSocket::SocketError error = socket_.error();
        const QString why = socket_.errorString();
        socket_.abort();
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            throw SerialError(QStringLiteral("%1 refused the connection: nothing listens there")
                                  .arg(server_text()));
        case QAbstractSocket::HostNotFoundError:
            throw SerialError(QStringLiteral("the host %1 was not found").arg(address_.host));
        case QAbstractSocket::SocketTimeoutError:
            throw SerialError(QStringLiteral("%1 did not answer within %2 s")
                                  .arg(server_text())
                                  .arg(connect_timeout_ms / 1000));
        default:
            throw SerialError(
                QStringLiteral("could not connect to %1: %2").arg(address_.endpoint(), why));
        }
    }
    // The handshake is one round trip of the network between us and the
    // server; what a reply needs on top of its time on the serial line.
    round_trip_us_ = std::max<qint64>(took.nsecsElapsed() / 1000, 1);
    socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    try {
        // A server that serves one client at a time takes the connection and
        // closes it again with a sentence (ser2net: "Port already in use").
        // Nothing is sent meanwhile: bytes sent to a closing connection make
        // it reset, and the sentence would be lost with it.
        holding_ = true;
        const QDeadlineTimer refusal(50 + 4 * round_trip_us_ / 1000);
        while (!refusal.hasExpired() && pump(int(refusal.remainingTime()))) {
        }
        holding_ = false;
        if (lost_)
            throw SerialError(QStringLiteral("%1 refused the connection%2")
                                  .arg(server_text(), parting_words()));
        send_raw(std::exchange(held_, QByteArray()));
        start_session(deadline);
    } catch (...) {
        socket_.abort();
        throw;
    }
    // What came with a refusal is no line data; anything else that came is.
    clear_error();
}

bool TcpLine::is_open() const {
    return !lost_ && socket_.state() == QAbstractSocket::ConnectedState;
}

void TcpLine::close() {
    if (socket_.state() != QAbstractSocket::UnconnectedState) {
        // Our own closing is no loss.
        lost_ = true;
        socket_.disconnectFromHost();
        if (socket_.state() != QAbstractSocket::UnconnectedState)
            socket_.abort();
    }
    input_.clear();
}

void TcpLine::start_session(const QDeadlineTimer&) {
    // Raw: the stream is the line from the first byte.
}

void TcpLine::take_pending() {
    if (socket_.bytesAvailable() <= 0)
        return;
    const qsizetype before = input_.size();
    take_bytes(socket_.readAll());
    // The line data, not the protocol around it, holds a parting sentence.
    tail_ += input_.mid(before);
    if (tail_.size() > tail_bytes)
        tail_ = tail_.right(tail_bytes);
}

void TcpLine::take_bytes(const QByteArray& bytes) {
    input_ += bytes;
}

void TcpLine::mark_lost() {
    lost_ = true;
    failure_ = Failure::lost;
    error_ = loss_reason();
}

void TcpLine::acknowledge_at_once() {
#ifdef Q_OS_LINUX
    // A server that sends a reply byte by byte as the line delivers it, with
    // Nagle's algorithm on (ser2net's default), sends each next byte only
    // once the last is acknowledged; a delayed acknowledgement (40 ms) would
    // then hold up every reply. The kernel falls back to delaying, so this
    // is asked again before every wait.
    const int fd = int(socket_.socketDescriptor());
    const int on = 1;
    if (fd >= 0)
        (void)::setsockopt(fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
}

bool TcpLine::pump(int ms) {
    take_pending();
    acknowledge_at_once();
    if (lost_ || socket_.state() != QAbstractSocket::ConnectedState) {
        if (!lost_)
            mark_lost();
        return false;
    }
    if (socket_.waitForReadyRead(std::max(ms, 0))) {
        take_pending();
        return true;
    }
    if (socket_.error() == QAbstractSocket::SocketTimeoutError &&
        socket_.state() == QAbstractSocket::ConnectedState) {
        failure_ = Failure::timeout;
        error_ = QStringLiteral("timed out");
        return false;
    }
    take_pending();
    mark_lost();
    return false;
}

qint64 TcpLine::bytes_available() {
    take_pending();
    return input_.size();
}

QByteArray TcpLine::read(qint64 max) {
    take_pending();
    const QByteArray out = input_.left(max);
    input_.remove(0, out.size());
    return out;
}

QByteArray TcpLine::read_line(qint64 max) {
    take_pending();
    qsizetype end = input_.indexOf('\n');
    end = end < 0 ? input_.size() : end + 1;
    return read(std::min<qint64>(end, max - 1));
}

qint64 TcpLine::write(const QByteArray& data) {
    if (!is_open()) {
        failure_ = lost_ ? Failure::lost : Failure::other;
        error_ = lost_ ? loss_reason() : QStringLiteral("not connected");
        return -1;
    }
    send_data(data);
    return data.size();
}

void TcpLine::send_raw(const QByteArray& bytes) {
    if (holding_) {
        held_ += bytes;
        return;
    }
    if (bytes.isEmpty())
        return;
    if (socket_.write(bytes) != bytes.size()) {
        failure_ = Failure::other;
        error_ = socket_.errorString();
    }
}

bool TcpLine::wait_for_ready_read(int ms) {
    const QDeadlineTimer end(ms);
    const qsizetype before = input_.size();
    take_pending();
    while (input_.size() == before) {
        // Telnet commands alone are no input: wait on.
        if (!pump(int(std::max<qint64>(end.remainingTime(), 0))))
            return input_.size() > before;
        if (input_.size() == before && end.hasExpired()) {
            failure_ = Failure::timeout;
            error_ = QStringLiteral("timed out");
            return false;
        }
    }
    return true;
}

bool TcpLine::wait_for_bytes_written(int ms) {
    if (socket_.waitForBytesWritten(ms))
        return true;
    if (socket_.state() != QAbstractSocket::ConnectedState) {
        mark_lost();
    } else if (socket_.error() == QAbstractSocket::SocketTimeoutError) {
        failure_ = Failure::timeout;
        error_ = QStringLiteral("timed out");
    } else if (socket_.bytesToWrite() > 0) {
        failure_ = Failure::other;
        error_ = socket_.errorString();
    }
    return false;
}

void TcpLine::clear_input() {
    take_pending();
    input_.clear();
}

void TcpLine::clear_error() {
    failure_ = Failure::none;
    error_.clear();
}

bool TcpLine::is_lost() const {
    return lost_ || socket_.state() != QAbstractSocket::ConnectedState;
}

QString TcpLine::parting_words() const {
    // A sentence of printable text at the very end, ending in a line break.
    QByteArray text = tail_;
    while (text.endsWith('\n') || text.endsWith('\r'))
        text.chop(1);
    const qsizetype start = text.lastIndexOf('\n') + 1;
    text = text.mid(start).trimmed();
    if (text.isEmpty() || !tail_.endsWith('\n'))
        return QString();
    for (const char c : std::as_const(text))
        if (quint8(c) < 0x20 || quint8(c) > 0x7E)
            return QString();
    return QStringLiteral(": \u201C%1\u201D").arg(QString::fromLatin1(text));
}

QString TcpLine::loss_reason() const {
    return QStringLiteral("%1 closed the connection%2").arg(server_text(), parting_words());
}

QString TcpLine::why_rate_fixed() const {
    return why_rate_fixed_for(name_);
}
