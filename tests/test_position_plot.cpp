// The positions of all axes read in one exchange, and the plot that draws
// them over the last ten minutes with busy stretches shaded.
#include "bus_simulator.h"
#include "services/position_reader.h"
#include "services/request_service.h"
#include "support/log_collector.h"
#include "views/position_plot.h"

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QDateTime>
#include <QLegendMarker>
#include <QLineSeries>
#include <QScopeGuard>
#include <QTest>
#include <QTranslator>

#include <optional>

using Positions = std::optional<QList<qint64>>;
using Sample = QList<std::optional<qint64>>;

// Lets QTest::addColumn and QFETCH carry a Positions through QVariant. The macro specialises a Qt
// template, so it has to stay at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(Positions)

namespace {

// Times are compared as chart x values, which are doubles. This start plus hours of milliseconds
// stays far below 2^53, so double(t0 + 500) is exact.
constexpr qint64 t0 = 1'700'000'000'000; // a fixed start for synthetic times

QList<QPointF> points_of(const QLineSeries* series) {
    return series->points();
}

// Every run of one axis as its list of points, oldest first.
QList<QList<QPointF>> runs(const QList<QLineSeries*>& series) {
    QList<QList<QPointF>> out;
    for (const QLineSeries* s : series)
        out << points_of(s);
    return out;
}

// Joins the runs into one list and so loses where the gaps were. Use runs() when a test is about
// gaps, and this one when only the points count.
QList<QPointF> all_points(const QList<QLineSeries*>& series) {
    QList<QPointF> out;
    for (const QLineSeries* s : series)
        out << points_of(s);
    return out;
}

// An axis counts as shown only if the legend has a marker for its entry and that marker is
// visible, so a missing marker reads the same as a hidden one.
bool legend_shown(const PositionPlot& plot, int axis) {
    const QList<QLegendMarker*> markers = plot.chart()->legend()->markers(plot.legend_series(axis));
    return !markers.isEmpty() && markers.first()->isVisible();
}

// Every series the plot keeps must be in its chart, and the chart must hold
// nothing else than those and the legend entries.
bool chart_holds_exactly_the_traces(const PositionPlot& plot) {
    // The bands go in as area series; the lines from busy_series() are left out on purpose, so one
    // added to the chart as a series of its own would fail the comparison.
    QList<QAbstractSeries*> expected;
    for (int axis = 1; axis <= PositionPlot::max_axes; ++axis) {
        expected << plot.legend_series(axis);
        for (QLineSeries* s : plot.position_series(axis))
            expected << s;
        for (QAreaSeries* s : plot.busy_bands(axis))
            expected << s;
    }
    QList<QAbstractSeries*> actual = plot.chart()->series();
    // Only membership matters, not the order in which series joined the chart, so both pointer
    // lists are sorted first. A leftover, a missing series or one counted twice still makes them
    // differ.
    std::sort(expected.begin(), expected.end());
    std::sort(actual.begin(), actual.end());
    return expected == actual;
}

} // namespace

// QTest runs each private slot as a test and feeds it the rows of the slot with the same name plus
// _data. The tests that draw build their own plot, so none depends on what another left behind.
// Except for the simulator test, times are passed in rather than read from the clock.
class TestPositionPlot : public QObject {
    Q_OBJECT

private slots:
    // Positions() is an empty optional, meaning no positions at all, which is not the same as an
    // empty list. The list is the field after the first space and must hold four or five values.
    void parse_positions_data() {
        QTest::addColumn<QString>("reply");
        QTest::addColumn<Positions>("expected");
        QTest::newRow("four axes")
            << "?aA 10,-20,30,40" << Positions(QList<qint64>{10, -20, 30, 40});
        QTest::newRow("five axes") << "?aA 1,2,3,4,-5" << Positions(QList<qint64>{1, 2, 3, 4, -5});
        QTest::newRow("32-bit ends") << "?aA 2147483647,-2147483648,0,0"
                                     << Positions(QList<qint64>{2147483647, -2147483648LL, 0, 0});
        // Whatever follows the space after the list is ignored, so the x does no harm.
        QTest::newRow("trailing field") << "?aA 1,2,3,4 x" << Positions(QList<qint64>{1, 2, 3, 4});
        QTest::newRow("Error") << "Error" << Positions();
        QTest::newRow("empty reply") << "" << Positions();
        QTest::newRow("no field 1") << "?aA" << Positions();
        QTest::newRow("empty field 1") << "?aA " << Positions();
        // The field right after the first space is empty here. The reply is refused; the list is
        // not searched for further along.
        QTest::newRow("two spaces") << "?aA  1,2,3,4" << Positions();
        // The space ends the field at "1,", which leaves one value and an empty element.
        QTest::newRow("space in the list") << "?aA 1, 2,3,4" << Positions();
        QTest::newRow("non-numeric element") << "?aA 1,x,3,4" << Positions();
        QTest::newRow("empty element") << "?aA 1,,3,4" << Positions();
        QTest::newRow("trailing comma") << "?aA 1,2,3,4," << Positions();
        // QString's number conversions ignore surrounding white space, so a parser leaning on them
        // alone would read "4\r" as 4. This row requires a refusal.
        QTest::newRow("carriage return") << "?aA 1,2,3,4\r" << Positions();
        QTest::newRow("hex element") << "?aA 1,0x2,3,4" << Positions();
        // One more than the largest signed 32-bit value. The qint64 elements could hold it, so the
        // limit has to be checked by the parser itself.
        QTest::newRow("past 32 bits") << "?aA 2147483648,2,3,4" << Positions();
        QTest::newRow("three values") << "?aA 1,2,3" << Positions();
        QTest::newRow("six values") << "?aA 1,2,3,4,5,6" << Positions();
    }

