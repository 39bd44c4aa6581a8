// The communication log fed as a long monitoring session feeds it: device
// tasks on the worker log their frames and replies in bursts, and the lines
// reach the viewer through log_signal. Measures the user-interface thread's
// cost per appended line with 1,000 and with 200,000 lines shown, the memory
// each line holds, and the longest stall of the user-interface thread while
// lines arrive at 2,000 a second.
#include "bench_report.h"

#include "services/async_loop.h"
#include "views/main_window.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextEdit>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// A frame or its reply, as the transport logs them.
QString log_line(int n) {
    if (n % 2 == 0)
        return QStringLiteral(">>>/1aM%1B%2R").arg(n % 5 + 1).arg(n);
    return QStringLiteral("<<<b'` %1,%2,%3,%4'").arg(n).arg(n + 1000).arg(n * 3).arg(n % 997);
}

class Session {
public:
    Session() {
        loop.start(running);
        window = std::make_unique<MainWindowApp>(&loop, running);
        window->show();
        QCoreApplication::processEvents();
    }
    ~Session() {
        loop.stop(); // before the window goes: queued log tasks point at it
    }

    int lines() const { return window->log_viewer->document()->blockCount(); }

    // Appends on this thread through the viewer's own slot, for filling fast.
    void fill_to(int count) {
        for (int n = lines(); n < count; ++n) {
            window->append_log_message(log_line(n));
            if (n % 1000 == 0)
                QCoreApplication::processEvents();
        }
        QCoreApplication::processEvents();
    }

    // One device task on the worker logs `count` lines; returns once their
    // emissions wait in this thread's queue.
    void burst_from_worker(int count) {
        const int first = lines();
        MainWindowApp* w = window.get();
        loop.submit([w, first, count] {
                for (int i = 0; i < count; ++i)
                    w->log_message(log_line(first + i));
            })
            .result();
        loop.submit([] {}).result(); // after every log task of the burst
    }

    struct Cost {
        double wall_us, cpu_us; // per line
    };

    // What taking in one burst of lines costs this thread, per line.
    Cost append_cost(int burst) {
        const int target = lines() + burst;
        burst_from_worker(burst);
        const auto start = bench::Clock::now();
        const double cpu_start = bench::thread_cpu_ms();
        while (lines() < target)
            QCoreApplication::processEvents();
        return {std::chrono::duration<double, std::micro>(bench::Clock::now() - start).count() /
                    burst,
                (bench::thread_cpu_ms() - cpu_start) * 1000 / burst};
    }

    double repaint_ms() {
        const auto start = bench::Clock::now();
        window->repaint();
        return bench::ms_between(start, bench::Clock::now());
    }

    struct Stall {
        double wall_ms; // longest time between two heartbeats
        double cpu_ms;  // most CPU this thread used between two heartbeats
    };

    // Lines arrive at `per_second` in bursts every `period`; a 5 ms heartbeat
    // timer shows how long this thread went without handling events.
    Stall longest_stall(int per_second, std::chrono::milliseconds period,
                        std::chrono::seconds length) {
        struct Beat {
            bench::Clock::time_point at;
            double cpu_ms;
        };
        std::vector<Beat> beats;
        beats.reserve(length.count() * 400);
        QTimer heartbeat;
        heartbeat.setTimerType(Qt::PreciseTimer);
        heartbeat.setInterval(5);
        QObject::connect(&heartbeat, &QTimer::timeout, [&beats] {
            beats.push_back({bench::Clock::now(), bench::thread_cpu_ms()});
        });
        const int per_burst = int(per_second * period.count() / 1000);
        const int bursts = int(length / period);
        const int target = lines() + per_burst * bursts;
        MainWindowApp* w = window.get();
        const int first = lines();
        heartbeat.start();
        beats.push_back({bench::Clock::now(), bench::thread_cpu_ms()});
        loop.submit([w, first, per_burst, bursts, period]() -> QCoro::Task<> {
            const auto start = bench::Clock::now();
            for (int b = 0; b < bursts; ++b) {
                for (int i = 0; i < per_burst; ++i)
                    w->log_message(log_line(first + b * per_burst + i));
                const auto next = start + (b + 1) * period;
                const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(
                    next - bench::Clock::now());
                co_await QCoro::sleepFor(std::max(wait, 0ms));
            }
        });
        while (lines() < target)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        heartbeat.stop();
        beats.push_back({bench::Clock::now(), bench::thread_cpu_ms()});
        Stall stall{0, 0};
        for (std::size_t k = 1; k < beats.size(); ++k) {
            stall.wall_ms =
                std::max(stall.wall_ms, bench::ms_between(beats[k - 1].at, beats[k].at));
            stall.cpu_ms = std::max(stall.cpu_ms, beats[k].cpu_ms - beats[k - 1].cpu_ms);
        }
        return stall;
    }

