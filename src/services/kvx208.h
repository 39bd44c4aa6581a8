#pragma once

#include "model/version.h"
#include "services/log_sink.h"
#include "services/serial_connect_service.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <optional>

// The device service: turns command texts into bytes on the line and replies
// back into text, remembers which nodes use check mode, identifies nodes.
// Every exchange runs on the port's thread; calls from another thread are
// handed to it and wait, so exchanges never overlap.
class Kvx208 {
public:
    static constexpr int read_timeout_ms = 200;
    static constexpr int max_line_bytes = 4096;

    Kvx208(SerialPortPtr serial, LogSink* main_window);

    // One exchange. `checked` overrides the check-mode memory when given.
    QString transmit(const QString& data, std::optional<bool> checked = std::nullopt);

    // Identifies the node at `node_id`: plain first, then with CRC.
    std::optional<KVX208_version> get_version(const QString& node_id);

    static QByteArray modbus_crc16(const QByteArray& data);
    static std::optional<int> get_node_id(const QString& str);
    static QByteArray deal_receive_data(QByteArray receive_data, bool checked,
                                        std::optional<int> node_id);
    static int get_return_version(const QByteArray& receive_data, bool checked);

    // The check-mode memory for one address; nothing when never identified.
    std::optional<bool> check_mode(const QString& node_id) const;

private:
    QString exchange(const QString& data, std::optional<bool> checked);
    QByteArray read_reply_line();
    void require_open() const;
    void log(const QString& line) const;

    template <typename F> auto on_port_thread(F&& work) -> decltype(work());

    SerialPortPtr serial;
    LogSink* main_window;
    QHash<QString, bool> check_map;
};