    void parse_positions() {
        QFETCH(QString, reply);
        QFETCH(Positions, expected);
        QCOMPARE(position_reader::parse_positions(reply), expected);
    }

    void plot_follows_a_moving_simulated_axis() {
        BusSimulator sim;
        sim.add_node(NodeSetup::parse(QStringLiteral("1")));
        sim.start();
        // Declared before the service, which keeps a pointer to it, so that it is destroyed after
        // the service.
        LogCollector sink;
        RequestService service(&sink);
        service.connect_serial(sim.device_path(), 9600, QStringLiteral("N"), 8, 1);

        // Unaddressed: nobody answers, which is no positions, not zeros.
        QCOMPARE(service.read_positions(QStringLiteral("2")), Positions());

        const Positions at_rest = service.read_positions(QStringLiteral("1"));
        QCOMPARE(at_rest, Positions(QList<qint64>{0, 0, 0, 0}));

        // Axis 2 runs forward at constant speed, far enough to stay busy.
        service.start_stepping_relative(QStringLiteral("1"), 2, 1, QStringLiteral("1000000"));
        // A failing QVERIFY or QCOMPARE returns from the function at once. The guard stops the
        // motor on that path too, and runs before the service it refers to is destroyed.
        const auto stop = qScopeGuard([&] { service.stop_stepping_all(QStringLiteral("1")); });

        PositionPlot plot;
        plot.resize(640, 300);
        plot.show();
        QList<qint64> axis2;
        // One round as a monitor would do it: read positions, read status, hand both to the plot.
        // The plot gets every sample, repeated positions included, while axis2 records only values
        // that grew. Four of those prove movement.
        const auto poll = [&] {
            const Positions positions = service.read_positions(QStringLiteral("1"));
            const auto [port_status, run_status] = service.read_status(QStringLiteral("1"));
            Q_UNUSED(port_status);
            Sample sample;
            if (positions)
                for (qint64 p : *positions)
                    sample << p;
            // A missing status must stay unknown. Turning it into 0 would tell the plot that every
            // axis was idle.
            const std::optional<quint32> busy =
                run_status ? std::optional<quint32>(quint32(*run_status)) : std::nullopt;
            plot.add_sample(QDateTime::currentMSecsSinceEpoch(), sample, busy);
            if (positions && (axis2.isEmpty() || positions->at(1) > axis2.last()))
                axis2 << positions->at(1);
            return axis2.size() >= 4;
        };
        // Each evaluation of poll() takes another sample, and the macro may evaluate it again
        // after it first succeeds. The checks below therefore ask for at least four points and
        // compare with the last value, not with a fixed count.
        QTRY_VERIFY_WITH_TIMEOUT(poll(), 20000);

        const QList<QPointF> drawn = all_points(plot.position_series(2));
        QVERIFY(drawn.size() >= 4);
        for (qsizetype i = 1; i < drawn.size(); ++i) {
            // Equal times are allowed, because two polls may fall within the same millisecond of
            // the clock.
            QVERIFY(drawn[i].x() >= drawn[i - 1].x());
            QVERIFY2(drawn[i].y() >= drawn[i - 1].y(), "axis 2 moves forward only");
        }
        // The loop above would also accept a flat line, so the ends are compared strictly.
        QVERIFY(drawn.last().y() > drawn.first().y());
        QCOMPARE(drawn.last().y(), double(axis2.last()));
        // One unbroken run while every poll was answered.
        QCOMPARE(plot.position_series(2).size(), 1);

        // Axis 2 was busy through every poll: its band covers the whole run.
        QCOMPARE(plot.busy_series(2).size(), 1);
        // The busy line carries the same points as the position run, so the shading ends exactly
        // on the curve.
        QCOMPARE(points_of(plot.busy_series(2).first()), drawn);
        // The axes at rest are drawn flat at zero and never shaded.
        for (int axis : {1, 3, 4}) {
            // One answered poll gives each axis one point, so all axes have as many points as axis
            // 2.
            QCOMPARE(all_points(plot.position_series(axis)).size(), drawn.size());
            for (const QPointF& p : all_points(plot.position_series(axis)))
                QCOMPARE(p.y(), 0.0);
            QVERIFY(plot.busy_series(axis).isEmpty());
        }
        QVERIFY(chart_holds_exactly_the_traces(plot));
    }

