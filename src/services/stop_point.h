#pragma once

#include <QString>

#include <atomic>
#include <functional>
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
    explicit TaskStopped(const QString& what);
};

// Leaving the program (the window closed, SIGINT or SIGTERM): every exchange
// from now on ends its work with TaskStopped before a byte is written, so
// the frame on the wire is finished and no other follows. Async-signal-safe.
void request_leave() noexcept;
bool leave_requested() noexcept;
// For the next connection or test: exchanges run again.
void clear_leave() noexcept;

// Held by every exchange from before its check (below) until it has ended,
// on the port's thread: while one is held a frame may be on the wire.
class ExchangeScope {
public:
    // Runs check(); throws as it does, holding nothing then.
    ExchangeScope();
    ~ExchangeScope();
    ExchangeScope(const ExchangeScope&) = delete;
    ExchangeScope& operator=(const ExchangeScope&) = delete;
};
// After request_leave(): waits until no exchange is under way, at most
// `ceiling_ms`, running `between` (when given) every few milliseconds, for
// a caller that must go on handling events. True when none is under way;
// none can start any more.
bool wait_for_quiet_line(int ceiling_ms, const std::function<void()>& between = {});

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

// Lets the work on this thread be cancelled inside an exchange, not only
// between exchanges: while one lives, a read waiting for a reply ends with
// TaskStopped soon after `flag` is set. For work whose exchanges are worth
// nothing once cancelled, such as a station scan.
class CancelScope {
public:
    explicit CancelScope(const std::atomic_bool& flag);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

private:
    const std::atomic_bool* outer_;
};

// True when the work on this thread runs inside a CancelScope.
bool cancellable();
// Throws TaskStopped when the flag of this thread's CancelScope is set.
void check_cancel();

} // namespace stop_point
