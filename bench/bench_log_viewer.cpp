// The communication log fed as a long monitoring session feeds it: device
// tasks on the worker log their frames and replies in bursts, and the lines
// reach the viewer through log_signal. Measures, at 1,000, 1,000,000 and
// 3,000,000 lines, the memory each line holds and the user-interface thread's
// cost per appended line; the longest stall of that thread while lines arrive
// at 2,000 a second with times shown; how long the user-interface thread is
// held while a find text is typed into the largest log, and while it is
// saved; and, as detail, what hiding the polls costs there. The line limit
// is raised above the largest size: here every line stays.
#include "bench_report.h"
#include "find_typing.h"

#include "services/async_loop.h"
#include "views/log_view.h"
#include "views/main_window.h"

#include <QApplication>
#include <QFileInfo>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>

#include <QCoro/QCoroTimer>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

// A frame or its reply, as the transport logs them.
// Numbers of one width, so that lines at every log size are alike and only
// the size of the log differs between the measurements.
QString log_line(int n) {
    const auto number = [](int value, int digits) {
        return QStringLiteral("%1").arg(value, digits, 10, QLatin1Char('0'));
    };
    if (n % 2 == 0)
        return QStringLiteral(">>>/1aM%1B%2R").arg(n % 5 + 1).arg(number(n % 1000000, 6));
    return QStringLiteral("<<<b'` %1,%2,%3,%4'")
        .arg(number(n % 1000000, 6), number((n + 1000) % 1000000, 6), number(n * 3 % 1000000, 6),
             number(n % 997, 3));
}

// Counts the paints of the widget it filters.
class PaintCounter : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint)
            ++count;
        return QObject::eventFilter(watched, event);
    }
};

class Session {
public:
    Session() {
        loop.start(running);
        window = std::make_unique<MainWindowApp>(&loop, running);
        window->findChild<LogView*>(QStringLiteral("log_viewer"))->viewport()->installEventFilter(&paints);
        window->show();
        QCoreApplication::processEvents();
    }
    ~Session() {
        loop.stop(); // before the window goes: queued log tasks point at it
    }

    int lines() const { return int(window->findChild<LogView*>(QStringLiteral("log_viewer"))->line_count()); }

