// Exchange times through the bus simulator, unpaced and paced at a line rate,
// to check that --line-rate gives the times a real cable would.
#include "bus_simulator.h"

#include "services/request_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

namespace {

class NullSink : public LogSink {
public:
    void log_message(const QString&) override {}
};

void measure(const char* label, int line_rate, int baud, const QString& frame, int rounds) {
    BusSimulator::Options options;
    options.line_rate = line_rate;
    BusSimulator sim(options);
    sim.add_node(NodeSetup::parse(QStringLiteral("1:baud=%1").arg(baud)));
    sim.start();
    NullSink sink;
    RequestService service(&sink);
    service.connect_serial(sim.device_path(), baud, QStringLiteral("N"), 8, 1);
    service.send_code(frame); // warm up
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < rounds; ++i)
        service.send_code(frame);
    const double per_exchange = double(timer.nsecsElapsed()) / 1e6 / rounds;
    const JournalEntry last = sim.journal().constLast();
    // Frame bytes plus its carriage return, and the reply line, at 10 bits a byte.
    const int rate = line_rate < 0 ? baud : line_rate;
    const double wire_ms =
        rate > 0 ? (last.bytes.size() + 1 + last.reply.size()) * 10.0 * 1000.0 / rate : 0;
    std::printf("%-28s %8.3f ms per exchange (line time %.3f ms, %d rounds)\n", label, per_exchange,
                wire_ms, rounds);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString query = QStringLiteral("/1?aA");
    measure("unpaced, 9600 set", 0, 9600, query, 200);
    measure("paced at 9600", 9600, 9600, query, 50);
    measure("paced at the line's 19200", -1, 19200, query, 50);
    measure("paced at 115200", 115200, 115200, query, 200);
    return 0;
}
