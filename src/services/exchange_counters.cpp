/*
 * Tallies exchanges and missing replies per node in a fixed array, under a mutex so that a reader
 * gets both counts of a node from the same moment.
 */
#include "services/exchange_counters.h"

#include <QCoreApplication>

namespace {

// Guards the array index: node numbers 0 to 15 map directly onto its 16 slots.
bool valid(int node_number) {
    return node_number >= 0 && node_number <= ExchangeCounters::max_node_number;
}

} // namespace

void ExchangeCounters::record(int node_number, bool answered) {
    if (!valid(node_number))
        return;
    QMutexLocker lock(&mutex_);
    Counts& c = counts_[std::size_t(node_number)];
    ++c.exchanges;
    if (!answered)
        ++c.missing;
}

ExchangeCounters::Counts ExchangeCounters::snapshot(int node_number) const {
    if (!valid(node_number))
        return {};
    QMutexLocker lock(&mutex_);
    // The copy is made before the lock is released.
    return counts_[std::size_t(node_number)];
}

void ExchangeCounters::reset() {
    QMutexLocker lock(&mutex_);
    counts_.fill(Counts{});
}

QString ExchangeCounters::describe(const Counts& counts) {
    return QCoreApplication::translate("ExchangeCounters", "已交换 %1 次，无应答 %2 次")
        .arg(counts.exchanges)
        .arg(counts.missing);
}
