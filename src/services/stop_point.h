#pragma once

#include <QString>

#include <stdexcept>

// Stop first: a stop must not wait behind the tasks queued before it. A stop
// request marks a stop as pending until its own task has run; meanwhile every
// exchange of any other work ends that work with TaskStopped before a byte is
// written, so the stop frame is the next frame on the line once the exchange
// under way has ended.
namespace stop_point {

// Thrown at an exchange boundary of work that a stop overtook.
class TaskStopped : public std::runtime_error {
public:
    TaskStopped();
};

// Any thread. Call before submitting the stop's task; that task runs inside
// a StopScope, which ends the request.
void request_stop();

// True while a requested stop has not run yet.
bool stop_pending();

// Called at the start of every exchange, on the port's thread. Throws
// TaskStopped while a stop is pending, unless the work is the stop itself.
void check();

// Marks the work on this thread as a stop for as long as it lives; its end
// ends the request it answers.
class StopScope {
public:
    StopScope();
    ~StopScope();
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

private:
    bool outer_;
};

} // namespace stop_point
