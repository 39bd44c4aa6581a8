// A station left monitoring for 30 days, simulated at speed: the status
// monitor's traffic (a poll every 0.5 s, 8 log lines each, as the transport
// logs frames and replies) reaches the window's communication log through
// its slot, with the arrival times of a real month. The log keeps its
// default limit and writes the lines that leave memory to its file, as
// `kvx208 --log-file` does. Measures, at the end of every simulated day,
// the lines and memory held; over the whole run, the longest the
// user-interface thread went without handling events (work is handed to it
// 256 polls at a time, two minutes of a real station); and once a day a find
// text typed into the full log, a character every 60 ms.
// A real station gives the log's file thread 0.5 s for every 8 lines; at
// speed it would fall behind, so once a simulated hour, outside what is
// measured, the benchmark waits for it to catch up.
// Usage: bench_log_month [DAYS]   (30)
#include "bench_report.h"
#include "find_typing.h"

#include "services/async_loop.h"
#include "services/log_archive.h"
#include "views/log_view.h"
#include "views/main_window.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>

namespace {

using namespace std::chrono_literals;

constexpr int lines_per_poll = 8;
constexpr qint64 poll_ms = 500;
constexpr qint64 polls_per_day = 24 * 3600 * 1000 / poll_ms;
constexpr int polls_per_step = 256;

// The lines of one status poll of node 1: limit inputs, busy axes, and the
// positions of four axes, frames and replies.
void poll_lines(qint64 poll, QString* lines) {
    const auto number = [](qint64 value) {
        return QStringLiteral("%1").arg(value % 1000000, 6, 10, QLatin1Char('0'));
    };
    lines[0] = QStringLiteral(">>>/1?aS");
    lines[1] = QStringLiteral("<<<b'` %1 0'").arg(poll % 16);
    lines[2] = QStringLiteral(">>>/1?aB");
    lines[3] = QStringLiteral("<<<b'` %1'").arg(poll % 4 == 0 ? 1 : 0);
    lines[4] = QStringLiteral(">>>/1?aP");
    lines[5] = QStringLiteral("<<<b'` %1,%2,%3,%4'")
                   .arg(number(poll * 7), number(poll * 3), number(poll * 11), number(poll));
    lines[6] = QStringLiteral(">>>/1?aL");
    lines[7] = QStringLiteral("<<<b'` %1,0'").arg(poll % 2);
}

double mb(double bytes) {
    return bytes / (1024.0 * 1024.0);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir state;
    // The log's file in a folder of its own, not the user's state folder.
    qputenv("XDG_STATE_HOME", state.path().toLocal8Bit());
    QApplication app(argc, argv);
    const int days = bench::repeats(argc, argv, 30);

    auto running = std::make_shared<std::atomic_bool>(true);
    AsyncLoop loop;
    loop.start(running);
    auto window = std::make_unique<MainWindowApp>(&loop, running);
    LogView* view = window->findChild<LogView*>(QStringLiteral("log_viewer"));
    window->show();
    if (!window->set_log_file(true)) {
        std::fprintf(stderr, "cannot write the log's file in %s\n", qPrintable(state.path()));
        return 1;
    }
    QCoreApplication::processEvents();
    const long long heap_start = bench::heap_in_use();
    const long rss_start = bench::status_kb("VmRSS");
    std::printf("  limit %lld lines; log file %s; %d days of %lld polls, %d lines each\n",
                (long long)view->max_lines(), qPrintable(MainWindowApp::log_file_path()), days,
                (long long)polls_per_day, lines_per_poll);

    // A month that starts now, as the station's clock says.
    const qint64 start_ms = QDateTime::currentMSecsSinceEpoch();
    QString lines[lines_per_poll];
    double longest_step_ms = 0, longest_step_cpu_ms = 0, longest_line_ms = 0;
    double longest_typing_busy = 0, longest_typing_wall = 0;
    long rss_day2 = 0, rss_max = 0;
    long long heap_max = 0;
    qsizetype held_max = 0;
    const auto run_start = bench::Clock::now();
    qint64 poll = 0;
    for (int day = 1; day <= days; ++day) {
        for (qint64 p = 0; p < polls_per_day; p += polls_per_step) {
            const auto step_start = bench::Clock::now();
            const double step_cpu = bench::thread_cpu_ms();
            for (int k = 0; k < polls_per_step; ++k, ++poll) {
                poll_lines(poll, lines);
                const qint64 at = start_ms + poll * poll_ms;
                for (int i = 0; i < lines_per_poll; ++i) {
                    const auto line_start = bench::Clock::now();
                    window->append_log_message(lines[i], true, at + i);
                    longest_line_ms = std::max(longest_line_ms,
                                               bench::ms_between(line_start, bench::Clock::now()));
                }
            }
            QCoreApplication::processEvents();
            const double step_ms = bench::ms_between(step_start, bench::Clock::now());
            const double step_busy = bench::thread_cpu_ms() - step_cpu;
            if (step_busy > 20)
                std::printf("  day %d, poll %lld: a step of %.1f ms (busy %.1f ms)\n", day,
                            (long long)poll, step_ms, step_busy);
            longest_step_ms = std::max(longest_step_ms, step_ms);
            longest_step_cpu_ms = std::max(longest_step_cpu_ms, step_busy);
            held_max = std::max(held_max, view->store().kept());
            if ((p / polls_per_step) % 28 == 27) // about an hour
                view->archive()->flush();
        }
        // The user looks for something once a day.
        const bench::TypingGap typing =
            bench::type_into_find_bar(view, QStringLiteral("<<<b'` 99"), 60ms);
        longest_typing_busy = std::max(longest_typing_busy, typing.busy_ms);
        longest_typing_wall = std::max(longest_typing_wall, typing.wall_ms);
        const long long heap = bench::heap_in_use() - heap_start;
        const long rss = bench::status_kb("VmRSS") - rss_start;
        heap_max = std::max(heap_max, heap);
        rss_max = std::max(rss_max, rss);
        if (day == 2)
            rss_day2 = rss;
        std::printf("  day %2d: %lld lines held, %lld dropped, %lld in the file; heap +%.1f MB, "
                    "resident +%.1f MB; find typed: longest gap %.1f ms (busy %.1f ms); %.0f s "
                    "so far\n",
                    day, (long long)view->store().kept(), (long long)view->store().dropped(),
                    (long long)view->archive()->lines_written(), mb(double(heap)),
                    double(rss) / 1024, typing.wall_ms, typing.busy_ms,
                    bench::ms_between(run_start, bench::Clock::now()) / 1000);
        std::fflush(stdout);
    }
    view->archive()->flush();
    qint64 on_disk = 0;
    QStringList files;
    for (const QFileInfo& file :
         QDir(state.path() + QStringLiteral("/kvx208")).entryInfoList(QDir::Files, QDir::Name)) {
        on_disk += file.size();
        files << file.fileName();
    }
    const long peak = bench::status_kb("VmHWM") - rss_start;
    const qint64 lines_fed = poll * lines_per_poll;
    std::printf("  %lld lines fed in %.0f s; files: %s (%.0f MB); peak resident +%.1f MB; "
                "%lld lines lost on the way to the file\n",
                (long long)lines_fed, bench::ms_between(run_start, bench::Clock::now()) / 1000,
                qPrintable(files.join(u' ')), mb(double(on_disk)), double(peak) / 1024,
                (long long)view->archive()->lines_lost());

    const qsizetype limit = view->max_lines();
    const double growth_after_day2 = double(rss_max - rss_day2) / 1024;
    bench::row(QStringLiteral("13. %1-day monitoring session at speed (%2 lines, log file on): "
                              "lines and memory held")
                   .arg(days)
                   .arg(lines_fed),
               QStringLiteral("at most %1 lines (limit %2); heap at most +%3 MB, resident at "
                              "most +%4 MB (peak +%5 MB), +%6 MB after day 2; %7 lines in the "
                              "file, %8 MB on disk")
                   .arg(held_max)
                   .arg(limit)
                   .arg(bench::fixed(mb(double(heap_max)), 1))
                   .arg(bench::fixed(double(rss_max) / 1024, 1))
                   .arg(bench::fixed(double(peak) / 1024, 1))
                   .arg(bench::fixed(growth_after_day2, 1))
                   .arg(view->archive()->lines_written())
                   .arg(bench::fixed(mb(double(on_disk)), 0)),
               QStringLiteral("lines ≤ limit; resident ≤ 120 MB over the start and flat after "
                              "day 2 (≤ 10 MB)"),
               held_max <= limit && rss_max <= 120 * 1024 && growth_after_day2 <= 10 &&
                   view->archive()->lines_lost() == 0);
    bench::row(QStringLiteral("13. %1-day monitoring session at speed: longest UI gap").arg(days),
               QStringLiteral("%1 ms (busy %2 ms) for 256 polls; one line, a drop included: "
                              "%3 ms; find typed daily: %4 ms (busy %5 ms)")
                   .arg(bench::fixed(longest_step_ms, 1), bench::fixed(longest_step_cpu_ms, 1),
                        bench::fixed(longest_line_ms, 1), bench::fixed(longest_typing_wall, 1),
                        bench::fixed(longest_typing_busy, 1)),
               QStringLiteral("≤ 50 ms"),
               std::max({longest_step_cpu_ms, longest_typing_busy}) <= 50);

    window->set_log_file(false);
    loop.stop();
    return 0;
}
