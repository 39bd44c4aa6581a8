#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

// A scripted peer on the master side of a pseudo-terminal; the code under
// test opens the slave path with a real QSerialPort.
class PtyPeer {
public:
    struct Reply {
        QByteArray bytes;
        int delay_ms = 0;     // before the first byte
        int gap_ms = 0;       // between bytes
        bool hang_up = false; // then close the line, as a pulled adapter does
        QByteArray again = {}; // sent once more, `again_ms` after the reply
        int again_ms = 0;
    };
    // Receives one frame (without its closing carriage return), returns the answer.
    using Script = std::function<Reply(const QByteArray& frame)>;

    PtyPeer();
    ~PtyPeer();
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    QString slave_path() const { return slave_path_; }
    void start(Script script);
    void stop();
    // Writes bytes to the line at once, outside any exchange.
    void inject(const QByteArray& bytes);
    // Closes the master side: the port sees the line vanish.
    void hang_up();
    QList<QByteArray> frames() const;
    // Holds back what the port writes (the line's output stopped), or lets it go.
    void hold_output(bool on);
    // True while a reply is still being sent.
    bool sending() const { return sending_; }

    // Reply lines as a node sends them.
    static QByteArray plain_reply(const QByteArray& payload);
    static QByteArray check_reply(int node, const QByteArray& payload);

private:
    void serve();
    void send(const Reply& reply);
    void close_line();

    int master_ = -1;
    int slave_ = -1;
    QString slave_path_;
    Script script_;
    std::thread thread_;
    std::atomic_bool running_{false};
    std::atomic_bool sending_{false};
    mutable std::mutex mutex_;
    QList<QByteArray> frames_;
};