    // Appends on this thread through the viewer's own slot, for filling fast;
    // one exchange in four is a status poll, as while monitoring.
    void fill_to(int count) {
        for (int n = lines(); n < count; ++n) {
            window->append_log_message(log_line(n), n % 8 < 2);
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

    // What taking in one burst of lines costs this thread, per line: the
    // lines and the one paint of the view that follows them. Without the
    // paint the figure would hang on whether the paint timer happened to
    // fire inside the measurement.
    Cost append_cost(int burst) {
        const int target = lines() + burst;
        burst_from_worker(burst);
        const int paints_before = paints.count;
        const auto start = bench::Clock::now();
        const double cpu_start = bench::thread_cpu_ms();
        while (lines() < target ||
               (paints.count == paints_before && bench::Clock::now() - start < 1s))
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
        LogView* viewer = window->findChild<LogView*>(QStringLiteral("log_viewer"));
        return viewer->viewport()->rect().contains(viewer->row_rect(viewer->row_count() - 1));
    }

    // Milliseconds `step` keeps this thread busy.
    template <typename F> static double busy_ms(F step) {
        const double start = bench::thread_cpu_ms();
        step();
        return bench::thread_cpu_ms() - start;
    }

    std::shared_ptr<std::atomic_bool> running = std::make_shared<std::atomic_bool>(true);
    AsyncLoop loop;
    PaintCounter paints;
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

struct Memory {
    double heap, resident; // bytes per line
};

Memory memory_per_line(const Session& s, long long heap_empty, long rss_empty_kb) {
    const double lines = s.lines();
    return {double(bench::heap_in_use() - heap_empty) / lines,
            double(bench::status_kb("VmRSS") - rss_empty_kb) * 1024 / lines};
}

void print_size(const Session& s, const Session::Cost& c, const Memory& m, double paint_ms) {
    std::printf("  %7d lines: %.1f us per appended line (%.1f us CPU), repaint %.1f ms, "
                "%.0f B heap / %.0f B resident per line\n",
                s.lines(), c.wall_us, c.cpu_us, paint_ms, m.heap, m.resident);
}

void print_stall(int from, int seconds, const Session::Stall& stall) {
    std::printf("  2000 lines/s with times shown for %d s from %d lines: longest stall %.1f ms "
                "(busy %.1f ms of it)\n",
                seconds, from, stall.wall_ms, stall.cpu_ms);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int seconds = bench::repeats(argc, argv, 10);
    constexpr int small = 1000, middle = 1000000, large = 3000000;
    constexpr int burst = 62; // the lines of one parameter read

    Session s;
    LogView* view = s.window->findChild<LogView*>(QStringLiteral("log_viewer"));
    view->set_max_lines(4000000);
    view->set_show_times(true);
    QCoreApplication::processEvents();
    const long long heap_empty = bench::heap_in_use();
    const long rss_empty = bench::status_kb("VmRSS");

    s.fill_to(small);
    const Memory memory_small = memory_per_line(s, heap_empty, rss_empty);
    const Session::Cost cost_small = median_cost(s, 15, burst);
    print_size(s, cost_small, memory_small, s.repaint_ms());
    const Session::Stall stall_small = s.longest_stall(2000, 31ms, std::chrono::seconds(seconds));
    print_stall(small, seconds, stall_small);

    s.fill_to(middle);
    const Memory memory_middle = memory_per_line(s, heap_empty, rss_empty);
    const Session::Cost cost_middle = median_cost(s, 15, burst);
    print_size(s, cost_middle, memory_middle, s.repaint_ms());

    s.fill_to(large);
    const Memory memory_large = memory_per_line(s, heap_empty, rss_empty);
    const Session::Cost cost_large = median_cost(s, 15, burst);
    print_size(s, cost_large, memory_large, s.repaint_ms());
    const Session::Stall stall_large = s.longest_stall(2000, 31ms, std::chrono::seconds(seconds));
    print_stall(large, seconds, stall_large);
    std::printf("  newest line in view: %s\n", s.newest_line_visible() ? "yes" : "no");

    // What the user's own actions cost on the largest log.
    QTemporaryDir dir;
    QString save_error = QStringLiteral("not done");
    QObject::connect(view, &LogView::save_done_signal,
                     [&save_error](const QString&, const QString& e) { save_error = e; });
    const auto save_start = bench::Clock::now();
    const double save_ui_ms =
        Session::busy_ms([&] { view->save_in_background(dir.filePath("log.txt")); });
    // A 5 ms heartbeat shows how long the window goes without handling events.
    double save_gap_ms = 0;
    auto last_beat = bench::Clock::now();
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] {
        const auto now = bench::Clock::now();
        save_gap_ms = std::max(save_gap_ms, bench::ms_between(last_beat, now));
        last_beat = now;
    });
    heartbeat.start();
    while (view->saving())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    heartbeat.stop();
    const double save_ms = bench::ms_between(save_start, bench::Clock::now());
    // Synchronous, as the find bar searched before: what a keystroke held the window.
    const double find_ms = Session::busy_ms([&] { view->find(QStringLiteral("absent"), true); });
    const double hide_ms = Session::busy_ms([&] { view->set_hide_polls(true); });
    const double show_ms = Session::busy_ms([&] { view->set_hide_polls(false); });
    std::printf("  at %d lines: save in the background %.0f ms (%s, %lld bytes; the window busy "
                "%.1f ms to start it, longest gap meanwhile %.1f ms), a synchronous find with "
                "no match %.0f ms, hide polls %.0f ms, show them %.0f ms\n",
                s.lines(), save_ms, save_error.isEmpty() ? "saved" : qPrintable(save_error),
                (long long)QFileInfo(dir.filePath("log.txt")).size(), save_ui_ms, save_gap_ms,
                find_ms, hide_ms, show_ms);
    // A character every 60 ms: a quick typist. Texts found nowhere, so that
    // every search reads every line.
    const bench::TypingGap ascii =
        bench::type_into_find_bar(view, QStringLiteral("absent"), 60ms);
    const bench::TypingGap chinese =
        bench::type_into_find_bar(view, QStringLiteral("未找到的行"), 60ms);
    for (const auto& [name, gap] : {std::pair{"absent", ascii}, std::pair{"未找到的行", chinese}})
        std::printf("  find bar, \"%s\" typed at %d lines: longest gap %.1f ms (busy %.1f ms), "
                    "outcome %.0f ms after the last character (%s)\n",
                    name, s.lines(), gap.wall_ms, gap.busy_ms, gap.to_result_ms,
                    gap.found ? "found" : "not found");

    const double ratio = cost_large.cpu_us / cost_small.cpu_us;
    bench::row(QStringLiteral("4. log viewer: UI-thread CPU per appended line at 1,000 / "
                              "1,000,000 / 3,000,000 lines"),
               QStringLiteral("%1 us / %2 us / %3 us (x%4); wall %5 us / %6 us / %7 us")
                   .arg(bench::fixed(cost_small.cpu_us, 1), bench::fixed(cost_middle.cpu_us, 1),
                        bench::fixed(cost_large.cpu_us, 1), bench::fixed(ratio, 2),
                        bench::fixed(cost_small.wall_us, 1), bench::fixed(cost_middle.wall_us, 1),
                        bench::fixed(cost_large.wall_us, 1)),
               QStringLiteral("at 3,000,000 ≤ 1.5 x at 1,000"), ratio <= 1.5);
    const double per_line = std::max(
        {memory_middle.heap, memory_middle.resident, memory_large.heap, memory_large.resident});
    bench::row(QStringLiteral("4. log viewer: memory per line at 1,000 / 1,000,000 / 3,000,000"),
               QStringLiteral("heap %1 / %2 / %3 B, resident %4 / %5 / %6 B")
                   .arg(memory_small.heap, 0, 'f', 0)
                   .arg(memory_middle.heap, 0, 'f', 0)
                   .arg(memory_large.heap, 0, 'f', 0)
                   .arg(memory_small.resident, 0, 'f', 0)
                   .arg(memory_middle.resident, 0, 'f', 0)
                   .arg(memory_large.resident, 0, 'f', 0),
               QStringLiteral("≤ 64 B from 1,000,000 lines on"), per_line <= 64);
    const double typing_busy = std::max(ascii.busy_ms, chinese.busy_ms);
    bench::row(QStringLiteral("4. log viewer: find typed at 3,000,000 lines, a character every "
                              "60 ms: longest UI gap (busy / wall)"),
               QStringLiteral("\"absent\" %1 ms / %2 ms, \"未找到的行\" %3 ms / %4 ms; outcome "
                              "%5 ms / %6 ms after the last character")
                   .arg(bench::fixed(ascii.busy_ms, 1), bench::fixed(ascii.wall_ms, 1),
                        bench::fixed(chinese.busy_ms, 1), bench::fixed(chinese.wall_ms, 1),
                        bench::fixed(ascii.to_result_ms, 0), bench::fixed(chinese.to_result_ms, 0)),
               QStringLiteral("≤ 50 ms"), typing_busy <= 50);
    bench::row(QStringLiteral("4. log viewer: save of 3,000,000 lines in the background: UI time "
                              "(to start it / longest gap while it runs)"),
               QStringLiteral("%1 ms / %2 ms; saved in %3 ms")
                   .arg(bench::fixed(save_ui_ms, 1), bench::fixed(save_gap_ms, 1),
                        bench::fixed(save_ms, 0)),
               QStringLiteral("≤ 50 ms"), save_ui_ms <= 50 && save_gap_ms <= 50 &&
                                             save_error.isEmpty());
    const double busy = std::max(stall_small.cpu_ms, stall_large.cpu_ms);
    bench::row(QStringLiteral(
                   "4. log viewer: longest UI stall at 2,000 lines/s, times shown (busy / wall)"),
               QStringLiteral("%1 ms / %2 ms from 1,000 lines; %3 ms / %4 ms from 3,000,000")
                   .arg(bench::fixed(stall_small.cpu_ms, 1), bench::fixed(stall_small.wall_ms, 1),
                        bench::fixed(stall_large.cpu_ms, 1), bench::fixed(stall_large.wall_ms, 1)),
               QStringLiteral("≤ 50 ms"), busy <= 50);
    return 0;
}
