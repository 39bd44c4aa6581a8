/*
 * Runs a page's work on the loop and reports how it ended. A submitted body gives a handle, whose
 * completion callback passes the outcome to the request service and only then takes the task off
 * the running list. Actions also put one closing line for a failure, a stop or a success in the
 * main window. The callbacks capture the service, the running list and the window as plain
 * pointers, not the PageTasks object, so those three must outlive the tasks.
 */
#include "views/page_tasks.h"

#include "services/error_log.h"
#include "services/errors.h"
#include "services/log_sink.h"
#include "services/request_service.h"
#include "services/value_checks.h"
#include "views/main_window.h"
#include "views/running_tasks.h"

#include <exception>

PageTasks::PageTasks(RequestService* request_service, MainWindowApp* main_window, QObject* owner)
    : request_service_(request_service), main_window_(main_window), owner_(owner),
      gate_(owner ? std::make_shared<TaskGate>(owner) : nullptr), loop_(main_window->loop()),
      sink_(main_window), running_(&main_window->running_tasks()) {}

PageTasks::~PageTasks() {
    // Without an owner no gate was made, so there is nothing to close.
    if (gate_)
        gate_->close();
}

QString PageTasks::report_stop(LogSink* sink, const QString& name,
                               const stop_point::TaskStopped& stopped) {
    const QString why = QString::fromUtf8(stopped.what());
    const QString line = tr("已停止：{task}：{why}")
                             .replace(QStringLiteral("{task}"), name)
                             .replace(QStringLiteral("{why}"), why);
    log_to(sink, line);
    // Leaving the program also goes to the error log; an ordinary stop goes only to the sink.
    if (stop_point::leave_requested())
        ErrorLog::error(
            QStringLiteral("The program was left during \"%1\": %2").arg(name, why));
    return line;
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
        // A negative id means the task was never listed.
        if (id >= 0)
            running->remove(id);
    });
}

void PageTasks::attach_action(const TaskHandle& handle, int id, const QString& name,
                              std::shared_ptr<const ActionOutcome> outcome) const {
    RequestService* service = request_service_;
    RunningTasks* running = running_;
    MainWindowApp* window = main_window_;
    on_task_done(handle, [service, running, window, id, name, outcome](const TaskHandle& done) {
        const std::exception_ptr failure = done.failure();
        service->handle_async_exception(done);
        if (failure) {
            QString why;
            // An exception_ptr can be read only by throwing it again; the second catch covers what
            // is not a std::exception.
            try {
                std::rethrow_exception(failure);
            } catch (const std::exception& e) {
                why = QString::fromUtf8(e.what());
            } catch (...) {
                why = tr("未知错误");
            }
            // The same line in the log and, after the general one, the status bar.
            const QString line = tr("{task}失败：{why}")
                                     .replace(QStringLiteral("{task}"), name)
                                     .replace(QStringLiteral("{why}"), why);
            window->log_message(line);
            window->show_failure(line);
        } else if (outcome->stopped) {
            // Logged already; the status bar must not keep an older success.
            window->show_failure(outcome->line);
        } else if (!outcome->line.isEmpty()) {
            window->show_result(outcome->line);
        }
        running->remove(id);
    });
}

void PageTasks::submit_stop(std::function<void()> body) {
    // Made on the caller's side before the body is queued, so the request does not wait for the
    // loop to reach that body.
    stop_point::request_stop();
    attach(loop_->submit([fn = std::move(body)] {
        const stop_point::StopScope scope;
        fn();
    }),
           running_->add(tr("停止")));
}

void PageTasks::refuse(const QString& message) const {
    log(message);
    // No work is submitted: a handle already finished with a UsageError takes the same error path
    // as a failed task.
    TaskHandle refused;
    refused.finish(std::make_exception_ptr(UsageError(message)));
    request_service_->handle_async_exception(refused);
}

QString PageTasks::node_name(const QString& node_id) {
    // An id that gives no number is shown as it stands.
    const std::optional<int> number = value_checks::node_number(node_id);
    return tr("节点 {number}")
        .replace(QStringLiteral("{number}"), number ? QString::number(*number) : node_id);
}

void PageTasks::log(const QString& message) const {
    log_to(sink_, message);
}
