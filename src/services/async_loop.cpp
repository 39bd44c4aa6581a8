#include "services/async_loop.h"

#include <QEventLoop>
#include <QPromise>

namespace {

QCoro::Task<> run_task(AsyncLoop::TaskFn body, std::shared_ptr<QPromise<void>> promise) {
    try {
        co_await body();
    } catch (...) {
        promise->setException(std::current_exception());
    }
    promise->finish();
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
    running_->store(false);
    QMetaObject::invokeMethod(context_.get(), [] { QThread::currentThread()->exit(0); },
                              Qt::QueuedConnection);
    thread_->wait(5000);
}

QFuture<void> AsyncLoop::submit_task(TaskFn task) {
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> handle = promise->future();
    promise->start();
    QMetaObject::invokeMethod(
        context_.get(),
        [task = std::move(task), promise]() mutable { run_task(std::move(task), promise); },
        Qt::QueuedConnection);
    return handle;
}

void start_event_loop(AsyncLoop& loop, const std::atomic_bool& loop_running) {
    Q_UNUSED(loop); // its context already lives on this thread
    while (loop_running.load()) {
        QEventLoop events;
        events.exec();
    }
}
