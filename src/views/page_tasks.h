#pragma once

#include "services/async_loop.h"
#include "services/stop_point.h"
#include "views/running_tasks.h"

#include <QCoreApplication>
#include <QMutex>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

class LogSink;
class MainWindowApp;
class RequestService;

// Between a part of a page and its tasks on the worker: a task hands its
// results back through it, and nothing arrives once the part is gone. The
// part closes it on destruction; a post holds the lock, so a part is never
// destroyed in the middle of one.
class TaskGate {
public:
    explicit TaskGate(QObject* owner) : owner_(owner) {}
    void close() {
        const QMutexLocker lock(&mutex_);
        owner_ = nullptr;
    }
    bool open() const {
        const QMutexLocker lock(&mutex_);
        return owner_ != nullptr;
    }
    // Runs fn(owner) later on the owner's thread, if the owner still lives then.
    void post(std::function<void(QObject*)> fn) const {
        const QMutexLocker lock(&mutex_);
        if (QObject* owner = owner_)
            QMetaObject::invokeMethod(
                owner, [owner, fn = std::move(fn)] { fn(owner); }, Qt::QueuedConnection);
    }

private:
    mutable QMutex mutex_;
    QObject* owner_;
};

// What a task holds of the part it reports to: never the part itself.
template <typename Part> class PageReply {
public:
    explicit PageReply(std::shared_ptr<const TaskGate> gate) : gate_(std::move(gate)) {}
    // Any thread: `fn(part)` runs on the part's thread unless the part has gone.
    template <typename F> void operator()(F&& fn) const {
        gate_->post([fn = std::forward<F>(fn)](QObject* owner) { fn(*static_cast<Part*>(owner)); });
    }
    // Whether the part still lives; a long-running task ends when it does not.
    bool alive() const { return gate_->open(); }

private:
    std::shared_ptr<const TaskGate> gate_;
};

// The one way a page hands work to the worker loop: every task gets the
// facade's completion handler, so each failure takes the same road (error
// log, and whatever shows failures in the window). A stop overtakes the
// tasks before it: they end at their next exchange and the log says so.
class PageTasks {
    Q_DECLARE_TR_FUNCTIONS(PageTasks)

public:
    // `owner`, when given, is the part the tasks report to (see reply()).
    PageTasks(RequestService* request_service, MainWindowApp* main_window,
              QObject* owner = nullptr);
    ~PageTasks();
    PageTasks(const PageTasks&) = delete;
    PageTasks& operator=(const PageTasks&) = delete;

    // The way back to the owner for a task: tasks capture this, never the
    // owner's pointer. Part is the owner's type.
    template <typename Part> PageReply<Part> reply() const {
        Q_ASSERT(gate_ && qobject_cast<Part*>(owner_));
        return PageReply<Part>(gate_);
    }
    RequestService* service() const { return request_service_; }
    // Where task lines go; it outlives every page.
    LogSink* sink() const { return sink_; }

    // `name` says in the log which task a stop ended. `body` is a plain
    // function or a coroutine. Until it ends, the task counts as work a
    // close of the window would cut short.
    template <typename F> void submit(const QString& name, F&& body) {
        submit_as(name, std::forward<F>(body), true);
    }
    // An action on a node: as submit, and it ends in one line in the
    // communication log and the status bar: the line `body` returns (what
    // the node now holds) when it succeeds, what went wrong when it fails.
    template <typename F> void submit_action(const QString& name, F&& body) {
        static_assert(std::is_same_v<std::invoke_result_t<F&>, QString>);
        auto outcome = std::make_shared<ActionOutcome>();
        LogSink* sink = sink_;
        const int id = running_->add(name);
        attach_action(loop_->submit([fn = std::forward<F>(body), name, sink, outcome]() mutable {
            try {
                outcome->line = fn();
            } catch (const stop_point::TaskStopped& e) {
                outcome->line = report_stop(sink, name, e);
                outcome->stopped = true;
            }
        }),
                      id, name, outcome);
    }
    // The same for a poll, which a close may end without asking.
    template <typename F> void submit_poll(const QString& name, F&& body) {
        submit_as(name, std::forward<F>(body), false);
    }

    // A stop: the tasks submitted before it end at their next exchange, and
    // its own frames go out next.
    void submit_stop(std::function<void()> body);

    // Refuses an action before anything is sent: one line in the
    // communication log, and the failure to the completion handler.
    void refuse(const QString& message) const;
    // One line in the communication log.
    void log(const QString& message) const;
    // "节点 1": a node as result lines name it.
    static QString node_name(const QString& node_id);

private:
    template <typename F> void submit_as(const QString& name, F&& body, bool counted) {
        LogSink* sink = sink_;
        const int id = counted ? running_->add(name) : -1;
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            attach(loop_->submit([fn = std::forward<F>(body), name, sink]() mutable {
                try {
                    fn();
                } catch (const stop_point::TaskStopped& e) {
                    report_stop(sink, name, e);
                }
            }),
                   id);
        } else {
            attach(loop_->submit(
                       [fn = std::forward<F>(body), name, sink]() mutable -> QCoro::Task<> {
                           std::optional<stop_point::TaskStopped> stopped;
                           try {
                               co_await fn();
                           } catch (const stop_point::TaskStopped& e) {
                               stopped = e;
                           }
                           if (stopped)
                               report_stop(sink, name, *stopped);
                       }),
                   id);
        }
    }

    // The log line of a stopped task, with what the stop left on the node;
    // a stop by leaving the program also goes to the error log, which
    // outlives the window.
    // What an action ended with: its result line, or the line of its stop.
    struct ActionOutcome {
        QString line;
        bool stopped = false;
    };
    // Returns the line it logged.
    static QString report_stop(LogSink* sink, const QString& name,
                            const stop_point::TaskStopped& stopped);
    static void log_to(LogSink* sink, const QString& line);
    // `id` from RunningTasks, -1 for a task not counted.
    void attach(const TaskHandle& handle, int id) const;
    void attach_action(const TaskHandle& handle, int id, const QString& name,
                       std::shared_ptr<const ActionOutcome> outcome) const;

    RequestService* request_service_;
    MainWindowApp* main_window_;
    QObject* owner_;
    std::shared_ptr<TaskGate> gate_;
    AsyncLoop* loop_;
    LogSink* sink_;
    RunningTasks* running_;
};
