// A station scan of a line where no node answers, through the real main
// window: its whole time, and the longest time the user-interface thread went
// without processing events, seen by a 5 ms heartbeat timer.
#include "bench_report.h"
#include "bus_simulator.h"

#include "services/async_loop.h"
#include "views/log_view.h"
#include "views/main_window.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <cstdio>

namespace {

QString last_log_line(const MainWindowApp& window) {
    const LogView* log = window.log_viewer;
    return log->line_count() > 0 ? log->line_text(log->line_count() - 1) : QString();
}

// Processes events until `done` holds; false after `limit_ms`.
template <typename F> bool wait_for(F done, int limit_ms) {
    const auto start = bench::Clock::now();
    while (!done()) {
        if (bench::ms_between(start, bench::Clock::now()) > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int repeat = bench::repeats(argc, argv, 3);

    auto running = std::make_shared<std::atomic_bool>(true);
    AsyncLoop loop;
    loop.start(running);
    BusSimulator bus; // no node on the line
    bus.start();

    MainWindowApp window(&loop, running);
    window.show();
    window.selected_port = bus.device_path();
    window.selected_baudrate = 9600;
    window.selected_parity = QStringLiteral("None");
    window.selected_parity_short = QStringLiteral("N");
    window.selected_databits = 8;
    window.selected_stopbits = 1.0;
    // The connect starts a scan of its own; let it end first.
    window.connect_serial();
    if (!wait_for([&] { return last_log_line(window).startsWith(QStringLiteral("发现")); },
                  30000)) {
        std::fprintf(stderr, "the scan after connecting did not end\n");
        return 1;
    }

    std::vector<bench::Clock::time_point> beats;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&beats] { beats.push_back(bench::Clock::now()); });
    heartbeat.start();
    QAction* scan = window.findChild<QAction*>(QStringLiteral("scan_stations_action"));

    bus.clear_journal();
    std::vector<double> totals, gaps;
    for (int i = 0; i < repeat; ++i) {
        wait_for([] { return false; }, 200); // settle
        beats.clear();
        const auto start = bench::Clock::now();
        beats.push_back(start);
        scan->trigger(); // the scan runs inside, on this thread
        const auto end = bench::Clock::now();
        beats.push_back(end);
        double gap = 0;
        for (std::size_t k = 1; k < beats.size(); ++k)
            gap = std::max(gap, bench::ms_between(beats[k - 1], beats[k]));
        const int frames = bus.journal().size();
        bus.clear_journal();
        totals.push_back(bench::ms_between(start, end));
        gaps.push_back(gap);
        std::printf("  scan %d: %.0f ms, longest gap %.0f ms, %zu beats, %d frames\n", i + 1,
                    totals.back(), gap, beats.size() - 2, frames);
    }
    const double total = bench::median(totals);
    const double gap = *std::max_element(gaps.begin(), gaps.end());
    bench::row(QStringLiteral("3. scan of an empty line: total (median of %1)").arg(repeat),
               bench::fixed(total / 1000, 2) + QStringLiteral(" s"), QStringLiteral("≤ 6.2 s"),
               total <= 6200);
    bench::row(QStringLiteral("3. scan of an empty line: longest gap between event processings"),
               bench::fixed(gap / 1000, 3) + QStringLiteral(" s"), QStringLiteral("≤ 0.45 s"),
               gap <= 450);
    loop.stop(); // before the window goes: queued log tasks point at it
    return 0;
}
