#include "support/ser2net_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QHostAddress>
#include <QTcpServer>

namespace {

// Whether 127.0.0.1:`port` is listened on, as the kernel's table says: no
// connection is made (a probe would make ser2net open the line).
bool listening(quint16 port) {
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QStringLiteral("0100007F:%1").arg(port, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
    for (const QByteArray& row : table.readAll().split('\n')) {
        const QList<QByteArray> fields = row.simplified().split(' ');
        // sl local_address rem_address st ...; 0A is LISTEN.
        if (fields.size() > 3 && fields[1] == wanted && fields[3] == "0A")
            return true;
    }
    return false;
}

} // namespace

Ser2netServer::Ser2netServer(QString device, int baud) : device_(std::move(device)), baud_(baud) {}

Ser2netServer::~Ser2netServer() {
    kill();
}

quint16 Ser2netServer::free_port() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

QString Ser2netServer::config_for(const QString& device, int baud, quint16 raw_port,
                                  quint16 rfc2217_port) {
    // chardelay off: ser2net would otherwise hold every reply back for two
    // character times (at least 1 ms) before sending it on.
    return QStringLiteral(
               "%YAML 1.1\n"
               "---\n"
               "connection: &kvx-raw\n"
               "  accepter: tcp(nodelay),127.0.0.1,%1\n"
               "  connector: serialdev,%3,%4n81,local\n"
               "  options:\n"
               "    chardelay: false\n"
               "    kickolduser: false\n"
               "\n"
               "connection: &kvx-rfc2217\n"
               "  accepter: telnet(rfc2217),tcp(nodelay),127.0.0.1,%2\n"
               "  connector: serialdev,%3,%4n81,local\n"
               "  options:\n"
               "    chardelay: false\n"
               "    kickolduser: false\n")
        .arg(raw_port)
        .arg(rfc2217_port)
        .arg(device)
        .arg(baud);
}

QString Ser2netServer::config_text() const {
    return config_for(device_, baud_, raw_port_, rfc2217_port_);
}

bool Ser2netServer::start() {
    // Another program may take a port between our look and ser2net's bind:
    // then ser2net does not listen, and other ports are tried.
    for (int attempt = 0; attempt < 5; ++attempt) {
        raw_port_ = free_port();
        rfc2217_port_ = free_port();
        if (raw_port_ == 0 || rfc2217_port_ == 0 || raw_port_ == rfc2217_port_)
            continue;
        if (launch())
            return true;
    }
    return false;
}

bool Ser2netServer::restart() {
    kill();
    return launch();
}

bool Ser2netServer::launch() {
    if (!dir_.isValid())
        return false;
    const QString path = dir_.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(config_text().toUtf8()) < 0)
        return false;
    file.close();
    process_ = std::make_unique<QProcess>();
    // To a file: a pipe nobody reads while the test waits elsewhere would
    // stop ser2net once full.
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setStandardOutputFile(dir_.filePath(QStringLiteral("ser2net.log")),
                                    QIODevice::Append);
    // -n: in the foreground; -d: debug output to standard output; -u: no UUCP
    // lock files (the terminal is the test's own); -c: this configuration only.
    process_->start(QStringLiteral("ser2net"),
                    {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-u"),
                     QStringLiteral("-c"), path});
    if (!process_->waitForStarted(10000))
        return false;
    const QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        if (listening(raw_port_) && listening(rfc2217_port_))
            return true;
        // Also a short wait: true once it has ended (a port taken meanwhile).
        if (process_->state() != QProcess::Running || process_->waitForFinished(10))
            return false;
    }
    return false;
}

void Ser2netServer::kill() {
    if (!process_)
        return;
    if (process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

bool Ser2netServer::running() const {
    return process_ && process_->state() == QProcess::Running;
}

QString Ser2netServer::raw_name() const {
    return QStringLiteral("tcp://127.0.0.1:%1").arg(raw_port_);
}

QString Ser2netServer::rfc2217_name() const {
    return QStringLiteral("rfc2217://127.0.0.1:%1").arg(rfc2217_port_);
}

QString Ser2netServer::output() const {
    QFile log(dir_.filePath(QStringLiteral("ser2net.log")));
    return log.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(log.readAll()) : QString();
}
