#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>

// The outcome of one worker task. Takes one completion handler, which runs on
// the thread that ends the task, or at once on the attaching thread when the
// task has already ended.
class TaskHandle {
public:
    using Handler = std::function<void(TaskHandle)>;

    TaskHandle();

    bool is_finished() const;
    // Blocks until the task has ended; rethrows its failure.
    void result() const;
    // Blocks until the task has ended; its failure, null when it succeeded.
    std::exception_ptr failure() const;
    void on_done(Handler handler) const;

    // Called once by the worker loop when the task ends.
    void finish(std::exception_ptr failure) const;

private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable finished_cv;
        bool finished = false;
        std::exception_ptr failure;
        Handler handler;
    };
    std::shared_ptr<State> state_;
};
