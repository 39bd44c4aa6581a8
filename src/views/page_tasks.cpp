#include "views/page_tasks.h"

#include "services/errors.h"
#include "services/log_sink.h"
#include "services/request_service.h"
#include "views/main_window.h"

#include <exception>

PageTasks::PageTasks(RequestService* request_service, MainWindowApp* main_window)
    : request_service_(request_service), loop_(main_window->loop()), sink_(main_window) {}

QString PageTasks::stopped_line(const QString& name) {
    return tr("已停止: {task}").replace(QStringLiteral("{task}"), name);
}

void PageTasks::log_to(LogSink* sink, const QString& line) {
    if (sink)
        sink->log_message(line);
}

void PageTasks::attach(const TaskHandle& handle) const {
    RequestService* service = request_service_;
    on_task_done(handle,
                 [service](const TaskHandle& done) { service->handle_async_exception(done); });
}

void PageTasks::submit_stop(std::function<void()> body) {
    stop_point::request_stop();
    attach(loop_->submit([fn = std::move(body)] {
        const stop_point::StopScope scope;
        fn();
    }));
}

void PageTasks::refuse(const QString& message) const {
    log(message);
    TaskHandle refused;
    refused.finish(std::make_exception_ptr(UsageError(message)));
    request_service_->handle_async_exception(refused);
}

void PageTasks::log(const QString& message) const {
    log_to(sink_, message);
}
