// The offline page's program table with long programs: a command set file of
// 100 and 1,000 steps loaded through the page's load task, and the same
// programs read back from a simulated node with "读命令Buffer". For each: the
// longest time the user-interface thread did not get to a timer ticking every
// 2 ms (the window is shown and painted offscreen meanwhile), and the memory
// the rows took, before and after "清空".
#include "bench_report.h"
#include "bus_simulator.h"

#include "services/async_loop.h"
#include "services/command_set_file.h"
#include "services/request_service.h"
#include "views/main_window.h"
#include "views/offline_program_window.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

template <typename F> bool wait_for(F done, int limit_ms) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > limit_ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Resident memory from /proc/self/statm, in kB, after malloc has given back
// what it can: the figure the user's system monitor shows.
long resident_kb() {
    malloc_trim(0);
    QFile file(QStringLiteral("/proc/self/statm"));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = file.readAll().split(' ');
    return fields.value(1).toLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

QList<OfflineCmd> program(int count) {
    QList<OfflineCmd> steps;
    const char* const cmds[] = {"A", "Z", "Z", "W", "T"};
    const int options[] = {1, 0, 1, 3, 0};
    for (int i = 0; i < count; ++i) {
        OfflineCmd step;
        step.number = i;
        step.cmd = QString::fromLatin1(cmds[i % 5]);
        step.option = options[i % 5];
        step.value = i % 5 == 3 ? (i % 4) << 8 | (i % 256) : i % 5 == 1 ? i % 4 : i;
        steps << step;
    }
    return steps;
}

// The longest interval between two ticks of a 2 ms timer while it runs.
class GapWatch {
public:
    GapWatch() {
        timer_.setInterval(2);
        timer_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, clock_.nsecsElapsed() / 1e6);
            clock_.restart();
        });
    }
    void start() {
        longest_ = 0;
        clock_.start();
        timer_.start();
    }
    double stop() {
        timer_.stop();
        return longest_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double longest_ = 0;
};

