// Stop first: a 200-step program write runs on the offline page, the user
// clicks "停止步进" on the motor page. Counts the exchanges that reach the
// line between the click and the stop frame, and the time from the click to
// the stop frame's arrival at the bus (which sees a frame end only after a
// short quiet time), on a line paced at 9600 baud.
#include "bench_report.h"
#include "bus_simulator.h"

#include "services/async_loop.h"
#include "services/request_service.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/offline_program_window.h"
#include "views/station_info.h"

#include <QApplication>
#include <QListWidget>
#include <QPushButton>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

namespace {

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
    const int repeat = bench::repeats(argc, argv, 8);

    auto running = std::make_shared<std::atomic_bool>(true);
    AsyncLoop loop;
    loop.start(running);
    BusSimulator::Options options;
    options.line_rate = -1; // paced at the line's own rate
    BusSimulator bus(options);
    NodeSetup node;
    node.address = 1;
    bus.add_node(node);
    bus.start();

    std::mutex mutex;
    bench::Clock::time_point stop_arrived;
    bus.set_journal_callback([&](const JournalEntry& entry) {
        if (entry.text == "/1T1R") {
            std::lock_guard lock(mutex);
            stop_arrived = bench::Clock::now();
        }
    });

    MainWindowApp window(&loop, running);
    window.show();
    const QString path = bus.device_path();
    loop.submit([&window, path] {
            window.request_service()->connect_serial(path, 9600, QStringLiteral("N"), 8, 1.0);
            emit window.connection_state_changed_signal(MainWindowApp::ConnectionState::connected);
        })
        .result();
    auto* station =
        new StationInfo(KVX208_version{"1", "KVX208-B4", "KVX208-B4 V2 0 4", "", false});
    window.findChild<QListWidget*>(QStringLiteral("station_list"))->addItem(station);
    window.on_station_clicked(station);

    OfflineProgramWindow* offline = window.offline_program_page();
    for (int i = 0; i < 200; ++i)
        offline->add_row();
    auto* write =
        offline->findChild<QPushButton*>(QStringLiteral("write_offline_cmd_to_buffer_button"));
    // The page is built on demand; it is not shown here.
    window.motor_control_page()->ensure_built();
    auto* stop = window.motor_control_page()->findChild<QWidget*>(QStringLiteral("normal_mode_tab"))
                     ->findChild<QPushButton*>(QStringLiteral("stop_btn"));

    std::vector<double> click_to_stop, exchange_ms;
    int worst_between = 0;
    for (int i = 0; i < repeat; ++i) {
        bus.clear_journal();
        write->click();
        // Click at a different point of the write each time.
        const int click_after = 10 + (i * 160) / std::max(1, repeat - 1);
        if (!wait_for([&] { return bus.journal().size() >= click_after; }, 60000)) {
            std::fprintf(stderr, "the write did not start\n");
            return 1;
        }
        const auto clicked = bench::Clock::now();
        stop->click();
        const int at_click = int(bus.journal().size());
        if (!wait_for([&] { return write->isEnabled(); }, 60000)) {
            std::fprintf(stderr, "the write did not end\n");
            return 1;
        }
        wait_for([] { return false; }, 100);
        const QList<JournalEntry> journal = bus.journal();
        int stop_index = -1;
        for (int k = 0; k < journal.size(); ++k) {
            if (journal[k].text == "/1T1R") {
                stop_index = k;
                break;
            }
        }
        if (stop_index < 0) {
            std::fprintf(stderr, "no stop frame\n");
            return 1;
        }
        // Frames after the last one seen at the click, before the stop frame.
        const int between = std::max(0, stop_index - at_click);
        worst_between = std::max(worst_between, between);
        {
            std::lock_guard lock(mutex);
            click_to_stop.push_back(bench::ms_between(clicked, stop_arrived));
        }
        for (int k = 1; k < stop_index; ++k)
            exchange_ms.push_back(double(journal[k].time_us - journal[k - 1].time_us) / 1000);
        std::printf("  run %d: click after %d frames, stop frame %d, %d exchange(s) between, "
                    "%.1f ms to the stop frame\n",
                    i + 1, at_click, stop_index, between, click_to_stop.back());
        std::fflush(stdout);
    }
    const double exchange = bench::median(exchange_ms);
    const double slowest = *std::max_element(click_to_stop.begin(), click_to_stop.end());
    bench::row(QStringLiteral("9. stop during a 200-step write: exchanges between click and stop "
                              "frame (worst of %1)")
                   .arg(repeat),
               QString::number(worst_between), QStringLiteral("≤ 1"), worst_between <= 1);
    bench::row(QStringLiteral("9. stop during a 200-step write: click to stop frame (worst of %1; "
                              "one exchange %2 ms)")
                   .arg(repeat)
                   .arg(bench::fixed(exchange, 1)),
               bench::fixed(slowest, 1) + QStringLiteral(" ms"), QStringLiteral("≤ 100 ms"),
               slowest <= 100);
    loop.stop(); // before the window goes: queued log tasks point at it
    return 0;
}