    // Sample i is taken at t0 + 500 * i, and bit 0 of the busy value belongs to axis 1. Both
    // expected columns describe axis 1 only; the other axes are checked by the loop in the test.
    void missing_values_are_gaps_data() {
        QTest::addColumn<QList<Sample>>("samples");
        QTest::addColumn<QList<std::optional<quint32>>>("busy");
        QTest::addColumn<QList<QList<QPointF>>>("axis1_runs");
        QTest::addColumn<QList<QList<QPointF>>>("axis1_bands");

        const Sample full{5, 6, 7, 8};
        const Sample first_missing{std::nullopt, 6, 7, 8};
        const Sample short_list{9};
        const Sample none;
        // The second value is missing, so the points at t0 and t0 + 1000 become two runs of one
        // point each. The band splits as well, although the busy bit stays set, since there is no
        // position to shade up to.
        QTest::newRow("one missing value splits the run")
            << QList<Sample>{full, first_missing, full} << QList<std::optional<quint32>>{1u, 1u, 1u}
            << QList<QList<QPointF>>{{{double(t0), 5}}, {{double(t0 + 1000), 5}}}
            << QList<QList<QPointF>>{{{double(t0), 5}}, {{double(t0 + 1000), 5}}};
        QTest::newRow("an unanswered poll splits every axis")
            << QList<Sample>{full, none, full, full}
            << QList<std::optional<quint32>>{0u, 0u, 0u, 0u}
            << QList<QList<QPointF>>{{{double(t0), 5}},
                                     {{double(t0 + 1000), 5}, {double(t0 + 1500), 5}}}
            << QList<QList<QPointF>>{};
        // All positions are known, so the curve is one run of three points. Only the band breaks,
        // at t0 + 500.
        QTest::newRow("unknown busy bits shade nothing")
            << QList<Sample>{full, full, full}
            << QList<std::optional<quint32>>{1u, std::nullopt, 1u}
            << QList<QList<QPointF>>{{{double(t0), 5},
                                      {double(t0 + 500), 5},
                                      {double(t0 + 1000), 5}}}
            << QList<QList<QPointF>>{{{double(t0), 5}}, {{double(t0 + 1000), 5}}};
        // 0x1f sets the bits of axes 1 to 5, so axis 1 is busy in polls 0, 2 and 3. That gives a
        // band of one point and a band of two under an unbroken curve.
        QTest::newRow("busy ends and starts again")
            << QList<Sample>{full, full, full, full}
            << QList<std::optional<quint32>>{1u, 0u, 0x1fu, 1u}
            << QList<QList<QPointF>>{{{double(t0), 5},
                                      {double(t0 + 500), 5},
                                      {double(t0 + 1000), 5},
                                      {double(t0 + 1500), 5}}}
            << QList<QList<QPointF>>{{{double(t0), 5}},
                                     {{double(t0 + 1000), 5}, {double(t0 + 1500), 5}}};
        QTest::newRow("a short list: the axes past it are unknown")
            << QList<Sample>{short_list, short_list} << QList<std::optional<quint32>>{0u, 0u}
            << QList<QList<QPointF>>{{{double(t0), 9}, {double(t0 + 500), 9}}}
            << QList<QList<QPointF>>{};
    }