struct Figures {
    double gap_ms = 0;
    double cpu_ms = 0;        // the user-interface thread's processor time from start to end
    double kb_per_step = 0;   // resident
    double heap_per_step = 0; // bytes
    long after_clear_kb = 0;  // resident over the start, after "清空"
    long heap_after_clear = 0;
};

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    auto running = std::make_shared<std::atomic_bool>(true);
    AsyncLoop loop;
    loop.start(running);
    BusSimulator bus;
    NodeSetup node;
    node.address = 1;
    bus.add_node(node);
    bus.start();

    MainWindowApp window(&loop, running);
    window.resize(1000, 650);
    window.show();
    window.switch_window(2);
    OfflineProgramWindow* page = window.offline_program_page();
    RequestService* service = window.request_service();
    const QString device = bus.device_path();
    loop.submit([service, device] {
            service->connect_serial(device, 9600, QStringLiteral("N"), 8, 1.0);
        })
        .result();
    page->node_id.set(QStringLiteral("1"));
    auto* table = page->findChild<QTableView*>(QStringLiteral("table"));
    auto* read = page->findChild<QPushButton*>(QStringLiteral("read_buffer_button"));
    auto* clear = page->findChild<QPushButton*>(QStringLiteral("clear_button"));
    QAbstractItemModel* model = table->model();
    wait_for([] { return false; }, 200);

    QTemporaryDir dir;
    GapWatch watch;
    bool warmed = false;
    const auto measure = [&](int steps, auto start) {
        Figures figures;
        const long rss_before = resident_kb();
        const long long heap_before = bench::heap_in_use();
        watch.start();
        const double cpu_before = bench::thread_cpu_ms();
        start();
        if (!wait_for([&] { return model->rowCount() == steps && read->isEnabled(); }, 120000)) {
            std::fprintf(stderr, "%d steps did not arrive (%d rows)\n", steps, model->rowCount());
            std::exit(1);
        }
        // The last chunk's paint.
        wait_for([] { return false; }, 50);
        figures.gap_ms = watch.stop();
        figures.cpu_ms = bench::thread_cpu_ms() - cpu_before;
        const long rss_loaded = resident_kb();
        const long long heap_loaded = bench::heap_in_use();
        figures.kb_per_step = double(rss_loaded - rss_before) / steps;
        figures.heap_per_step = double(heap_loaded - heap_before) / steps;
        clear->click();
        wait_for([] { return false; }, 50);
        figures.after_clear_kb = resident_kb() - rss_before;
        figures.heap_after_clear = long(bench::heap_in_use() - heap_before);
        std::printf("  %d steps: longest UI gap %.1f ms, UI-thread CPU %.1f ms; resident %ld -> "
                    "%ld kB (%.2f kB a step), "
                    "heap +%lld B (%lld B a step); after clear resident %+ld kB, heap %+ld B\n",
                    steps, figures.gap_ms, figures.cpu_ms, rss_before, rss_loaded,
                    figures.kb_per_step, heap_loaded - heap_before,
                    (heap_loaded - heap_before) / steps, figures.after_clear_kb,
                    figures.heap_after_clear);
        std::fflush(stdout);
        return figures;
    };

    QList<Figures> loads, reads;
    // The first run pays for what the view and the fonts set up once; it is
    // not reported.
    for (const int steps : {100, 100, 1000}) {
        const QString path = dir.filePath(QStringLiteral("p%1.mcmds").arg(steps));
        const QList<OfflineCmd> prog = program(steps);
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(CommandSetFile::encode(prog)) < 0)
                return 1;
        }
        // The task the load button submits once its dialog returns the file.
        const Figures load = measure(steps, [&] {
            loop.submit([p = OfflineProgramWindow::Guard(page), path] {
                return OfflineProgramWindow::load_from_file_async(p, path);
            });
        });
        loop.submit([service, prog] { service->write_program(QStringLiteral("1"), prog, {}); })
            .result();
        const Figures readback = measure(steps, [&] { read->click(); });
        if (warmed) {
            loads << load;
            reads << readback;
        }
        warmed = true;
    }
    const auto report = [](const QString& what, const QList<Figures>& f, bool judge_clear) {
        const double gap = std::max(f[0].gap_ms, f[1].gap_ms);
        bench::row(
            QStringLiteral("Offline table: %1 of 100 / 1,000 steps: longest UI gap (UI-thread "
                           "CPU from start to end)")
                .arg(what),
            QStringLiteral("%1 ms / %2 ms (%3 ms / %4 ms)")
                .arg(bench::fixed(f[0].gap_ms, 1), bench::fixed(f[1].gap_ms, 1),
                     bench::fixed(f[0].cpu_ms, 1), bench::fixed(f[1].cpu_ms, 1)),
            QStringLiteral("≤ 100 ms"), gap <= 100);
        // A hundred steps are too few to tell from the page-sized steps of the
        // resident figure: the goal is judged at 1,000. What the heap keeps
        // after "清空" and does not grow with the steps is not the rows (the
        // log's lines, Qt's caches): given back means the same for 100 and
        // 1,000 steps.
        bench::row(QStringLiteral("Offline table: %1 of 100 / 1,000 steps: memory a step "
                                  "(resident, heap); over the start after \"清空\"")
                       .arg(what),
                   QStringLiteral("%1 kB, %2 B / %3 kB, %4 B; resident %5 kB / %6 kB, heap "
                                  "%7 B / %8 B")
                       .arg(bench::fixed(f[0].kb_per_step, 2))
                       .arg(qRound(f[0].heap_per_step))
                       .arg(bench::fixed(f[1].kb_per_step, 2))
                       .arg(qRound(f[1].heap_per_step))
                       .arg(f[0].after_clear_kb)
                       .arg(f[1].after_clear_kb)
                       .arg(f[0].heap_after_clear)
                       .arg(f[1].heap_after_clear),
                   judge_clear ? QStringLiteral("≤ 2 kB a step; given back")
                               : QStringLiteral("≤ 2 kB a step"),
                   f[1].kb_per_step <= 2 && f[1].heap_per_step <= 2048 &&
                       (!judge_clear || f[1].heap_after_clear - f[0].heap_after_clear < 64 * 1024));
    };
    report(QStringLiteral("load of a command set file"), loads, true);
    // A read logs its 2 N + 2 frames in the communication log, which keeps
    // them after "清空": what the heap holds then grows with the steps by
    // design, so it is shown, not judged.
    report(QStringLiteral("read back from the node"), reads, false);
    loop.stop(); // before the window goes: queued log tasks point at it
    return 0;
}
