#pragma once

// Faults the bus puts on the line, for tests and benchmarks.
struct FaultOptions {
    int latency_ms = 0;      // before every reply
    double drop = 0;         // share of replies not sent
    int late_ms = 0;         // replies held back this long, past the tool's time-out;
                             // the bus serves other frames meanwhile
    int late_node = 0;       // whose replies --late holds; 0: every node's
    bool stray = false;      // bytes before the reply header
    bool noise = false;      // garbage after a reply, before the next one
    bool truncate = false;   // replies cut short, without their line feed
    double fault_rate = 1.0; // share of replies that get late, stray, noise, truncate
    int bad_utf8_node = 0;   // this node's payloads carry bytes that are not UTF-8
    int babble_node = 0;     // this node, once addressed, keeps sending without a line feed
                             // at the line rate, until a frame to another node
    int twice_node = 0;      // this node answers each frame twice
    int twice_ms = 50;       // the copy this long after the reply
    int vanish_at = 0;       // the line closes when this frame (counted from 1) arrives
    bool not_ready = false;  // nodes answer every frame with error 5 (not ready) and do
                             // nothing, as a node in a fault state does
};
