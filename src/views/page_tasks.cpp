#include "views/page_tasks.h"

#include "services/error_log.h"
#include "services/errors.h"
#include "services/log_sink.h"
#include "services/request_service.h"
#include "views/main_window.h"
#include "views/running_tasks.h"

#include <exception>

PageTasks::PageTasks(RequestService* request_service, MainWindowApp* main_window, QObject* owner)
    : request_service_(request_service), owner_(owner),
      gate_(owner ? std::make_shared<TaskGate>(owner) : nullptr), loop_(main_window->loop()),
      sink_(main_window), running_(&main_window->running_tasks()) {}

PageTasks::~PageTasks() {
    if (gate_)
        gate_->close();
}

void PageTasks::report_stop(LogSink* sink, const QString& name,
                            const stop_point::TaskStopped& stopped) {
    const QString why = QString::fromUtf8(stopped.what());
    log_to(sink, tr("已停止: {task}: {why}")
                     .replace(QStringLiteral("{task}"), name)
                     .replace(QStringLiteral("{why}"), why));
    if (stop_point::leave_requested())
        ErrorLog::error(
            QStringLiteral("The program was left during \"%1\": %2").arg(name, why));
}

void PageTasks::log_to(LogSink* sink, const QString& line) {
    if (sink)
        sink->log_message(line);
}

void PageTasks::attach(const TaskHandle& handle, int id) const {
    RequestService* service = request_service_;
    RunningTasks* running = running_;
    // Counted as running until its failure, if any, has been reported.
    on_task_done(handle, [service, running, id](const TaskHandle& done) {
        service->handle_async_exception(done);
        if (id >= 0)
            running->remove(id);
    });
}

void PageTasks::submit_stop(std::function<void()> body) {
    stop_point::request_stop();
    attach(loop_->submit([fn = std::move(body)] {
        const stop_point::StopScope scope;
        fn();
    }),
           running_->add(tr("停止")));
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
