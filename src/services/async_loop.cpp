#include "services/async_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QEventLoop>

#include <QCoro/QCoroTimer>

namespace {

QCoro::Task<> run_task(AsyncLoop::TaskFn body, TaskHandle handle,
                       std::shared_ptr<std::atomic_int> live) {
    const auto ended = qScopeGuard([&live] { --*live; });
    std::exception_ptr failure;
    try {
        co_await body();
    } catch (...) {
        failure = std::current_exception();
    }
    handle.finish(failure);
}

} // namespace

AsyncLoop::AsyncLoop() : context_(std::make_unique<QObject>()) {
    thread_ = QThread::create([this] { start_event_loop(*this, *running_); });
    thread_->setObjectName(QStringLiteral("AsyncThread"));
    context_->setObjectName(QStringLiteral("AsyncLoopContext"));
    context_->moveToThread(thread_);
}

AsyncLoop::~AsyncLoop() {
    if (thread_->isRunning()) {
        // Never destroy a running thread object: that aborts the process.
        stop();
    }
    if (!thread_->isRunning()) {
        context_.reset();
        delete thread_;
    }
}

void AsyncLoop::start(std::shared_ptr<std::atomic_bool> running) {
    running_ = std::move(running);
    thread_->start();
}

void AsyncLoop::stop() {
    if (!running_)
        return;
    // A poll ends at its next pause once its page is gone; give it that.
    const QDeadlineTimer ceiling(3000);
    while (live_->load() > 0 && thread_->isRunning() && !ceiling.hasExpired())
        QThread::msleep(2);
    running_->store(false);
    QMetaObject::invokeMethod(
        context_.get(), [] { QThread::currentThread()->exit(0); }, Qt::QueuedConnection);
    thread_->wait(5000);
}

TaskHandle AsyncLoop::submit_task(TaskFn task) {
    TaskHandle handle;
    ++*live_;
    QMetaObject::invokeMethod(
        context_.get(),
        [task = std::move(task), handle, live = live_]() mutable {
            run_task(std::move(task), handle, live);
        },
        Qt::QueuedConnection);
    return handle;
}

QCoro::Task<> AsyncLoop::yield() {
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
}

void start_event_loop(AsyncLoop& loop, const std::atomic_bool& loop_running) {
    Q_UNUSED(loop); // its context already lives on this thread
    // The thread starts before the application object; an event loop needs
    // it. Tasks submitted meanwhile wait in the thread's queue.
    while (loop_running.load() && !QCoreApplication::instance())
        QThread::msleep(1);
    while (loop_running.load()) {
        QEventLoop events;
        events.exec();
    }
}
