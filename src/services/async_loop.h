#pragma once

#include <QObject>
#include <QThread>

#include <QCoro/QCoroTask>

#include "services/task_handle.h"

#include <atomic>
#include <functional>
#include <memory>
#include <type_traits>

// The worker loop: one thread, "AsyncThread", with a Qt event loop that runs
// for the whole process. Tasks start in submission order and run until they
// end or reach a co_await; only then does the loop start the next one.
class AsyncLoop {
public:
    using TaskFn = std::function<QCoro::Task<>()>;

    AsyncLoop();
    ~AsyncLoop();
    AsyncLoop(const AsyncLoop&) = delete;
    AsyncLoop& operator=(const AsyncLoop&) = delete;

    // Starts the thread; it runs the loop for as long as `running` is set.
    void start(std::shared_ptr<std::atomic_bool> running);
    // For tests and tools that must end cleanly: lets the tasks under way end
    // (a task stopped while suspended is never resumed nor freed), within a
    // ceiling, then clears the flag and joins.
    void stop();
    // Tasks started and not yet ended, suspended ones included.
    int live_tasks() const { return live_->load(); }

    // Thread-safe; returns at once. The handle finishes when the task ends
    // and carries its exception.
    TaskHandle submit_task(TaskFn task);

    // Accepts a coroutine body or a plain function.
    template <typename F> TaskHandle submit(F&& body) {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            return submit_task([fn = std::forward<F>(body)]() mutable -> QCoro::Task<> {
                fn();
                co_return;
            });
        } else {
            return submit_task(TaskFn(std::forward<F>(body)));
        }
    }

    // A zero-length wait: lets the tasks submitted meanwhile run first.
    static QCoro::Task<> yield();

    QThread* thread() const { return thread_; }
    QObject* context() const { return context_.get(); }

private:
    QThread* thread_;
    std::unique_ptr<QObject> context_;
    std::shared_ptr<std::atomic_bool> running_;
    std::shared_ptr<std::atomic_int> live_ = std::make_shared<std::atomic_int>(0);
};

// Body of the worker thread: runs the thread's event loop again whenever it
// stops, while `loop_running` holds.
void start_event_loop(AsyncLoop& loop, const std::atomic_bool& loop_running);

// Attaches a completion handler: it runs on the thread that ends the task, or
// at once on the calling thread when the task has already ended.
inline void on_task_done(const TaskHandle& handle, TaskHandle::Handler handler) {
    handle.on_done(std::move(handler));
}
