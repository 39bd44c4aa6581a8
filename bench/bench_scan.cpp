// The station scan through the real main window, on simulated lines:
// - a line where no node answers: the scan's whole time, and the longest time
//   the user-interface thread went without processing events;
// - a scan asked for while a 200-step program write holds the line (paced at
//   9600 baud): the longest user-interface gap until the scan has ended;
// - a scan cancelled while a babbling node holds the line: the time from the
//   cancel to the scan's last line.
// A 5 ms heartbeat timer on the user-interface thread sees the gaps.
#include "bench_report.h"
#include "bus_simulator.h"

#include "services/async_loop.h"
#include "views/log_view.h"
#include "views/main_window.h"

#include <QAction>
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

QString last_log_line(const MainWindowApp& window) {
    const LogView* log = window.findChild<LogView*>(QStringLiteral("log_viewer"));
    return log->line_count() > 0 ? log->line_text(log->line_count() - 1) : QString();
}

bool scan_ended(const MainWindowApp& window) {
    return !window.scan_running() && last_log_line(window).startsWith(QStringLiteral("发现"));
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

// Records the instants the user-interface thread handled a 5 ms timer.
class Heartbeat {
public:
    Heartbeat() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(5);
        QObject::connect(&timer_, &QTimer::timeout,
                         [this] { beats_.push_back(bench::Clock::now()); });
        timer_.start();
    }
    void restart() {
        beats_.clear();
        beats_.push_back(bench::Clock::now());
    }
    // The longest time between two beats since restart(), up to now.
    double longest_gap_ms() {
        beats_.push_back(bench::Clock::now());
        double gap = 0;
        for (std::size_t k = 1; k < beats_.size(); ++k)
            gap = std::max(gap, bench::ms_between(beats_[k - 1], beats_[k]));
        return gap;
    }
    std::size_t count() const { return beats_.size(); }

private:
    QTimer timer_;
    std::vector<bench::Clock::time_point> beats_;
};

// A window connected to `bus`, its first scan ended.
std::unique_ptr<MainWindowApp> connected_window(AsyncLoop& loop,
                                                std::shared_ptr<std::atomic_bool> running,
                                                const BusSimulator& bus) {
    auto window = std::make_unique<MainWindowApp>(&loop, std::move(running));
    window->show();
    {
        MainWindowApp::SerialSettings settings = window->serial_settings();
        settings.port = bus.device_path();
        settings.baudrate = 9600;
        settings.parity = QStringLiteral("None");
        settings.parity_short = QStringLiteral("N");
        settings.databits = 8;
        settings.stopbits = 1.0;
        window->set_serial_settings(settings);
    }
    window->connect_serial();
    if (!wait_for([&] { return scan_ended(*window); }, 60000)) {
        std::fprintf(stderr, "the scan after connecting did not end\n");
        return nullptr;
    }
    return window;
}

void trigger_scan(MainWindowApp& window) {
    window.clear_log_viewer();
    window.findChild<QAction*>(QStringLiteral("scan_stations_action"))->trigger();
}

