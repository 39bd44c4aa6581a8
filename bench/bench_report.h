#pragma once

// Helpers shared by the benchmarks: statistics, memory figures and the result
// rows that bench/run gathers into one table. A result row is one stdout line:
//   @row<TAB>figure<TAB>measured<TAB>goal<TAB>met|not met
// Everything else a benchmark prints is detail for its own log.

#include <QFile>
#include <QString>

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_between(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// CPU time this thread has used: unlike the wall clock, it does not grow
// while other programs on a busy machine hold the processor.
inline double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

inline double quantile(std::vector<double> samples, double q) {
    if (samples.empty())
        return 0;
    std::sort(samples.begin(), samples.end());
    const auto at = std::min(samples.size() - 1, std::size_t(q * double(samples.size())));
    return samples[at];
}

inline double median(std::vector<double> samples) {
    return quantile(std::move(samples), 0.5);
}

// How often to repeat a measurement: the first argument, or `fallback`.
inline int repeats(int argc, char** argv, int fallback) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 0;
    return n > 0 ? n : fallback;
}

// A field of /proc/self/status in kB (VmRSS, VmHWM...), or -1.
inline long status_kb(const char* field) {
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

// Bytes of heap handed out by malloc and not yet freed.
inline long long heap_in_use() {
    const struct mallinfo2 info = mallinfo2();
    return (long long)(info.uordblks + info.hblkhd);
}

inline void row(const QString& figure, const QString& measured, const QString& goal, bool met) {
    std::printf("@row\t%s\t%s\t%s\t%s\n", qPrintable(figure), qPrintable(measured),
                qPrintable(goal), met ? "met" : "not met");
    std::fflush(stdout);
}

inline QString fixed(double value, int decimals) {
    return QString::number(value, 'f', decimals);
}

} // namespace bench
