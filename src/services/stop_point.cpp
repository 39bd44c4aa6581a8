#include "services/stop_point.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>

namespace stop_point {

namespace {

std::atomic_int pending_stops{0};
std::atomic_bool leaving{false};
// Exchanges between their check and their end.
std::atomic_int exchanges_under_way{0};
static_assert(std::atomic_bool::is_always_lock_free, "set from a signal handler");
// Set while the work on this thread is a stop.
thread_local bool in_stop = false;
// The cancel flag of the work on this thread, if it can be cancelled.
thread_local const std::atomic_bool* cancel_flag = nullptr;

} // namespace

TaskStopped::TaskStopped() : std::runtime_error("stopped before its next exchange") {}

TaskStopped::TaskStopped(const QString& what) : std::runtime_error(what.toStdString()) {}

void request_leave() noexcept {
    leaving.store(true);
}

bool leave_requested() noexcept {
    return leaving.load();
}

void clear_leave() noexcept {
    leaving.store(false);
}

void request_stop() {
    ++pending_stops;
}

bool stop_pending() {
    return pending_stops.load() > 0;
}

void check() {
    if (leaving.load() || (!in_stop && pending_stops.load() > 0))
        throw TaskStopped();
}

ExchangeScope::ExchangeScope() {
    // Counted before the check: a leave requested after it sees this
    // exchange, and one requested before it stops it.
    ++exchanges_under_way;
    try {
        check();
    } catch (...) {
        --exchanges_under_way;
        throw;
    }
}

ExchangeScope::~ExchangeScope() {
    --exchanges_under_way;
}

bool wait_for_quiet_line(int ceiling_ms, const std::function<void()>& between) {
    const QDeadlineTimer ceiling(ceiling_ms);
    while (exchanges_under_way.load() > 0) {
        if (ceiling.hasExpired())
            return false;
        if (between)
            between();
        QThread::msleep(5);
    }
    return true;
}

StopScope::StopScope() : outer_(!in_stop) {
    in_stop = true;
}

StopScope::~StopScope() {
    if (outer_)
        in_stop = false;
    --pending_stops;
}

CancelScope::CancelScope(const std::atomic_bool& flag) : outer_(cancel_flag) {
    cancel_flag = &flag;
}

CancelScope::~CancelScope() {
    cancel_flag = outer_;
}

bool cancellable() {
    return cancel_flag != nullptr;
}

void check_cancel() {
    if (cancel_flag && cancel_flag->load())
        throw TaskStopped();
}

} // namespace stop_point
