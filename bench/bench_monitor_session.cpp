// An eight-hour monitoring session, compressed: the motor page's status
// monitor polls a simulated node (motor 5 on, live positions on; the
// simulator in a process of its own, so that its own record of every frame
// is not counted) with no
// pause between polls, 57,600 polls in all, as many as eight hours at two
// polls a second, with the plot's clock advancing half a second per poll.
// Axis 1 moves now and then, so busy stretches come and go. Measures the
// growth of the process's resident memory from the first polls to the end,
// the log's lines and the plot's points kept.
//
// The worker may run at most a few polls ahead of the window: without the
// pause it polls faster than the window takes the results in, and the queue
// of undelivered results would be an artefact of the compression (in a real
// session polls are 0.5 s apart, far more than the window needs for one).
#include "bench_report.h"

#include "services/async_loop.h"
#include "services/request_service.h"
#include "views/log_view.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/status_monitor.h"
#include "views/position_plot.h"
#include "views/station_info.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QLineSeries>
#include <QListWidget>
#include <QProcess>
#include <QPushButton>

#include <QScopeGuard>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

constexpr qint64 session_polls = 8 * 60 * 60 * 2;
constexpr qint64 polls_between_moves = 1200; // ten minutes of the session
constexpr qint64 polls_ahead = 5;

