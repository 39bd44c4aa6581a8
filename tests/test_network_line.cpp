// Lines behind a network serial server, at the device layer: the names, the
// Telnet bytes on the wire (a scripted RFC 2217 server on loopback checks
// them and answers), the settings the server must confirm, and the sentences
// for a server that refuses, does not answer or closes the connection.
#include "services/errors.h"
#include "services/kvx208.h"
#include "services/line.h"
#include "services/port_open_error.h"
#include "services/request_service.h"
#include "services/tcp_line.h"
#include "support/log_collector.h"
#include "support/pty_peer.h"
#include "support/test_timing.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QScopeGuard>
#include <QTest>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char iac = char(0xFF);
constexpr char will = char(251);
constexpr char wont = char(252);
constexpr char do_ = char(253);
constexpr char dont = char(254);
constexpr char sb = char(250);
constexpr char se = char(240);
constexpr char com_port = char(44);

QByteArray bytes(std::initializer_list<char> list) {
    return QByteArray(list.begin(), qsizetype(list.size()));
}

QByteArray escaped(const QByteArray& data) {
    QByteArray out;
    for (const char c : data) {
        out += c;
        if (c == iac)
            out += iac;
    }
    return out;
}

// A listening socket on 127.0.0.1 and a free port; -1 when none could be made.
int loopback_listener(quint16& port, int backlog = 4) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A server for one connection on a thread of its own. In Telnet mode it
// takes the COM port option, answers the settings (with `answer_baud` in
// place of the rate asked, when set), and answers each frame (its data up to
// the carriage return, Telnet undone) with what `reply` makes of it, escaped.
// In raw mode it answers frames as they are, and may close after a number.
class ScriptedServer {
public:
    struct Setup {
        bool telnet = true;
        bool refuse_com_port = false;
        std::optional<quint32> answer_baud;
        QByteArray greeting_then_close; // raw: sent on accepting, then closed
        std::function<QByteArray(const QByteArray&)> reply;
    };

    explicit ScriptedServer(Setup setup) : setup_(std::move(setup)) {
        listen_fd_ = loopback_listener(port_);
        if (listen_fd_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~ScriptedServer() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listen_fd_ >= 0)
            ::close(listen_fd_);
    }

    quint16 port() const { return port_; }
    QByteArray wire() const {
        QMutexLocker lock(&mutex_);
        return wire_;
    }
    // Closes the connection at the next look, as a server going away does.
    void hang_up() { hang_up_ = true; }
    QList<QByteArray> frames() const {
        QMutexLocker lock(&mutex_);
        return frames_;
    }

private:
    void send(int fd, const QByteArray& bytes) { (void)::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL); }

    void serve() {
        int fd = -1;
        // Bounded: the test ends within its own limits.
        const QDeadlineTimer end(60000);
        while (!stop_ && !end.hasExpired() && fd < 0) {
            pollfd p{listen_fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0)
                fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (fd < 0)
            return;
        if (!setup_.greeting_then_close.isEmpty()) {
            send(fd, setup_.greeting_then_close);
            ::close(fd);
            return;
        }
        QByteArray pending;
        QByteArray frame;
        while (!stop_ && !end.hasExpired() && !hang_up_) {
            pollfd p{fd, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0)
                continue;
            char buffer[512];
            const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
            if (got <= 0)
                break;
            {
                QMutexLocker lock(&mutex_);
                wire_.append(buffer, got);
            }
            pending.append(buffer, got);
            qsizetype i = 0;
            while (i < pending.size()) {
                const char c = pending[i];
                if (setup_.telnet && c == iac) {
                    if (i + 1 >= pending.size())
                        break;
                    const char command = pending[i + 1];
                    if (command == iac) {
                        frame += iac;
                        i += 2;
                        continue;
                    }
                    if (command == will || command == wont || command == do_ ||
                        command == dont) {
                        if (i + 2 >= pending.size())
                            break;
                        if (command == will && pending[i + 2] == com_port)
                            send(fd, bytes({iac, setup_.refuse_com_port ? dont : do_,
                                                com_port}));
                        i += 3;
                        continue;
                    }
                    if (command == sb) {
                        const qsizetype end_at = pending.indexOf(bytes({iac, se}), i + 2);
                        if (end_at < 0)
                            break;
                        QByteArray body = pending.mid(i + 2, end_at - i - 2);
                        body.replace(bytes({iac, iac}), bytes({iac}));
                        if (body.size() >= 2 && body[0] == com_port) {
                            QByteArray value = body.mid(2);
                            if (body[1] == 1 && setup_.answer_baud) {
                                value = QByteArray(4, '\0');
                                qToBigEndian<quint32>(*setup_.answer_baud, value.data());
                            }
                            send(fd, bytes({iac, sb, com_port, char(body[1] + 100)}) +
                                         escaped(value) + bytes({iac, se}));
                        }
                        i = end_at + 2;
                        continue;
                    }
                    i += 2;
                    continue;
                }
                frame += c;
                ++i;
                if (c == '\r') {
                    {
                        QMutexLocker lock(&mutex_);
                        frames_ << frame;
                    }
                    const QByteArray answer = setup_.reply ? setup_.reply(frame) : QByteArray();
                    send(fd, setup_.telnet ? escaped(answer) : answer);
                    frame.clear();
                }
            }
            pending.remove(0, i);
        }
        ::close(fd);
    }

    Setup setup_;
    int listen_fd_ = -1;
    quint16 port_ = 0;
    std::atomic_bool stop_{false};
    std::atomic_bool hang_up_{false};
    std::thread thread_;
    mutable QMutex mutex_;
    QByteArray wire_;
    QList<QByteArray> frames_;
};

