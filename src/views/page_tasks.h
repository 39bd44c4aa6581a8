#pragma once

#include "services/async_loop.h"
#include "services/stop_point.h"

#include <QCoreApplication>
#include <QString>

#include <functional>
#include <type_traits>
#include <utility>

class LogSink;
class MainWindowApp;
class RequestService;

// The one way a page hands work to the worker loop: every task gets the
// facade's completion handler, so each failure takes the same road (error
// log, and whatever shows failures in the window). A stop overtakes the
// tasks before it: they end at their next exchange and the log says so.
class PageTasks {
    Q_DECLARE_TR_FUNCTIONS(PageTasks)

public:
    PageTasks(RequestService* request_service, MainWindowApp* main_window);

    // `name` says in the log which task a stop ended. `body` is a plain
    // function or a coroutine.
    template <typename F> void submit(const QString& name, F&& body) {
        const QString stopped = stopped_line(name);
        LogSink* sink = sink_;
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            attach(loop_->submit([fn = std::forward<F>(body), stopped, sink]() mutable {
                try {
                    fn();
                } catch (const stop_point::TaskStopped&) {
                    log_to(sink, stopped);
                }
            }));
        } else {
            attach(loop_->submit(
                [fn = std::forward<F>(body), stopped, sink]() mutable -> QCoro::Task<> {
                    bool was_stopped = false;
                    try {
                        co_await fn();
                    } catch (const stop_point::TaskStopped&) {
                        was_stopped = true;
                    }
                    if (was_stopped)
                        log_to(sink, stopped);
                }));
        }
    }

    // A stop: the tasks submitted before it end at their next exchange, and
    // its own frames go out next.
    void submit_stop(std::function<void()> body);

    // Refuses an action before anything is sent: one line in the
    // communication log, and the failure to the completion handler.
    void refuse(const QString& message) const;
    // One line in the communication log.
    void log(const QString& message) const;

private:
    static QString stopped_line(const QString& name);
    static void log_to(LogSink* sink, const QString& line);
    void attach(const TaskHandle& handle) const;

    RequestService* request_service_;
    AsyncLoop* loop_;
    LogSink* sink_;
};
