#include "views/main_window.h"

MainWindowApp::MainWindowApp(AsyncLoop* loop, std::shared_ptr<std::atomic_bool> loop_running,
                             QWidget* parent)
    : QMainWindow(parent), loop_(loop), loop_running_(std::move(loop_running)),
      request_service_(this) {
    setWindowTitle(QStringLiteral("KVX208"));
}

void MainWindowApp::log_message(const QString& message) {
    on_task_done(loop_->submit([this, message] { emit log_signal(message); }),
                 [this](TaskHandle done) { request_service_.handle_async_exception(done); });
}
