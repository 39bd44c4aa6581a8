// The position plot on the user-interface thread as the status monitor feeds
// it: five axes polled every half second, a full ten-minute window, busy
// stretches coming and going, a missed reply now and then. Measures the
// thread's time per sample, the chart's repaint included.
#include "bench_report.h"

#include "views/position_plot.h"

#include <QApplication>
#include <QChart>
#include <QLineSeries>

#include <optional>

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int measured = bench::repeats(argc, argv, 600);

    PositionPlot plot;
    plot.set_axis_count(PositionPlot::max_axes);
    plot.resize(1000, 320);
    plot.show();
    QCoreApplication::processEvents();

    const qint64 start = 1'700'000'000'000;
    const qint64 step = 500;
    const qint64 filled = PositionPlot::window_ms / step;
    qint64 n = 0;
    const auto feed = [&] {
        QList<std::optional<qint64>> positions;
        for (int axis = 1; axis <= PositionPlot::max_axes; ++axis)
            positions << (n % 97 == axis ? std::nullopt
                                         : std::optional<qint64>((n * 37 * axis) % 20000));
        plot.add_sample(start + n * step, positions, quint32(n / 40 % 2 ? 0x15 : 0x0a));
        plot.repaint();
        ++n;
    };
    while (n < filled)
        feed();

    std::vector<double> costs;
    for (int i = 0; i < measured; ++i) {
        const double before = bench::thread_cpu_ms();
        feed();
        costs.push_back(bench::thread_cpu_ms() - before);
    }
    qsizetype points = 0;
    for (QLineSeries* run : plot.position_series(1))
        points += run->count();
    std::printf("samples %lld, axis 1 points kept %lld, series %lld\n", (long long)n,
                (long long)points, (long long)plot.chart()->series().size());
    const double median = bench::median(costs);
    const double worst = bench::quantile(costs, 1.0);
    std::printf("per sample: median %.2f ms, 99%% %.2f ms, worst %.2f ms\n", median,
                bench::quantile(costs, 0.99), worst);
    bench::row(QStringLiteral("Position plot: user-interface time per sample, full window"),
               QStringLiteral("%1 ms median, %2 ms worst")
                   .arg(bench::fixed(median, 1), bench::fixed(worst, 1)),
               QStringLiteral("≤ 50 ms"), worst <= 50);
    return 0;
}
