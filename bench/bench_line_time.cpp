// Operations of many exchanges against the bus simulator paced at a line
// rate, against the time the line itself needs: every frame and reply byte at
// 10 bits, plus the simulator's own latency. Reading all axis parameters at
// 9600 and 115200 baud, and writing a 1,000-step program at 115200. Then the
// parameter read on a line where 5 % of the replies come late: what each late
// reply costs, and that no read gives a value the node did not send.
#include "bench_report.h"
#include "bus_simulator.h"

#include "services/errors.h"
#include "services/request_service.h"

#include <QCoreApplication>

#include <poll.h>
#include <sys/prctl.h>

#include <cstdio>
#include <functional>
#include <mutex>

namespace {

// Keeps the lines as the window would get them, so their making is paid for.
class KeepingSink : public LogSink {
public:
    void log_message(const QString& message) override {
        std::lock_guard lock(mutex_);
        lines_ << message;
        if (lines_.size() > 10000)
            lines_.clear();
    }

private:
    std::mutex mutex_;
    QStringList lines_;
};

struct Run {
    double took_ms = 0;
    double line_ms = 0;
    int frames = 0;
    int answered = 0;
    bool verified = true;
    double tool_cpu_ms = 0; // CPU of the calling thread: the tool's own share
};

// Line time of the frames journaled: frame, its carriage return and the reply.
double line_time_ms(const QList<JournalEntry>& journal, int rate, int latency_ms, int& frames,
                    int& answered) {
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
    return bits * 1000.0 / rate + double(frames) * latency_ms;
}

using Operation = std::function<void(RequestService&)>;

// `line_rate` 0 leaves the line unpaced: what remains is the fixed cost of an
// exchange through the pseudo-terminal and the simulator.
Run measure(int baud, int line_rate, const QString& spec, const Operation& operation,
            const std::function<bool(const BusSimulator&)>& verify = {}) {
    BusSimulator::Options options;
    options.line_rate = line_rate;
    BusSimulator sim(options);
    sim.add_node(NodeSetup::parse(spec));
    sim.start();
    KeepingSink sink;
    RequestService service(&sink);
    service.connect_serial(sim.device_path(), baud, QStringLiteral("N"), 8, 1);
    service.send_code(QStringLiteral("/1?aS")); // first exchange on a fresh port
    sim.clear_journal();

    Run run;
    const auto start = bench::Clock::now();
    const double cpu_start = bench::thread_cpu_ms();
    operation(service);
    run.took_ms = bench::ms_between(start, bench::Clock::now());
    run.tool_cpu_ms = bench::thread_cpu_ms() - cpu_start;
    run.line_ms =
        line_time_ms(sim.journal(), baud, options.faults.latency_ms, run.frames, run.answered);
    run.verified = !verify || verify(sim);
    return run;
}

// How late a timed sleep of 100 us wakes on this machine, in us (median, mean).
std::pair<double, double> timer_lateness_us() {
    prctl(PR_SET_TIMERSLACK, 1UL); // as the simulator's thread
    std::vector<double> late;
    double sum = 0;
    for (int i = 0; i < 2000; ++i) {
        const auto start = bench::Clock::now();
        timespec ts{0, 100000};
        ::ppoll(nullptr, 0, &ts, nullptr);
        const double us =
            std::chrono::duration<double, std::micro>(bench::Clock::now() - start).count() - 100;
        late.push_back(us);
        sum += us;
    }
    return {bench::median(late), sum / double(late.size())};
}

void report(const char* figure, const char* what, int baud, const QList<Run>& runs,
            const Run& unpaced, int expected_frames) {
    std::vector<double> took, ratio;
    for (const Run& r : runs) {
        took.push_back(r.took_ms);
        ratio.push_back(r.took_ms / r.line_ms);
        std::printf("  %-14s %6d baud: %8.1f ms, line time %8.1f ms, %+6.1f %%, %.0f us over "
                    "per exchange, tool CPU %.0f us per exchange\n",
                    what, baud, r.took_ms, r.line_ms, (r.took_ms / r.line_ms - 1) * 100,
                    (r.took_ms - r.line_ms) * 1000 / r.frames, r.tool_cpu_ms * 1000 / r.frames);
        if (r.frames != expected_frames || r.answered != expected_frames || !r.verified)
            std::printf("  !! expected %d answered frames and the node's state\n", expected_frames);
    }
    std::printf("  %-14s unpaced line: %.0f us per exchange, tool CPU %.0f us per exchange\n", what,
                unpaced.took_ms * 1000 / unpaced.frames,
                unpaced.tool_cpu_ms * 1000 / unpaced.frames);
    const double over = (bench::median(ratio) - 1) * 100;
    bench::row(QString::fromLatin1(figure),
               QStringLiteral("%1 ms vs line time %2 ms (%3%4 %)")
                   .arg(bench::fixed(bench::median(took), 1), bench::fixed(runs.first().line_ms, 1),
                        over >= 0 ? "+" : "", bench::fixed(over, 1)),
               QStringLiteral("within 10 %"), over <= 10);
}

OfflineCmd program_step(int r) {
    OfflineCmd step;
    step.number = r;
    step.cmd = QString(QChar(u"ABCDEFGHIJ"[r % 10]));
    step.option = r % 256;
    step.value = (r * 37) % 65536;
    return step;
}

// read_all_param with 5 % of the replies 300 ms late (past the 0.2 s wait),
// queries asked again up to twice. Each late reply costs its wait, the quiet
// time that lets it pass and the question asked again.
void late_replies(int repeat) {
    const int baud = 115200;
    const QString spec = QStringLiteral("1:baud=%1").arg(baud);
    int reads = 0, right = 0, failed = 0, wrong = 0, late = 0;
    double extra_ms = 0;
    for (int i = 0; i < 10 * repeat; ++i) {
        BusSimulator::Options options;
        options.line_rate = baud;
        options.seed = quint32(1000 + i);
        BusSimulator sim(options);
        sim.add_node(NodeSetup::parse(spec));
        sim.start();
        KeepingSink sink;
        RequestService service(&sink);
        service.connect_serial(sim.device_path(), baud, QStringLiteral("N"), 8, 1);
        service.set_query_retries(2);
        const QList<MotorParam> truth = service.read_all_param(QStringLiteral("1"));
        FaultOptions faults;
        faults.late_ms = 300;
        faults.fault_rate = 0.05;
        sim.set_faults(faults);
        sim.clear_journal();
        const auto start = bench::Clock::now();
        ++reads;
        try {
            const QList<MotorParam> got = service.read_all_param(QStringLiteral("1"));
            ++(got == truth ? right : wrong);
        } catch (const ProtocolError&) {
            ++failed;
        }
        const double took = bench::ms_between(start, bench::Clock::now());
        int frames = 0, answered = 0;
        const double line = line_time_ms(sim.journal(), baud, 0, frames, answered);
        int late_here = 0;
        for (const JournalEntry& e : sim.journal())
            late_here += e.note.contains(QStringLiteral("late")) ? 1 : 0;
        late += late_here;
        extra_ms += took - line;
    }
    std::printf("  5 %% late: %d reads, %d right, %d failed, %d wrong; %d late replies, "
                "%.0f ms over the line time in all\n",
                reads, right, failed, wrong, late, extra_ms);
    const double per_late = late > 0 ? extra_ms / late : 0;
    bench::row(QStringLiteral("2. read_all_param at 115200 baud, 5 % of replies late: "
                              "time over the line per late reply"),
               QStringLiteral("%1 s (%2 late replies in %3 reads)")
                   .arg(bench::fixed(per_late / 1000, 2))
                   .arg(late)
                   .arg(reads),
               QStringLiteral("≤ 1.0 s"), late > 0 && per_late <= 1000);
    bench::row(QStringLiteral("2. read_all_param at 115200 baud, 5 % of replies late: "
                              "reads that gave a value the node did not send"),
               QString::number(wrong), QStringLiteral("0"), wrong == 0);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int repeat = bench::repeats(argc, argv, 5);
    const auto [late_median, late_mean] = timer_lateness_us();
    std::printf("  a timed 100 us sleep wakes %.0f us late (median), %.0f us (mean)\n", late_median,
                late_mean);

    const Operation read_params = [](RequestService& s) { s.read_all_param(QStringLiteral("1")); };
    for (const int baud : {9600, 115200}) {
        const QString spec = QStringLiteral("1:baud=%1").arg(baud);
        QList<Run> runs;
        for (int i = 0; i < repeat; ++i)
            runs << measure(baud, baud, spec, read_params);
        report(baud == 9600 ? "2. read_all_param at 9600 baud" : "2. read_all_param at 115200 baud",
               "read_all_param", baud, runs, measure(baud, 0, spec, read_params), 31);
    }

    constexpr int steps = 1000;
    const Operation write_program = [](RequestService& s) {
        const QString node = QStringLiteral("1");
        s.offline_auto_run(node, 0);
        s.write_offline_cmd_num(node, steps);
        for (int r = 0; r < steps; ++r)
            s.write_offline_cmd_to_buffer(node, program_step(r));
    };
    const auto program_stored = [](const BusSimulator& sim) {
        const QList<quint32> buffer = sim.snapshot(1)->offline_buffer;
        return buffer.size() == steps &&
               buffer.last() == Kvx208::pack_offline_cmd(program_step(steps - 1));
    };
    const QString spec = QStringLiteral("1:baud=115200");
    QList<Run> runs;
    for (int i = 0; i < repeat; ++i)
        runs << measure(115200, 115200, spec, write_program, program_stored);
    report("6. 1,000-step program write at 115200 baud", "program write", 115200, runs,
           measure(115200, 0, spec, write_program, program_stored), steps + 2);
    late_replies(repeat);
    return 0;
}
