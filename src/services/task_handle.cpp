/*
 * Copies of a handle share one mutex-guarded state, in which finish() records the outcome, wakes
 * the threads blocked in result() or failure() and runs the handler that on_done() left there.
 */
#include "services/task_handle.h"

TaskHandle::TaskHandle() : state_(std::make_shared<State>()) {}

bool TaskHandle::is_finished() const {
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

void TaskHandle::result() const {
    std::unique_lock lock(state_->mutex);
    state_->finished_cv.wait(lock, [this] { return state_->finished; });
    if (state_->failure)
        std::rethrow_exception(state_->failure);
}

std::exception_ptr TaskHandle::failure() const {
    std::unique_lock lock(state_->mutex);
    state_->finished_cv.wait(lock, [this] { return state_->finished; });
    return state_->failure;
}

void TaskHandle::on_done(Handler handler) const {
    std::unique_lock lock(state_->mutex);
    if (!state_->finished) {
        state_->handler = std::move(handler);
        return;
    }
    // Released first because the handler may call result() or failure(), which lock this same
    // non-recursive mutex.
    lock.unlock();
    handler(*this);
}

void TaskHandle::finish(std::exception_ptr failure) const {
    Handler handler;
    {
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
        state_->failure = std::move(failure);
        handler = std::move(state_->handler);
        // A moved-from std::function has an unspecified value; emptying it drops captures that
        // could keep this state alive.
        state_->handler = nullptr;
    }
    state_->finished_cv.notify_all();
    if (handler)
        handler(*this);
}
