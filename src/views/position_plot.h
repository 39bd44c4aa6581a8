#pragma once

#include <QList>
#include <QWidget>

#include <array>
#include <optional>

class QAbstractSeries;
class QAreaSeries;
class QChart;
class QChartView;
class QDateTimeAxis;
class QLineSeries;
class QValueAxis;

// Each axis's position over the last ten minutes, fed by the status monitor.
// A value the line did not give is a gap in the curve, never a point at
// zero; while an axis's busy bit is set its curve is shaded by a broad
// translucent band. Samples older than the window are dropped, so a whole
// shift of polling keeps memory bounded.
class PositionPlot : public QWidget {
    Q_OBJECT

public:
    static constexpr qint64 window_ms = 10 * 60 * 1000;
    static constexpr int min_axes = 4;
    static constexpr int max_axes = 5;

    explicit PositionPlot(QWidget* parent = nullptr);

    // One poll: the position of each axis (a missing entry or one past the
    // list is unknown) and the run status, whose bit n-1 is axis n busy.
    // Unknown busy bits shade nothing, nor does a busy axis whose position is
    // unknown: the band follows the curve. A time earlier than the last
    // sample (the clock was set back) starts the plot afresh.
    void add_sample(qint64 msecs_since_epoch, const QList<std::optional<qint64>>& positions,
                    std::optional<quint32> busy_bits);

    // 4 or 5, as the node reports (other counts are taken as the nearer);
    // fewer axes drop the fifth axis's curve and legend entry.
    void set_axis_count(int count);
    int axis_count() const { return axis_count_; }

    // Forgets every sample, as on a change of node.
    void clear();

    QChart* chart() const { return chart_; }
    // The curve of axis `axis` (1..5): one series per unbroken run, oldest
    // first; and the busy bands, one per busy stretch, with the points each
    // band follows.
    QList<QLineSeries*> position_series(int axis) const;
    QList<QAreaSeries*> busy_bands(int axis) const;
    QList<QLineSeries*> busy_series(int axis) const;
    // The empty series that stands for the axis in the legend.
    QLineSeries* legend_series(int axis) const;

private:
    struct AxisTrace {
        QLineSeries* legend = nullptr;
        QList<QLineSeries*> runs;
        QList<QAreaSeries*> bands;
        bool run_open = false;  // the last sample continued runs.last()
        bool band_open = false; // the last sample continued bands.last()
    };

    QLineSeries* add_run(int axis_index);
    QAreaSeries* add_band(int axis_index);
    void attach(QAbstractSeries* series);
    template <typename Series> void remove_all(QList<Series*>& list);
    void drop_before(qint64 cutoff);
    void forget_axis(AxisTrace& trace);
    void update_ranges();

    QChart* chart_ = nullptr;
    QChartView* view_ = nullptr;
    QDateTimeAxis* time_axis_ = nullptr;
    QValueAxis* position_axis_ = nullptr;
    std::array<AxisTrace, max_axes> traces_;
    int axis_count_ = min_axes;
    std::optional<qint64> last_msecs_;
};