    void missing_values_are_gaps() {
        QFETCH(QList<Sample>, samples);
        QFETCH(QList<std::optional<quint32>>, busy);
        QFETCH(QList<QList<QPointF>>, axis1_runs);
        QFETCH(QList<QList<QPointF>>, axis1_bands);
        PositionPlot plot;
        for (qsizetype i = 0; i < samples.size(); ++i)
            plot.add_sample(t0 + 500 * i, samples[i], busy[i]);
        QCOMPARE(runs(plot.position_series(1)), axis1_runs);
        QCOMPARE(runs(plot.busy_series(1)), axis1_bands);
        // Nothing is ever drawn where the line said nothing.
        for (int axis = 1; axis <= PositionPlot::max_axes; ++axis) {
            for (const QPointF& p : all_points(plot.position_series(axis))) {
                // Undoes t0 + 500 * i: a point at t0 + 1000 came from sample 2.
                const qsizetype i = (qint64(p.x()) - t0) / 500;
                // Must come before the lookup below, which would otherwise index past a short or
                // empty sample. It is also what fails if an axis beyond a short list gets a point.
                QVERIFY(i < samples.size() && axis - 1 < samples[i].size());
                QCOMPARE(samples[i][axis - 1], std::optional<qint64>(qint64(p.y())));
            }
        }
        QVERIFY(chart_holds_exactly_the_traces(plot));
    }

    void old_samples_leave_the_window() {
        PositionPlot plot;
        // Fifteen minutes of polls every 30 s, axis 1 busy throughout, axis 2
        // unanswered every fifth poll.
        const qint64 step = 30'000;
        int polls = 0;
        for (qint64 t = t0; t <= t0 + 15 * 60'000; t += step, ++polls) {
            const qint64 n = (t - t0) / step;
            // Axis 1 plots the poll number itself, and axis 2 does the same except at polls 0, 5,
            // 10 and so on.
            plot.add_sample(t, {n, n % 5 == 0 ? std::nullopt : std::optional<qint64>(n), 0, 0}, 1u);
        }
        const qint64 last = t0 + 15 * 60'000;
        const qint64 first_kept = last - PositionPlot::window_ms;
        const QList<QPointF> axis1 = all_points(plot.position_series(1));
        // A sample exactly on the window's edge is kept, hence the + 1: ten minutes at 30 s is 20
        // steps, so 21 points, polls 10 to 30.
        QCOMPARE(axis1.size(), int(PositionPlot::window_ms / step) + 1);
        QCOMPARE(axis1.first().x(), double(first_kept));
        QCOMPARE(axis1.last().x(), double(last));
        // The busy stretch never ends here, so its one long band has to be trimmed at the front
        // together with the curve.
        QCOMPARE(all_points(plot.busy_series(1)), axis1);
        // Runs that ended before the window are gone from the chart too.
        for (const QPointF& p : all_points(plot.position_series(2)))
            QVERIFY(p.x() >= double(first_kept));
        // Polls 10 to 30 are kept; 10, 15, 20, 25 and 30 went unanswered.
        QCOMPARE(plot.position_series(2).size(), 4);
        QVERIFY(chart_holds_exactly_the_traces(plot));
    }

    void a_whole_shift_stays_bounded() {
        // Eight hours of polls every 5 s on a line that misses one reply in
        // seven: the kept points and series never pass the window.
        PositionPlot plot;
        plot.set_axis_count(5);
        const qint64 step = 5000;
        // 600000 / 5000 + 1 = 121 polls, counting both edges of the window.
        const qsizetype per_window = PositionPlot::window_ms / step + 1;
        qsizetype most_points = 0;
        qsizetype most_series = 0;
        for (qint64 n = 0; n < 8 * 3600 * 1000 / step; ++n) {
            const std::optional<qint64> p =
                n % 7 == 3 ? std::nullopt : std::optional<qint64>(n % 1000);
            // All five axes get the same value and switch between idle and busy every ten polls,
            // so band edges and gaps fall at changing distances from each other.
            plot.add_sample(t0 + n * step, {p, p, p, p, p}, quint32(n / 10 % 2 ? 0x1f : 0));
            // Measured after every sample, since a peak in the middle of the shift would not show
            // at the end. Axis 5 stands for all, as the axes get equal samples.
            most_points = std::max(most_points, all_points(plot.position_series(5)).size());
            most_series = std::max(most_series, plot.chart()->series().size());
        }
        QVERIFY(most_points <= per_window);
        // Guards against trimming too much: 121 * 5 / 7 is 86, while a full window with one poll
        // in seven missing still holds 103 or 104 points.
        QVERIFY(most_points > per_window * 5 / 7);
        // Per axis, a run between two gaps (one every 7 polls) and a band
        // for each run or busy start within the window; plus the legend.
        QVERIFY2(most_series <= 5 * (2 * (per_window / 7 + 2) + per_window / 20 + 2) + 5,
                 qPrintable(QString::number(most_series)));
        QVERIFY(chart_holds_exactly_the_traces(plot));
    }

