// An exchange with a node that never stops sending, at 9600 baud on a paced
// line: the read must give up within its bound. And a check-mode exchange
// whose reply verifies, against a plain one: the check-mode reading rule may
// add no wait when the check bytes are right, 0x0A among them or not.
#include "bench_report.h"
#include "bus_simulator.h"
#include "reply_encoder.h"

#include "services/request_service.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

class NullSink : public LogSink {
public:
    void log_message(const QString&) override {}
};

std::vector<double> babbling_exchanges(int rounds) {
    BusSimulator::Options options;
    options.line_rate = -1;
    options.faults.babble_node = 2;
    BusSimulator sim(options);
    sim.add_node(NodeSetup::parse(QStringLiteral("1")));
    sim.add_node(NodeSetup::parse(QStringLiteral("2")));
    sim.start();
    NullSink sink;
    RequestService service(&sink);
    service.connect_serial(sim.device_path(), 9600, QStringLiteral("N"), 8, 1);
    std::vector<double> took;
    for (int i = 0; i < rounds; ++i) {
        const auto start = bench::Clock::now();
        const QString reply = service.send_code(QStringLiteral("/2?aS")).text;
        took.push_back(bench::ms_between(start, bench::Clock::now()));
        if (reply != u"Error")
            std::printf("  !! babbling node gave '%s'\n", qPrintable(reply));
        // A frame to node 1 silences the babble before the next round.
        if (service.send_code(QStringLiteral("/1?aS")).text != u"` 0")
            std::printf("  !! node 1 not heard after the babble\n");
    }
    return took;
}

// The first maximum speed whose "?aV" reply from node 10 has 0x0A as its low check byte.
int speed_with_line_feed_check_byte() {
    for (int speed = 0; speed < 100000; ++speed) {
        const QByteArray line = ReplyEncoder::checked(
            10, '0', QStringLiteral("` %1,1000,1000,1000").arg(speed).toLatin1());
        if (line[line.size() - 3] == '\n')
            return speed;
    }
    return 0;
}

double median_exchange_ms(RequestService& service, const QString& frame, int rounds) {
    std::vector<double> took;
    for (int i = 0; i < rounds; ++i) {
        const auto start = bench::Clock::now();
        service.send_code(frame);
        took.push_back(bench::ms_between(start, bench::Clock::now()));
    }
    return bench::median(took);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int rounds = bench::repeats(argc, argv, 10);

    const std::vector<double> babble = babbling_exchanges(rounds);
    const double worst = bench::quantile(babble, 1.0);
    std::printf("  babbling line, 9600 baud: median %.0f ms, longest %.0f ms over %d exchanges\n",
                bench::median(babble), worst, rounds);
    bench::row(
        QStringLiteral("7. exchange on a babbling line at 9600 baud: longest of %1").arg(rounds),
        bench::fixed(worst / 1000, 3) + QStringLiteral(" s"), QStringLiteral("<= 1.0 s"),
        worst <= 1000);

    // Unpaced, so that any wait of the reading rule stands out.
    BusSimulator sim;
    sim.add_node(NodeSetup::parse(QStringLiteral("1:baud=115200")));
    sim.add_node(NodeSetup::parse(QStringLiteral("10:check,baud=115200")));
    sim.start();
    NullSink sink;
    RequestService service(&sink);
    service.connect_serial(sim.device_path(), 115200, QStringLiteral("N"), 8, 1);
    if (!service.get_version(QStringLiteral(":")))
        std::printf("  !! node 10 not identified\n");
    const int speed = speed_with_line_feed_check_byte();
    service.send_code(QStringLiteral("/1aM1V%1R").arg(speed));
    service.send_code(QStringLiteral("/:aM1V%1R").arg(speed));
    const QString expected = QStringLiteral("` %1,1000,1000,1000").arg(speed);
    if (service.send_code(QStringLiteral("/:?aV")).text != expected)
        std::printf("  !! check-mode reply with 0x0A check byte not read whole\n");
    const int n = 300;
    const double plain = median_exchange_ms(service, QStringLiteral("/1?aV"), n);
    const double checked = median_exchange_ms(service, QStringLiteral("/:?aV"), n);
    const double plain_status = median_exchange_ms(service, QStringLiteral("/1?aS"), n);
    const double checked_status = median_exchange_ms(service, QStringLiteral("/:?aS"), n);
    std::printf("  unpaced pty: plain ?aV %.3f ms, check ?aV (0x0A check byte) %.3f ms, "
                "plain ?aS %.3f ms, check ?aS %.3f ms (medians of %d)\n",
                plain, checked, plain_status, checked_status, n);
    const double extra = std::max(checked - plain, checked_status - plain_status);
    bench::row(QStringLiteral("7. check-mode reply that verifies: time over a plain one"),
               bench::fixed(extra, 3) + QStringLiteral(" ms"),
               QStringLiteral("no added wait (< 1 ms)"), extra < 1.0);
    return 0;
}