// Lets the window's queued work drain, then the window goes.
void close_window(std::unique_ptr<MainWindowApp>& window) {
    wait_for([] { return false; }, 300);
    window.reset();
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
    Heartbeat heartbeat;

    // 1. A line where no node answers.
    {
        BusSimulator bus;
        bus.start();
        auto window = connected_window(loop, running, bus);
        if (!window)
            return 1;
        bus.clear_journal();
        std::vector<double> totals, gaps;
        for (int i = 0; i < repeat; ++i) {
            wait_for([] { return false; }, 200); // settle
            heartbeat.restart();
            const auto start = bench::Clock::now();
            trigger_scan(*window);
            if (!wait_for([&] { return scan_ended(*window); }, 30000)) {
                std::fprintf(stderr, "the scan did not end\n");
                return 1;
            }
            const auto end = bench::Clock::now();
            const double gap = heartbeat.longest_gap_ms();
            const int frames = bus.journal().size();
            bus.clear_journal();
            totals.push_back(bench::ms_between(start, end));
            gaps.push_back(gap);
            std::printf("  scan %d: %.0f ms, longest gap %.0f ms, %zu beats, %d frames\n", i + 1,
                        totals.back(), gap, heartbeat.count(), frames);
        }
        const double total = bench::median(totals);
        const double gap = *std::max_element(gaps.begin(), gaps.end());
        // Each reply wait starts once the frame has left the wire: 30 waits of
        // 0.2 s, the line time of 15 plain (4-byte) and 15 check (6-byte)
        // identification frames at 9600 baud, and 0.2 s for the rest.
        const double goal_ms = 6200 + 15.0 * (4 + 6) * 10 * 1000 / 9600;
        bench::row(QStringLiteral("3. scan of an empty line: total (median of %1)").arg(repeat),
                   bench::fixed(total / 1000, 2) + QStringLiteral(" s"),
                   QStringLiteral("≤ %1 s").arg(bench::fixed(goal_ms / 1000, 2)), total <= goal_ms);
        bench::row(
            QStringLiteral("3. scan of an empty line: longest gap between event processings"),
            bench::fixed(gap / 1000, 3) + QStringLiteral(" s"), QStringLiteral("≤ 0.45 s"),
            gap <= 450);
        close_window(window);
    }

    // 2. A scan asked for during a 200-step program write, the line paced at
    // its own rate.
    {
        BusSimulator::Options options;
        options.line_rate = -1;
        BusSimulator bus(options);
        bus.add_node(NodeSetup::parse(QStringLiteral("1:product=KVX208-B4")));
        bus.start();
        auto window = connected_window(loop, running, bus);
        if (!window)
            return 1;
        std::vector<double> gaps;
        for (int i = 0; i < repeat; ++i) {
            wait_for([] { return false; }, 200);
            RequestService* service = window->request_service();
            const auto start = bench::Clock::now();
            TaskHandle write = loop.submit([service] {
                const QString node = QStringLiteral("1");
                service->offline_auto_run(node, 0);
                service->write_offline_cmd_num(node, 200);
                for (int r = 0; r < 200; ++r)
                    service->write_offline_cmd_to_buffer(
                        node, {r, QStringLiteral("A"), {}, r % 256, {}, r});
            });
            heartbeat.restart();
            trigger_scan(*window);
            bench::Clock::time_point written{};
            if (!wait_for(
                    [&] {
                        if (written == bench::Clock::time_point{} && write.is_finished())
                            written = bench::Clock::now();
                        return scan_ended(*window);
                    },
                    60000)) {
                std::fprintf(stderr, "the scan behind the write did not end\n");
                return 1;
            }
            const auto end = bench::Clock::now();
            write.result();
            gaps.push_back(heartbeat.longest_gap_ms());
            std::printf("  write %d: %.0f ms, scan ended after %.0f ms, longest gap %.0f ms, %zu "
                        "beats\n",
                        i + 1, bench::ms_between(start, written), bench::ms_between(start, end),
                        gaps.back(), heartbeat.count());
        }
        const double gap = *std::max_element(gaps.begin(), gaps.end());
        bench::row(QStringLiteral("3. scan during a 200-step program write: longest UI gap"),
                   bench::fixed(gap / 1000, 3) + QStringLiteral(" s"), QStringLiteral("≤ 0.45 s"),
                   gap <= 450);
        close_window(window);
    }

    // 3. A scan cancelled while node 2 babbles: the cancel comes 100 ms into
    // that node's identification.
    {
        BusSimulator::Options options;
        options.faults.babble_node = 2;
        BusSimulator bus(options);
        bus.add_node(NodeSetup::parse(QStringLiteral("1:product=KVX208-B4")));
        bus.add_node(NodeSetup::parse(QStringLiteral("2:product=KVX208-A1")));
        bus.start();
        auto window = connected_window(loop, running, bus);
        if (!window)
            return 1;
        {
            // For the detail log: how long node 2's identification holds the line.
            bench::Clock::time_point asked[16]{};
            QMetaObject::Connection on_address =
                QObject::connect(window.get(), &MainWindowApp::scan_address_signal, window.get(),
                                 [&](int index) { asked[index] = bench::Clock::now(); });
            trigger_scan(*window);
            wait_for([&] { return scan_ended(*window); }, 60000);
            QObject::disconnect(on_address);
            std::printf("  uncancelled scan: address 2 held the line %.0f ms\n",
                        bench::ms_between(asked[2], asked[3]));
        }
        std::vector<double> waits;
        for (int i = 0; i < repeat; ++i) {
            wait_for([] { return false; }, 200);
            bench::Clock::time_point cancelled{};
            QMetaObject::Connection on_address = QObject::connect(
                window.get(), &MainWindowApp::scan_address_signal, window.get(), [&](int index) {
                    if (index != 2)
                        return;
                    QTimer::singleShot(100, window.get(), [&] {
                        cancelled = bench::Clock::now();
                        window->stop_scan();
                    });
                });
            bench::Clock::time_point finished{};
            QMetaObject::Connection on_finished =
                QObject::connect(window.get(), &MainWindowApp::scan_finished_signal, window.get(),
                                 [&] { finished = bench::Clock::now(); });
            heartbeat.restart();
            trigger_scan(*window);
            if (!wait_for([&] { return scan_ended(*window); }, 60000)) {
                std::fprintf(stderr, "the cancelled scan did not end\n");
                return 1;
            }
            const auto end = bench::Clock::now();
            QObject::disconnect(on_address);
            QObject::disconnect(on_finished);
            if (cancelled == bench::Clock::time_point{}) {
                std::fprintf(stderr, "the scan ended before the cancel\n");
                return 1;
            }
            waits.push_back(bench::ms_between(cancelled, end));
            std::printf("  cancel %d: the task ended %.0f ms and the scan's last line showed %.0f "
                        "ms after the cancel, longest gap %.0f ms\n",
                        i + 1, bench::ms_between(cancelled, finished), waits.back(),
                        heartbeat.longest_gap_ms());
        }
        const double wait = *std::max_element(waits.begin(), waits.end());
        bench::row(QStringLiteral("3. cancel of a scan on a babbling line: to the scan's end "
                                  "(longest of %1)")
                       .arg(repeat),
                   bench::fixed(wait / 1000, 2) + QStringLiteral(" s"), QStringLiteral("≤ 0.5 s"),
                   wait <= 500);
        close_window(window);
    }

    loop.stop(); // before the window goes: queued log tasks point at it
    return 0;
}
