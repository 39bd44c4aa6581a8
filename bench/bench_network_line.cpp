// Lines behind a network serial server (ser2net on loopback, in front of the
// simulator's pseudo-terminal). One exchange through the server, raw and
// RFC 2217, against the same exchange on the pseudo-terminal directly
// (median and 99th percentile); and reading all axis parameters at 9600 baud
// over RFC 2217, the rate set through the server and the simulator paced at
// it, against the line time (every frame and reply byte at 10 bits, as
// bench_line_time counts it).
#include "bench_report.h"
#include "bus_simulator.h"

#include "services/port_open_error.h"
#include "services/request_service.h"
#include "support/ser2net_server.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <vector>

namespace {

struct Times {
    double median_us = 0;
    double p99_us = 0;
};

// ser2net takes a moment to let go of the device after a client leaves; a
// client of its other accepter meanwhile hears "Port's device already in use".
void connect_when_free(RequestService& service, const QString& port, int baud) {
    for (int attempt = 0;; ++attempt) {
        try {
            service.connect_serial(port, baud, QStringLiteral("N"), 8, 1);
            return;
        } catch (const PortOpenError& e) {
            if (attempt >= 100 || !QString::fromUtf8(e.what()).contains(u"already in use"))
                throw;
            QThread::msleep(20);
        }
    }
}

// `count` exchanges of one short query on `port`, each timed.
Times exchanges(const QString& port, int baud, int count) {
    RequestService service(nullptr);
    connect_when_free(service, port, baud);
    for (int i = 0; i < 20; ++i) // warm up: first exchanges on a fresh line
        service.send_code(QStringLiteral("/1?aS"));
    std::vector<double> us;
    us.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        const auto start = bench::Clock::now();
        const Kvx208::Answer answer = service.send_code(QStringLiteral("/1?aS"));
        us.push_back(bench::ms_between(start, bench::Clock::now()) * 1000);
        if (!answer.ok()) {
            std::printf("  !! exchange %d on %s: %s\n", i, qPrintable(port),
                        qPrintable(Kvx208::fault_text(answer.fault)));
            return {};
        }
    }
    return {bench::median(us), bench::quantile(us, 0.99)};
}

