#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A ser2net of the test's own in front of a serial device (the simulator's
// pseudo-terminal): a configuration file in its own temporary folder, two
// accepters on free loopback ports (raw TCP and Telnet with RFC 2217), run in
// the foreground and killed when this goes.
class Ser2netServer {
public:
    // `device`: the terminal to serve; `baud`: the rate ser2net opens it at.
    explicit Ser2netServer(QString device, int baud = 9600);
    ~Ser2netServer();
    Ser2netServer(const Ser2netServer&) = delete;
    Ser2netServer& operator=(const Ser2netServer&) = delete;

    // Starts it on fresh free ports (chosen again when a port was taken
    // meanwhile, a bounded number of times); false when it would not listen.
    bool start();
    // Starts it again on the ports it had, after kill().
    bool restart();
    // Ends it at once, as a crash or a pulled network cable would.
    void kill();
    bool running() const;

    QString raw_name() const;     // "tcp://127.0.0.1:PORT"
    QString rfc2217_name() const; // "rfc2217://127.0.0.1:PORT"
    quint16 raw_port() const { return raw_port_; }
    quint16 rfc2217_port() const { return rfc2217_port_; }
    // The configuration as written (for the README and failure messages).
    QString config_text() const;
    // What ser2net printed.
    QString output() const;

    // The configuration for `device` with the given ports.
    static QString config_for(const QString& device, int baud, quint16 raw_port,
                              quint16 rfc2217_port);
    // A TCP port on 127.0.0.1 nobody listens on at this moment.
    static quint16 free_port();

private:
    bool launch();

    QString device_;
    int baud_;
    QTemporaryDir dir_;
    std::unique_ptr<QProcess> process_;
    quint16 raw_port_ = 0;
    quint16 rfc2217_port_ = 0;
};