const QByteArray identity = "& KVX208-B4 HW1 FW2.0.4 r7 2024-05-01 13:45:10 build 42";

// Identification of node `node` in either mode, any other frame "ok".
std::function<QByteArray(const QByteArray&)> node(int number) {
    return [number](const QByteArray& frame) {
        // A frame in check mode carries its two check bytes before the return.
        const QByteArray text = frame.left(frame.size() - 3);
        const bool checked =
            frame.size() > 3 && Kvx208::modbus_crc16(text) == frame.mid(frame.size() - 3, 2);
        const QByteArray payload = frame.contains('&') ? identity : QByteArray("ok");
        return checked ? PtyPeer::check_reply(number, payload) : PtyPeer::plain_reply(payload);
    };
}

// A query to node 1 whose frame in check mode has a 0xFF check byte (and no
// carriage return among them, which would end it early here).
std::optional<QByteArray> query_with_ff_check_byte() {
    for (char letter = 'A'; letter <= 'z'; ++letter) {
        const QByteArray text = QByteArray("/1?") + letter + '0';
        const QByteArray crc = Kvx208::modbus_crc16(text);
        if (crc.contains(iac) && !crc.contains('\r'))
            return text;
    }
    return std::nullopt;
}

ScriptedServer::Setup setup(const std::function<void(ScriptedServer::Setup&)>& fill) {
    ScriptedServer::Setup s;
    fill(s);
    return s;
}

// Collects the lost-line reports too.
class LossLog : public LogCollector {
public:
    void connection_lost(const QString& reason) override {
        QMutexLocker lock(&mutex);
        reasons << reason;
    }
    QStringList lost() {
        QMutexLocker lock(&mutex);
        return reasons;
    }

private:
    QMutex mutex;
    QStringList reasons;
};

QString open_failure(const QString& name, int baud = 9600) {
    RequestService service(nullptr);
    try {
        service.connect_serial(name, baud, QStringLiteral("N"), 8, 1);
    } catch (const PortOpenError& e) {
        return QString::fromUtf8(e.what());
    }
    return QString();
}

} // namespace

