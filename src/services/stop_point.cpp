#include "services/stop_point.h"

#include <atomic>

namespace stop_point {

namespace {

std::atomic_int pending_stops{0};
// Set while the work on this thread is a stop.
thread_local bool in_stop = false;

} // namespace

TaskStopped::TaskStopped() : std::runtime_error("stopped before its next exchange") {}

void request_stop() {
    ++pending_stops;
}

bool stop_pending() {
    return pending_stops.load() > 0;
}

void check() {
    if (!in_stop && pending_stops.load() > 0)
        throw TaskStopped();
}

StopScope::StopScope() : outer_(!in_stop) {
    in_stop = true;
}

StopScope::~StopScope() {
    if (outer_)
        in_stop = false;
    --pending_stops;
}

} // namespace stop_point
