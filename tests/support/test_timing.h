#pragma once

// Timings for tests that are not about timing. The simulator and the scripted
// peers answer within microseconds; these waits still take every reply on a
// machine kept busy by other work (50 ms did not, at a load of 8 on two
// cores), while an empty address costs half the tool's own wait. The tests of the timing rules themselves keep the
// tool's own values.
namespace test_timing {

// Wait for a reply's first byte, after the frame's own line time.
constexpr int reply_ms = 100;

// The reconnect watch: looks for the adapter this often, and pauses this
// long after a failed attempt (doubling up to the longest).
constexpr int reconnect_tick_ms = 50;
constexpr int reconnect_retry_ms = 100;
constexpr int reconnect_longest_retry_ms = 400;

// The status monitor's pause between two polls (the tool's own: 0.5 s).
constexpr int poll_pause_ms = 100;

} // namespace test_timing