template <typename F> bool wait_for(F done, int limit_ms) {
    const auto start = bench::Clock::now();
    while (!done()) {
        if (bench::ms_between(start, bench::Clock::now()) > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

double mb(long kb) {
    return double(kb) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 target = bench::repeats(argc, argv, int(session_polls));

    auto running = std::make_shared<std::atomic_bool>(true);
    AsyncLoop loop;
    loop.start(running);
    QProcess sim;
    sim.start(QStringLiteral("./kvx208-sim"),
              {QStringLiteral("--node"), QStringLiteral("1:motor5")});
    if (!sim.waitForStarted() || !sim.waitForReadyRead(10000)) {
        std::fprintf(stderr, "the simulator did not start\n");
        return 1;
    }
    const QString path = QString::fromLocal8Bit(sim.readLine()).trimmed();
    const auto end_sim = qScopeGuard([&sim] {
        sim.kill();
        sim.waitForFinished();
    });
    // Polls ended on the worker, counted where the poll's time is taken.
    std::atomic<qint64> polls_sent{0};

    // Maximised on a full-HD screen: the plot is shown and painted.
    MainWindowApp window(&loop, running);
    window.resize(1920, 1040);
    window.show();
    MotorControlWindow* page = window.motor_control_page();
    std::atomic<qint64> polls_seen{0};
    QObject::connect(page->status_monitor(), &StatusMonitor::live_positions_signal, &app,
                     [&polls_seen] { ++polls_seen; });
    // Half a second of the session per poll, none of the wall clock. The
    // clock is read on the worker once a poll has ended: there it holds the
    // worker until the window has caught up.
    std::atomic<qint64> session_clock{1'700'000'000'000};
    page->status_monitor()->set_poll_timing(std::chrono::milliseconds(0), [&] {
        ++polls_sent;
        while (polls_sent - polls_seen > polls_ahead && running->load())
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        return session_clock += 500;
    });

    loop.submit([&window, path] {
            window.request_service()->connect_serial(path, 9600, QStringLiteral("N"), 8, 1.0);
            emit window.connection_state_changed_signal(MainWindowApp::ConnectionState::connected);
        })
        .result();
    auto* station =
        new StationInfo(KVX208_version{"1", "KVX208-B4", "KVX208-B4 V2 0 4", "", false});
    window.findChild<QListWidget*>(QStringLiteral("station_list"))->addItem(station);
    window.on_station_clicked(station);
    window.findChild<QPushButton*>(QStringLiteral("motor_control_btn"))->click();

    auto* target_field = page->findChild<QLineEdit*>(QStringLiteral("posi_target_position"));
    auto* absolute = page->findChild<QCheckBox*>(QStringLiteral("posi_isabsolute"));
    auto* start = page->findChild<QWidget*>(QStringLiteral("normal_mode_tab"))
                      ->findChild<QPushButton*>(QStringLiteral("start_btn"));
    auto* plot = page->findChild<PositionPlot*>(QStringLiteral("position_plot"));
    LogView* log = window.findChild<LogView*>(QStringLiteral("log_viewer"));
    absolute->setChecked(true);

    // The first polls, once the page's own read is done: the start line.
    if (!wait_for([&] { return polls_seen >= 100 && page->holds_node_values(); }, 60000)) {
        std::fprintf(stderr, "the monitor did not start\n");
        return 1;
    }
    const long rss_start = bench::status_kb("VmRSS");
    const long long heap_start = bench::heap_in_use();
    const qint64 lines_start = log->store().size();
    const qint64 polls_start = polls_seen;
    const auto began = bench::Clock::now();
    std::printf("start: %lld polls, %lld lines, resident %.1f MB\n", (long long)polls_start,
                (long long)lines_start, mb(rss_start));

    qint64 next_move = polls_seen + polls_between_moves;
    qint64 next_report = polls_seen + 5000;
    qint64 widest_backlog = 0;
    int moves = 0;
    auto last_print = bench::Clock::now();
    while (polls_seen < target) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        if (qEnvironmentVariableIsSet("KVX_BENCH_TRACE") &&
            bench::ms_between(last_print, bench::Clock::now()) > 1000) {
            last_print = bench::Clock::now();
            std::printf("trace: seen %lld sent %lld lines %lld rss %.1f\n", (long long)polls_seen,
                        (long long)polls_sent, (long long)log->store().size(),
                        mb(bench::status_kb("VmRSS")));
            std::fflush(stdout);
        }
        widest_backlog = std::max(widest_backlog, polls_sent - polls_seen);
        if (polls_seen >= next_move) {
            // 2,000 steps at 1,000 steps a second, out and back in turn.
            target_field->setText(moves % 2 ? QStringLiteral("0") : QStringLiteral("2000"));
            start->click();
            ++moves;
            next_move += polls_between_moves;
        }
        if (polls_seen >= next_report) {
            std::printf("%lld polls, %lld lines, resident %.1f MB, backlog %lld polls\n",
                        (long long)polls_seen, (long long)log->store().size(),
                        mb(bench::status_kb("VmRSS")), (long long)(polls_sent - polls_seen));
            std::fflush(stdout);
            next_report += 5000;
        }
    }
    page->findChild<QCheckBox*>(QStringLiteral("port_status_monitor"))->setChecked(false);
    if (!wait_for([&] { return page->status_monitor()->pollers() == 0 && polls_sent <= polls_seen; }, 120000)) {
        std::fprintf(stderr, "the monitor did not end\n");
        return 1;
    }
    wait_for([] { return false; }, 500);
    const double seconds = bench::ms_between(began, bench::Clock::now()) / 1000;
    const long rss_end = bench::status_kb("VmRSS");
    const long long heap_end = bench::heap_in_use();
    const long peak = bench::status_kb("VmHWM");
    const qint64 polls = polls_seen - polls_start;
    const qint64 lines = log->store().size() - lines_start;
    qsizetype points = 0;
    for (int axis = 1; axis <= PositionPlot::max_axes; ++axis) {
        for (QLineSeries* run : plot->position_series(axis))
            points += run->count();
    }
    std::printf("end: %lld polls in %.1f s (%lld in all), %lld lines (%.2f a poll), %d moves, "
                "%lld lines in the log\n",
                (long long)polls, seconds, (long long)polls_seen, (long long)lines,
                double(lines) / double(std::max<qint64>(1, polls)), moves,
                (long long)log->store().size());
    std::printf("plot: %lld points kept, %d axes, widest backlog %lld polls\n", (long long)points,
                plot->axis_count(), (long long)widest_backlog);
    std::printf("resident: %.1f MB at the start, %.1f MB at the end, peak %.1f MB\n", mb(rss_start),
                mb(rss_end), mb(peak));
    // What the log's own store holds for the lines of the session: their
    // UTF-8 texts and a 16-byte record each.
    qint64 text_bytes = 0;
    for (qsizetype i = lines_start; i < log->store().size(); ++i)
        text_bytes += log->store().utf8(i).size();
    std::printf("log store: %.1f MB for the session's lines (%.1f B of text a line + 16 B)\n",
                double(text_bytes + 16 * lines) / 1048576,
                double(text_bytes) / double(std::max<qint64>(1, lines)));
    std::printf("heap in use: %.1f MB at the start, %.1f MB at the end (%.0f B a log line)\n",
                double(heap_start) / 1048576, double(heap_end) / 1048576,
                double(heap_end - heap_start) / double(std::max<qint64>(1, lines)));
    const double growth = mb(rss_end - rss_start);
    bench::row(QStringLiteral("4. eight-hour monitoring session, compressed (%1 polls, %2 log "
                              "lines): resident memory growth")
                   .arg(polls_seen.load())
                   .arg(log->store().size()),
               QStringLiteral("%1 MB (peak %2 MB over the start)")
                   .arg(bench::fixed(growth, 1), bench::fixed(mb(peak - rss_start), 1)),
               QStringLiteral("≤ 60 MB"), growth <= 60);
    loop.stop(); // before the window goes: queued log tasks point at it
    return 0;
}
