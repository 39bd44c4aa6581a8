#pragma once

#include <QMutex>
#include <QString>

#include <array>

// Exchanges and missing replies per node since the line was opened. The
// device service records every exchange from the port's thread (RequestService
// hands it one at each opening); the pages read from the user-interface thread.
class ExchangeCounters {
public:
    struct Counts {
        quint64 exchanges = 0;
        quint64 missing = 0; // exchanges that got no usable reply before the time-out
        bool operator==(const Counts&) const = default;
    };

    // Addresses "0" to "?" on the line.
    static constexpr int max_node_number = 15;

    // One exchange with `node_number`; numbers outside 0..15 are not counted.
    void record(int node_number, bool answered);
    Counts snapshot(int node_number) const;
    void reset();

    // "已交换 n 次，无应答 m 次", translated, for tooltips and the status bar.
    static QString describe(const Counts& counts);

private:
    mutable QMutex mutex_;
    std::array<Counts, max_node_number + 1> counts_{};
};
