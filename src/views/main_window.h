#pragma once

#include "services/async_loop.h"
#include "services/log_sink.h"
#include "services/request_service.h"

#include <QMainWindow>

#include <atomic>
#include <memory>

// The main window: owns the request facade and receives the log lines.
class MainWindowApp : public QMainWindow, public LogSink {
    Q_OBJECT

public:
    MainWindowApp(AsyncLoop* loop, std::shared_ptr<std::atomic_bool> loop_running,
                  QWidget* parent = nullptr);

    // Any thread; the line reaches log_signal through the worker loop.
    void log_message(const QString& message) override;

    RequestService* request_service() { return &request_service_; }
    AsyncLoop* loop() const { return loop_; }

signals:
    void log_signal(const QString& message);

private:
    AsyncLoop* loop_;
    std::shared_ptr<std::atomic_bool> loop_running_;
    RequestService request_service_;
};