    bool newest_line_visible() const {
        QCoreApplication::processEvents(); // the view follows after the burst
        QTextEdit* viewer = window->log_viewer;
        QTextCursor end(viewer->document());
        end.movePosition(QTextCursor::End);
        return viewer->viewport()->rect().contains(viewer->cursorRect(end));
    }

    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    AsyncLoop loop;
    std::unique_ptr<MainWindowApp> window;
};

// Medians over several bursts.
Session::Cost median_cost(Session& s, int bursts, int burst) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < bursts; ++i) {
        const Session::Cost c = s.append_cost(burst);
        wall.push_back(c.wall_us);
        cpu.push_back(c.cpu_us);
    }
    return {bench::median(wall), bench::median(cpu)};
}

void print_cost(const Session& s, const Session::Cost& c, double paint_ms) {
    std::printf("  %7d lines: %.1f us per appended line (%.1f us CPU), repaint %.1f ms\n",
                s.lines(), c.wall_us, c.cpu_us, paint_ms);
}

void print_stall(int from, int seconds, const Session::Stall& stall) {
    std::printf(
        "  2000 lines/s for %d s from %d lines: longest stall %.1f ms (busy %.1f ms of it)\n",
        seconds, from, stall.wall_ms, stall.cpu_ms);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = bench::repeats(argc, argv, 10);
    constexpr int small = 1000, large = 200000, burst = 62; // the lines of one parameter read

    Session s;
    s.fill_to(small);
    const Session::Cost cost_small = median_cost(s, 15, burst);
    print_cost(s, cost_small, s.repaint_ms());
    const Session::Stall stall_small = s.longest_stall(2000, 31ms, std::chrono::seconds(seconds));
    print_stall(small, seconds, stall_small);

    const int before_lines = s.lines();
    const long long heap_before = bench::heap_in_use();
    const long rss_before = bench::status_kb("VmRSS");
    s.fill_to(large);
    const double added = s.lines() - before_lines;
    const double heap_per_line = double(bench::heap_in_use() - heap_before) / added;
    const double rss_per_line = double(bench::status_kb("VmRSS") - rss_before) * 1024 / added;
    std::printf("  filled to %d lines: heap %.0f B per line, resident %.0f B per line\n", s.lines(),
                heap_per_line, rss_per_line);

    const Session::Cost cost_large = median_cost(s, 15, burst);
    print_cost(s, cost_large, s.repaint_ms());
    const Session::Stall stall_large = s.longest_stall(2000, 31ms, std::chrono::seconds(seconds));
    print_stall(large, seconds, stall_large);
    std::printf("  newest line in view: %s\n", s.newest_line_visible() ? "yes" : "no");

    const double ratio = cost_large.cpu_us / cost_small.cpu_us;
    bench::row(
        QStringLiteral("4. log viewer: UI-thread CPU per appended line at 1,000 / 200,000 lines"),
        QStringLiteral("%1 us / %2 us (x%3); wall %4 us / %5 us")
            .arg(bench::fixed(cost_small.cpu_us, 1), bench::fixed(cost_large.cpu_us, 1),
                 bench::fixed(ratio, 2), bench::fixed(cost_small.wall_us, 1),
                 bench::fixed(cost_large.wall_us, 1)),
        QStringLiteral("at 200,000 ≤ 1.5 x at 1,000"), ratio <= 1.5);
    const double per_line = std::max(heap_per_line, rss_per_line);
    bench::row(QStringLiteral("4. log viewer: memory per line"),
               QStringLiteral("%1 B heap, %2 B resident")
                   .arg(heap_per_line, 0, 'f', 0)
                   .arg(rss_per_line, 0, 'f', 0),
               QStringLiteral("< 1 kB"), per_line < 1024);
    const double busy = std::max(stall_small.cpu_ms, stall_large.cpu_ms);
    bench::row(QStringLiteral("4. log viewer: longest UI stall at 2,000 lines/s (busy / wall)"),
               QStringLiteral("%1 ms / %2 ms from 1,000 lines; %3 ms / %4 ms from 200,000")
                   .arg(bench::fixed(stall_small.cpu_ms, 1), bench::fixed(stall_small.wall_ms, 1),
                        bench::fixed(stall_large.cpu_ms, 1), bench::fixed(stall_large.wall_ms, 1)),
               QStringLiteral("≤ 50 ms"), busy <= 50);
    return 0;
}