double line_time_ms(const QList<JournalEntry>& journal, int rate, int& frames, int& answered) {
    double bits = 0;
    frames = answered = 0;
    for (const JournalEntry& e : journal) {
        if (e.text.isEmpty())
            continue;
        ++frames;
        bits += (e.bytes.size() + 1) * 10.0;
        if (e.answered) {
            ++answered;
            bits += e.reply.size() * 10.0;
        }
    }
    return bits * 1000.0 / rate;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repeat = bench::repeats(argc, argv, 3);

    // 1. One exchange, unpaced line: what the server adds.
    {
        BusSimulator sim;
        sim.add_node(NodeSetup::parse(QStringLiteral("1:baud=115200")));
        sim.start();
        Ser2netServer server(sim.device_path(), 115200);
        if (!server.start()) {
            std::fprintf(stderr, "ser2net did not start: %s\n", qPrintable(server.output()));
            return 1;
        }
        const int count = 1000 * repeat;
        const Times direct = exchanges(sim.device_path(), 115200, count);
        const Times raw = exchanges(server.raw_name(), 115200, count);
        const Times telnet = exchanges(server.rfc2217_name(), 115200, count);
        std::printf("  %d exchanges each: pseudo-terminal %.0f us median, %.0f us p99; raw TCP "
                    "%.0f / %.0f us; RFC 2217 %.0f / %.0f us\n",
                    count, direct.median_us, direct.p99_us, raw.median_us, raw.p99_us,
                    telnet.median_us, telnet.p99_us);
        const auto added = [&](const char* mode, const Times& t) {
            const double median_ms = (t.median_us - direct.median_us) / 1000;
            const double p99_ms = (t.p99_us - direct.p99_us) / 1000;
            bench::row(QStringLiteral("14. One exchange through ser2net on loopback (%1), added to "
                                      "the pseudo-terminal's: median (p99)")
                           .arg(QString::fromLatin1(mode)),
                       QStringLiteral("%1 ms (%2 ms); %3 ms median through it")
                           .arg(bench::fixed(median_ms, 2), bench::fixed(p99_ms, 2),
                                bench::fixed(t.median_us / 1000, 2)),
                       QStringLiteral("≤ 1 ms at the median"), t.median_us > 0 && median_ms <= 1.0);
        };
        added("raw TCP", raw);
        added("RFC 2217", telnet);
    }

    // 2. read_all_param at 9600 over RFC 2217, the line paced at the rate the
    // tool set through the server; the same read on the pseudo-terminal
    // directly beside it, and the time between a reply's last byte and the
    // next frame's last byte beyond that frame's own line time (what each
    // exchange adds: the tool, and the server when there is one).
    {
        const int baud = 9600;
        BusSimulator::Options options;
        options.line_rate = -1;
        BusSimulator sim(options);
        sim.add_node(NodeSetup::parse(QStringLiteral("1:baud=%1").arg(baud)));
        sim.start();
        // Opened at another rate: only the tool's setting brings it to 9600.
        Ser2netServer server(sim.device_path(), 115200);
        if (!server.start()) {
            std::fprintf(stderr, "ser2net did not start: %s\n", qPrintable(server.output()));
            return 1;
        }
        struct Reads {
            std::vector<double> ratio;
            std::vector<double> added_us;
            double took_ms = 0, line_ms = 0;
            bool whole = true;
        };
        const auto reads = [&](const QString& port) {
            Reads r;
            RequestService service(nullptr);
            connect_when_free(service, port, baud);
            service.send_code(QStringLiteral("/1?aS"));
            for (int i = 0; i < repeat; ++i) {
                sim.clear_journal();
                const auto start = bench::Clock::now();
                const QList<MotorParam> params = service.read_all_param(QStringLiteral("1"));
                r.took_ms = bench::ms_between(start, bench::Clock::now());
                const QList<JournalEntry> journal = sim.journal();
                int frames = 0, answered = 0;
                r.line_ms = line_time_ms(journal, baud, frames, answered);
                r.whole = r.whole && frames == answered && !params.isEmpty();
                for (const JournalEntry& e : journal)
                    r.whole = r.whole && e.line_baud == baud;
                for (qsizetype k = 1; k < journal.size(); ++k) {
                    const JournalEntry& before = journal[k - 1];
                    const JournalEntry& next = journal[k];
                    const double own_us =
                        (before.reply.size() + next.bytes.size() + 1) * 10.0 * 1e6 / baud;
                    r.added_us.push_back(double(next.time_us - before.time_us) - own_us);
                }
                r.ratio.push_back(r.took_ms / r.line_ms);
                std::printf("  read_all_param on %s at %d: %.1f ms, line time %.1f ms "
                            "(%d frames, %d answered)\n",
                            qPrintable(port), baud, r.took_ms, r.line_ms, frames, answered);
            }
            return r;
        };
        const Reads direct = reads(sim.device_path());
        const Reads telnet = reads(server.rfc2217_name());
        const double over = (bench::median(telnet.ratio) - 1) * 100;
        const double direct_over = (bench::median(direct.ratio) - 1) * 100;
        bench::row(QStringLiteral("14. read_all_param at 9600 baud over RFC 2217 (ser2net): time "
                                  "against line time"),
                   QStringLiteral("%1 ms vs line time %2 ms (%3%4 %); on the pseudo-terminal "
                                  "directly %5%6 %; added per exchange %7 ms median over "
                                  "RFC 2217, %8 ms directly")
                       .arg(bench::fixed(telnet.took_ms, 1), bench::fixed(telnet.line_ms, 1),
                            over >= 0 ? "+" : "", bench::fixed(over, 1),
                            direct_over >= 0 ? "+" : "", bench::fixed(direct_over, 1),
                            bench::fixed(bench::median(telnet.added_us) / 1000, 2),
                            bench::fixed(bench::median(direct.added_us) / 1000, 2)),
                   QStringLiteral("within 5 %"), telnet.whole && direct.whole && over <= 5);
    }
    return 0;
}