class TestNetworkLine : public QObject {
    Q_OBJECT

private slots:
    void names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("network");
        QTest::addColumn<QString>("endpoint"); // empty: not a usable address
        QTest::addColumn<bool>("rate_settable");
        QTest::newRow("raw") << "tcp://127.0.0.1:4001" << true << "127.0.0.1:4001" << false;
        QTest::newRow("rfc2217") << "rfc2217://127.0.0.1:4002" << true << "127.0.0.1:4002"
                                 << true;
        QTest::newRow("host name, capitals") << "RFC2217://gateway.local:23" << true
                                             << "gateway.local:23" << true;
        QTest::newRow("IPv6") << "tcp://[::1]:4001" << true << "[::1]:4001" << false;
        QTest::newRow("no port") << "tcp://127.0.0.1" << true << "" << false;
        QTest::newRow("port 0") << "tcp://127.0.0.1:0" << true << "" << false;
        QTest::newRow("port too large") << "tcp://127.0.0.1:70000" << true << "" << false;
        QTest::newRow("a path after it") << "tcp://127.0.0.1:4001/x" << true << "" << false;
        QTest::newRow("device") << "/dev/ttyUSB0" << false << "" << true;
        QTest::newRow("bare name") << "ttyUSB0" << false << "" << true;
    }

    void names() {
        QFETCH(QString, name);
        QFETCH(bool, network);
        QFETCH(QString, endpoint);
        QFETCH(bool, rate_settable);
        QCOMPARE(Line::is_network_name(name), network);
        const std::optional<NetworkAddress> address = NetworkAddress::parse(name);
        QCOMPARE(address ? address->endpoint() : QString(), endpoint);
        QCOMPARE(Line::why_rate_fixed_for(name).isEmpty(), rate_settable);
        if (network && endpoint.isEmpty())
            QVERIFY2(open_failure(name).contains(QStringLiteral("is not a network line")),
                     qPrintable(open_failure(name)));
    }

    // The settings go out as RFC 2217 sub-negotiations; every 0xFF of a
    // frame is doubled on the wire and every doubled one from the server
    // comes back single: a plain reply (which starts with 0xFF) survives,
    // and so does a check-mode frame with a 0xFF check byte.
    void telnet_escapes_both_ways() {
        const std::optional<QByteArray> query = query_with_ff_check_byte();
        QVERIFY(query);
        ScriptedServer server(setup([](auto& s) { s.reply = node(1); }));
        QVERIFY(server.port() > 0);
        LogCollector log;
        RequestService service(&log);
        service.set_reply_timeout_ms(test_timing::reply_ms);
        service.connect_serial(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port()), 19200,
                               QStringLiteral("E"), 7, 2);
        // 19200 = 0x00004B00, 7 bits, even parity (3), two stop bits (2).
        const QByteArray wire = server.wire();
        QVERIFY(wire.contains(bytes({iac, will, com_port})));
        for (const QByteArray& setting :
             {QByteArray("\x01\x00\x00\x4B\x00", 5), QByteArray("\x02\x07", 2),
              QByteArray("\x03\x03", 2), QByteArray("\x04\x02", 2)})
            QVERIFY2(wire.contains(bytes({iac, sb, com_port}) + setting + bytes({iac, se})),
                     qPrintable(wire.toHex(' ')));

        // A plain reply starts with 0xFF: doubled by the server, single here.
        const Kvx208::Identification plain = service.identify(QStringLiteral("1"), false);
        QVERIFY(plain.version);
        QCOMPARE(plain.version->product_name, QStringLiteral("KVX208-B4"));
        const Kvx208::Identification checked = service.identify(QStringLiteral("1"), true);
        QVERIFY(checked.version);
        QVERIFY(checked.version->checked);
        // A frame with a 0xFF check byte leaves doubled and arrives whole.
        const Kvx208::Answer answer = service.send_code(QString::fromLatin1(*query));
        QVERIFY(answer.ok());
        QCOMPARE(answer.text, QStringLiteral("ok"));
        const QByteArray check_frame = *query + Kvx208::modbus_crc16(*query) + "\r";
        QCOMPARE(server.frames().value(2), check_frame);
        QVERIFY(escaped(check_frame) != check_frame);
        QVERIFY2(server.wire().endsWith(escaped(check_frame)), qPrintable(server.wire().toHex(' ')));
    }

    // The rate is taken as set only when the server answers it back.
    void settings_the_server_does_not_take_are_errors_data() {
        QTest::addColumn<bool>("refuse_com_port");
        QTest::addColumn<QString>("message");
        QTest::newRow("rate") << false << "refused 19200 baud (it answered 9600 baud)";
        // libtelnet reports no refusal of an option we asked for: the wait
        // for the option's acceptance runs out.
        QTest::newRow("COM port option")
            << true << "did not take up the COM port option (RFC 2217) within 3 s";
    }

    void settings_the_server_does_not_take_are_errors() {
        QFETCH(bool, refuse_com_port);
        QFETCH(QString, message);
        ScriptedServer server(setup([&](auto& s) {
            s.refuse_com_port = refuse_com_port;
            s.answer_baud = 9600u;
        }));
        const QString failure =
            open_failure(QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port()), 19200);
        QVERIFY2(failure.startsWith(QStringLiteral("the server at 127.0.0.1:%1 ").arg(server.port())) &&
                     failure.contains(message),
                 qPrintable(failure));
    }

    // A connection refused, a server taking it only to say it is busy, and a
    // host that does not answer (a listener whose backlog is full): each a
    // sentence, the last after the bounded connect time.
    void connect_faults_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("message");
        QTest::newRow("refused") << "refused" << "refused the connection: nothing listens there";
        QTest::newRow("busy") << "busy"
                              << "refused the connection: \u201CPort already in use\u201D";
        QTest::newRow("no answer") << "silent" << "did not answer within 3 s";
    }

    void connect_faults() {
        QFETCH(QString, fault);
        QFETCH(QString, message);
        quint16 port = 0;
        std::unique_ptr<ScriptedServer> busy;
        int listener = -1;
        QList<int> queued;
        const auto release = qScopeGuard([&] {
            for (const int fd : std::as_const(queued))
                ::close(fd);
            if (listener >= 0)
                ::close(listener);
        });
        if (fault == u"refused") {
            listener = loopback_listener(port);
            QVERIFY(listener >= 0);
            ::close(listener); // the port is free again: nobody listens
            listener = -1;
        } else if (fault == u"busy") {
            busy = std::make_unique<ScriptedServer>(setup([](auto& s) {
                s.telnet = false;
                s.greeting_then_close = "Port already in use\r\n";
            }));
            port = busy->port();
        } else {
            // Backlog 0 holds one connection the listener never accepts;
            // once it is full the kernel drops further attempts unanswered.
            listener = loopback_listener(port, 0);
            QVERIFY(listener >= 0);
            for (int i = 0; i < 4; ++i) {
                const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
                sockaddr_in to{};
                to.sin_family = AF_INET;
                to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                to.sin_port = htons(port);
                (void)::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
                queued << fd;
            }
        }
        QElapsedTimer took;
        took.start();
        const QString failure = open_failure(QStringLiteral("tcp://127.0.0.1:%1").arg(port));
        QVERIFY2(failure == QStringLiteral("the server at 127.0.0.1:%1 ").arg(port) + message,
                 qPrintable(failure));
        // Bounded: the connect time-out, with room for a loaded machine.
        QVERIFY(took.elapsed() < 3 * TcpLine::connect_timeout_ms);
    }

    // The server closing the connection: a lost line, reported once, and
    // the next exchange fails with the same sentence.
    void server_closing_is_a_lost_line() {
        ScriptedServer server(setup([](auto& s) {
            s.telnet = false;
            s.reply = node(1);
        }));
        LossLog log;
        RequestService service(&log);
        service.set_reply_timeout_ms(test_timing::reply_ms);
        service.connect_serial(QStringLiteral("tcp://127.0.0.1:%1").arg(server.port()), 9600,
                               QStringLiteral("N"), 8, 1);
        QVERIFY(service.get_version(QStringLiteral("1")));
        server.hang_up();
        const QString reason = QStringLiteral("the server at 127.0.0.1:%1 closed the connection")
                                   .arg(server.port());
        // The loss is seen between exchanges, as the event loop runs.
        QTRY_COMPARE_WITH_TIMEOUT(log.lost(), QStringList{reason}, 10000);
        QVERIFY(service.device().connection_lost());
        try {
            service.get_version(QStringLiteral("1"));
            QFAIL("an exchange on a closed connection went through");
        } catch (const SerialError& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("not open")) ||
                         QString::fromUtf8(e.what()).contains(reason),
                     e.what());
        }
        QCOMPARE(log.lost(), QStringList{reason});
    }

    // Raw TCP cannot follow a node to another rate: the change is refused
    // before anything goes out.
    void node_rate_change_refused_over_raw_tcp() {
        ScriptedServer server(setup([](auto& s) {
            s.telnet = false;
            s.reply = node(1);
        }));
        RequestService service(nullptr);
        const QString name = QStringLiteral("tcp://127.0.0.1:%1").arg(server.port());
        service.connect_serial(name, 9600, QStringLiteral("N"), 8, 1);
        try {
            service.edit_baudrate(QStringLiteral("1"), QStringLiteral("19200"));
            QFAIL("the rate change went out");
        } catch (const UsageError& e) {
            QCOMPARE(QString::fromUtf8(e.what()),
                     QStringLiteral("the node's baud rate was not changed: %1 is a raw TCP line: "
                                    "its server fixes the serial rate at its end, so the tool "
                                    "cannot change it (an rfc2217:// line can)")
                         .arg(name));
        }
        QVERIFY(server.frames().isEmpty());
    }
};

QTEST_MAIN(TestNetworkLine)
#include "test_network_line.moc"
