#pragma once

#include "model/version.h"
#include "services/kvx208.h"
#include "services/log_sink.h"
#include "services/serial_connect_service.h"
#include "services/task_handle.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// The one way from the pages to the line: owns the serial link, makes a fresh
// device service at each opening and forwards every operation unchanged.
class RequestService {
public:
    explicit RequestService(LogSink* main_window);

    QStringList list_serial_ports() const;
    void connect_serial(const QString& port, int baudrate, const QString& parity, int bytesize,
                        double stopbits);
    void disconnect_serial();

    QString send_code(const QString& code);
    std::optional<KVX208_version> get_version(const QString& node_id);

    // Completion handler of worker tasks: logs a failure, lets nothing escape.
    void handle_async_exception(const TaskHandle& future) const;

    // The device service of the current connection; throws before the first opening.
    Kvx208& device();
    bool has_device() const { return device_ != nullptr; }

private:
    SerialConnectService serial_connect_service;
    LogSink* main_window;
    std::unique_ptr<Kvx208> device_;
};