    void clock_set_back_starts_afresh() {
        PositionPlot plot;
        plot.add_sample(t0, {1, 2, 3, 4}, 0u);
        plot.add_sample(t0 + 500, {1, 2, 3, 4}, 0u);
        // One hour earlier than the samples before it. Keeping those would leave points later than
        // the newest sample and a line running back in time.
        plot.add_sample(t0 - 3600'000, {7, 2, 3, 4}, 0u);
        // The extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        QCOMPARE(runs(plot.position_series(1)),
                 (QList<QList<QPointF>>{{{double(t0 - 3600'000), 7}}}));
        QVERIFY(chart_holds_exactly_the_traces(plot));
    }

    void axis_count_follows_the_node_data() {
        QTest::addColumn<int>("count");
        QTest::newRow("four axes") << 4;
        QTest::newRow("five axes") << 5;
    }

    void axis_count_follows_the_node() {
        QFETCH(int, count);
        PositionPlot plot;
        plot.set_axis_count(count);
        plot.show();
        QVERIFY(QTest::qWaitForWindowExposed(&plot));
        QCOMPARE(plot.axis_count(), count);
        for (int axis = 1; axis <= PositionPlot::max_axes; ++axis)
            QCOMPARE(legend_shown(plot, axis), axis <= count);
        // Five values are given even when the count is 4, and 0x10 is the busy bit of axis 5. A
        // four-axis plot has to ignore both.
        plot.add_sample(t0, {1, 2, 3, 4, 5}, 0x10u);
        plot.add_sample(t0 + 500, {1, 2, 3, 4}, 0x10u);
        if (count == 5) {
            // The second poll said nothing of axis 5: a point, then a gap.
            QCOMPARE(runs(plot.position_series(5)), (QList<QList<QPointF>>{{{double(t0), 5}}}));
            QCOMPARE(runs(plot.busy_series(5)), (QList<QList<QPointF>>{{{double(t0), 5}}}));
            plot.add_sample(t0 + 1000, {1, 2, 3, 4, 6}, 0u);
            QCOMPARE(plot.position_series(5).size(), 2);
            // The node turns motor 5 off: its curve goes with it.
            plot.set_axis_count(4);
            QVERIFY(!legend_shown(plot, 5));
        }
        // Reached by both rows: with four axes the fifth value was never drawn, with five its
        // curve was removed by the change of count.
        QVERIFY(plot.position_series(5).isEmpty());
        QVERIFY(plot.busy_series(5).isEmpty());
        // The five-axis row added a third sample. Dropping axis 5 must leave the points of axis 4
        // alone.
        QCOMPARE(all_points(plot.position_series(4)).size(), count == 5 ? 3 : 2);
        QVERIFY(chart_holds_exactly_the_traces(plot));
    }

    void clear_forgets_everything() {
        PositionPlot plot;
        plot.set_axis_count(5);
        plot.add_sample(t0, {1, 2, 3, 4, 5}, 0x1fu);
        plot.clear();
        for (int axis = 1; axis <= PositionPlot::max_axes; ++axis) {
            QVERIFY(plot.position_series(axis).isEmpty());
            QVERIFY(plot.busy_series(axis).isEmpty());
        }
        // Only the legend entries remain, one for each possible axis, whatever the axis count is.
        QCOMPARE(plot.chart()->series().size(), PositionPlot::max_axes);
        // A sample after the clear starts new runs, even one earlier in time.
        plot.add_sample(t0 - 500, {1, 2, 3, 4, 5}, 0u);
        QCOMPARE(runs(plot.position_series(3)), (QList<QList<QPointF>>{{{double(t0 - 500), 3}}}));
    }

    void legend_names_the_axes() {
        {
            // The first plot lives in its own block and is gone before the translator is
            // installed. The names are looked up afresh when the second plot is built.
            PositionPlot plot;
            QCOMPARE(plot.objectName(), QStringLiteral("position_plot"));
            QCOMPARE(plot.legend_series(1)->name(), QStringLiteral("轴1"));
            QCOMPARE(plot.legend_series(5)->name(), QStringLiteral("轴5"));
        }
        QTranslator translator;
        // A relative path, so the test has to be run from the directory that contains resources.
        QVERIFY(translator.load(QStringLiteral("./resources/i18n/en_US.qm")));
        QCoreApplication::installTranslator(&translator);
        // Removes the translator even when a comparison fails, so that English texts do not carry
        // over into another test.
        const auto restore = qScopeGuard([&] { QCoreApplication::removeTranslator(&translator); });
        PositionPlot plot;
        QCOMPARE(plot.legend_series(1)->name(), QStringLiteral("Axis 1"));
        QCOMPARE(plot.legend_series(5)->name(), QStringLiteral("Axis 5"));
    }
};

QTEST_MAIN(TestPositionPlot)
#include "test_position_plot.moc"
