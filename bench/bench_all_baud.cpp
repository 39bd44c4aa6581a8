// The all-baud search of a line where no node answers at any offered rate,
// against the simulator pacing the line at the rate the tool sets: once with
// the nodes' mode unknown (plain, then check mode per address) and once with
// it known (one attempt per address). Goal: under 90 s.
//
// With the mode unknown the goal is out of reach while each frame gets the
// transport's full reply wait: 14 rates x 15 addresses x 2 attempts x 0.2 s
// are 84 s of waiting before any frame's line time (24 s here, 13.6 s of it
// at 110 baud). Saving 18 s more would mean sending a frame while a node may
// still be turning round to answer the one before (a node that drops a frame
// then is missed), or waiting less than a node may take to answer; the
// row splits the estimate into the two parts to show it.
#include "bench_report.h"
#include "bus_simulator.h"

#include "services/baud_search.h"
#include "services/request_service.h"

#include <QCoreApplication>
#include <QMap>

namespace {

class QuietSink : public LogSink {
public:
    void log_message(const QString&) override {}
};

struct Result {
    double seconds = 0;
    double estimate = 0;
    double waits = 0; // the reply waits alone, no line time
    QMap<int, double> per_rate_s;
};

Result search_empty_line(std::optional<bool> mode) {
    BusSimulator::Options options;
    options.line_rate = -1; // the rate the tool set
    BusSimulator sim(options);
    // A node at a rate never offered: the line is busy but nobody answers.
    sim.add_node(NodeSetup::parse(QStringLiteral("1:baud=7")));
    sim.start();
    QuietSink sink;
    RequestService service(&sink);
    service.connect_serial(sim.device_path(), 9600, QStringLiteral("N"), 8, 1);

    BaudSearch search(service, {sim.device_path(), 9600, QStringLiteral("N"), 8, 1});
    search.set_mode(mode);
    Result result;
    result.estimate = search.empty_line_seconds();
    result.waits =
        double(search.rates().size()) * 15 * (mode ? 1 : 2) * Kvx208::read_timeout_ms / 1000.0;
    int current = 0;
    bench::Clock::time_point rate_start;
    search.on_progress([&](int rate, const QString&) {
        if (rate != current) {
            const bench::Clock::time_point now = bench::Clock::now();
            if (current != 0)
                result.per_rate_s[current] = bench::ms_between(rate_start, now) / 1000;
            current = rate;
            rate_start = now;
        }
        return true;
    });
    const bench::Clock::time_point start = bench::Clock::now();
    const qsizetype found = search.run().size();
    const bench::Clock::time_point end = bench::Clock::now();
    result.per_rate_s[current] = bench::ms_between(rate_start, end) / 1000;
    result.seconds = bench::ms_between(start, end) / 1000;
    if (found != 0)
        std::fprintf(stderr, "found %lld nodes on an empty line\n", (long long)found);
    return result;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::pair<const char*, std::optional<bool>> cases[] = {
        {"mode unknown (two attempts)", std::nullopt},
        {"mode known, --plain (one attempt)", false},
    };
    for (const auto& [name, mode] : cases) {
        const Result r = search_empty_line(mode);
        std::printf("%s:\n", name);
        for (auto it = r.per_rate_s.cbegin(); it != r.per_rate_s.cend(); ++it)
            std::printf("  %6d baud: %.2f s\n", it.key(), it.value());
        bench::row(QStringLiteral("12. all-baud search of an empty line, %1").arg(name),
                   QStringLiteral("%1 s (estimate %2 s: waits %3 s, line time %4 s)")
                       .arg(bench::fixed(r.seconds, 1), bench::fixed(r.estimate, 1),
                            bench::fixed(r.waits, 1), bench::fixed(r.estimate - r.waits, 1)),
                   QStringLiteral("< 90 s"), r.seconds < 90);
    }
    return 0;
}
