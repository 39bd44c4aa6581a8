/*
 * Draws axis positions as line series over a sliding time window and lays a broad translucent band
 * over the stretches where an axis is busy. add_sample feeds it: a poll extends or breaks the open
 * run and band of each shown axis, then drop_before trims what has left the window and
 * update_ranges refits both scales. The open flags in AxisTrace decide whether a point joins the
 * last series or starts a new one, so a flag may be true only while its list has a last element.
 * Runs and bands come and go with the data, while one empty series per axis stays for the legend.
 */
#include "views/position_plot.h"

#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPen>
#include <QVBoxLayout>
#include <QValueAxis>

#include <algorithm>
#include <limits>

namespace {

// One colour per axis, kept by every run of its curve and by its bands.
const std::array<QColor, PositionPlot::max_axes> axis_colors{
    QColor(0x20, 0x9f, 0xdf), QColor(0x99, 0xca, 0x53), QColor(0xf6, 0xa6, 0x25),
    QColor(0x6d, 0x5f, 0xd5), QColor(0xbf, 0x59, 0x3e)};

// The band follows the same points as the line, so of its 10 pixels 4 show on each side of the 2
// pixel line.
constexpr int line_width = 2;
constexpr int band_width = 10;
constexpr qreal band_opacity = 0.3;

// A band seen in one poll only is drawn as a dot, not as nothing. Longer
// bands draw no markers: overlapping translucent dots would add up to an
// opaque blot.
void fit_band_markers(QAreaSeries* band) {
    // Called after each change in the number of points: the dot goes when a second point arrives
    // and comes back when trimming leaves one.
    band->setPointsVisible(band->upperSeries()->count() == 1);
}

} // namespace

PositionPlot::PositionPlot(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("position_plot"));

    // Without an owner until the view below takes it over.
    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignRight);
    chart_->setMargins(QMargins(4, 4, 4, 4));

    time_axis_ = new QDateTimeAxis(chart_);
    time_axis_->setFormat(QStringLiteral("HH:mm"));
    time_axis_->setTickCount(6);
    chart_->addAxis(time_axis_, Qt::AlignBottom);

    position_axis_ = new QValueAxis(chart_);
    position_axis_->setLabelFormat(QStringLiteral("%.0f"));
    chart_->addAxis(position_axis_, Qt::AlignLeft);

    // These series never get points; they carry name and colour, so an axis keeps its legend entry
    // while it has no data. All are made up front, and set_axis_count only shows or hides their
    // markers.
    for (int i = 0; i < max_axes; ++i) {
        auto* legend = new QLineSeries;
        legend->setName(tr("轴%1").arg(i + 1));
        legend->setPen(QPen(axis_colors[std::size_t(i)], line_width));
        chart_->addSeries(legend);
        legend->attachAxis(time_axis_);
        legend->attachAxis(position_axis_);
        traces_[std::size_t(i)].legend = legend;
    }

    view_ = new QChartView(chart_, this);
    view_->setObjectName(QStringLiteral("position_plot_view"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->setMinimumHeight(160);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);

    // Must follow the loop above, as it looks up the markers of the legend series.
    set_axis_count(min_axes);
    update_ranges();
}

// The caller must put the result in the trace's runs, the list through which it is later trimmed
// and deleted.
QLineSeries* PositionPlot::add_run(int axis_index) {
    auto* series = new QLineSeries;
    series->setPen(QPen(axis_colors[std::size_t(axis_index)], line_width));
    attach(series);
    return series;
}

QAreaSeries* PositionPlot::add_band(int axis_index) {
    // The band is the outline of an area whose two edges are the curve
    // itself, stroked broad: one path, so the translucency stays even where
    // a series of short line pieces would pile up into an opaque stroke.
    auto* band = new QAreaSeries;
    // An area series does not own its edges; as children of the band they are deleted with it.
    band->setUpperSeries(new QLineSeries(band));
    band->setLowerSeries(new QLineSeries(band));
    band->setPen(QPen(axis_colors[std::size_t(axis_index)], band_width, Qt::SolidLine, Qt::RoundCap,
                      Qt::RoundJoin));
    band->setBrush(Qt::NoBrush);
    band->setOpacity(band_opacity);
    attach(band);
    return band;
}

// The order matters: a series must be in the chart before axes can be attached, and its legend
// marker exists only from then on. The marker is hidden because each gap in the data would
// otherwise add another legend entry.
void PositionPlot::attach(QAbstractSeries* series) {
    chart_->addSeries(series);
    series->attachAxis(time_axis_);
    series->attachAxis(position_axis_);
    for (QLegendMarker* marker : chart_->legend()->markers(series))
        marker->setVisible(false);
}

// removeSeries gives ownership back to the caller, hence the delete.
template <typename Series> void PositionPlot::remove_all(QList<Series*>& list) {
    for (Series* series : std::as_const(list)) {
        chart_->removeSeries(series);
        delete series;
    }
    list.clear();
}

void PositionPlot::add_sample(qint64 msecs_since_epoch,
                              const QList<std::optional<qint64>>& positions,
                              std::optional<quint32> busy_bits) {
    // drop_before relies on points being in time order, so an earlier time cannot be appended. An
    // equal time is accepted.
    if (last_msecs_ && msecs_since_epoch < *last_msecs_)
        clear();
    last_msecs_ = msecs_since_epoch;

    for (int i = 0; i < axis_count_; ++i) {
        AxisTrace& trace = traces_[std::size_t(i)];
        const std::optional<qint64> position =
            i < positions.size() ? positions[i] : std::optional<qint64>();
        // Closing the run keeps the chart from joining the points on either side of the gap: 100,
        // 110, unknown, 130 gives one run of two points and one of a single point.
        if (!position) {
            trace.run_open = false;
            trace.band_open = false;
            continue;
        }
        const QPointF point{double(msecs_since_epoch), double(*position)};
        if (!trace.run_open) {
            trace.runs.append(add_run(i));
            trace.run_open = true;
        }
        trace.runs.last()->append(point);

        // Bit i belongs to index i: busy bits 5 (binary 101) shade axes 1 and 3.
        const bool busy = busy_bits && ((*busy_bits >> i) & 1u);
        if (!busy) {
            trace.band_open = false;
            continue;
        }
        if (!trace.band_open) {
            trace.bands.append(add_band(i));
            trace.band_open = true;
        }
        QAreaSeries* band = trace.bands.last();
        band->upperSeries()->append(point);
        band->lowerSeries()->append(point);
        fit_band_markers(band);
    }
    // Trim before fitting, so that points just dropped no longer stretch the position scale.
    drop_before(msecs_since_epoch - window_ms);
    update_ranges();
}

// Both lists and the points in them run from old to new, so trimming from the front is enough, and
// the first series that keeps a point ends the loop. With a cutoff of 1000, a run at 400, 900 and
// 1000 loses two points; the one exactly at the cutoff stays.
void PositionPlot::drop_before(qint64 cutoff) {
    const double limit = double(cutoff);
    const auto old_points = [limit](const QLineSeries* series) {
        int old = 0;
        while (old < series->count() && series->at(old).x() < limit)
            ++old;
        return old;
    };
    for (AxisTrace& trace : traces_) {
        while (!trace.runs.isEmpty()) {
            QLineSeries* oldest = trace.runs.first();
            const int old = old_points(oldest);
            if (old < oldest->count()) {
                if (old > 0)
                    oldest->removePoints(0, old);
                break;
            }
            chart_->removeSeries(oldest);
            delete oldest;
            trace.runs.removeFirst();
        }
        while (!trace.bands.isEmpty()) {
            QAreaSeries* oldest = trace.bands.first();
            const int old = old_points(oldest->upperSeries());
            if (old < oldest->upperSeries()->count()) {
                if (old > 0) {
                    // Both edges lose the same points, or the outline would leave the curve and
                    // enclose an area.
                    oldest->upperSeries()->removePoints(0, old);
                    oldest->lowerSeries()->removePoints(0, old);
                    fit_band_markers(oldest);
                }
                break;
            }
            chart_->removeSeries(oldest);
            delete oldest;
            trace.bands.removeFirst();
        }
        // add_sample calls last() on the strength of these flags, which must not outlive an
        // emptied list.
        if (trace.runs.isEmpty())
            trace.run_open = false;
        if (trace.bands.isEmpty())
            trace.band_open = false;
    }
}

void PositionPlot::forget_axis(AxisTrace& trace) {
    remove_all(trace.runs);
    remove_all(trace.bands);
    trace.run_open = false;
    trace.band_open = false;
}

// A hidden axis loses its samples, so its curve starts empty if the count rises again.
void PositionPlot::set_axis_count(int count) {
    axis_count_ = std::clamp(count, min_axes, max_axes);
    for (int i = 0; i < max_axes; ++i) {
        AxisTrace& trace = traces_[std::size_t(i)];
        const bool shown = i < axis_count_;
        if (!shown)
            forget_axis(trace);
        for (QLegendMarker* marker : chart_->legend()->markers(trace.legend))
            marker->setVisible(shown);
    }
    update_ranges();
}

void PositionPlot::clear() {
    for (AxisTrace& trace : traces_)
        forget_axis(trace);
    // With no last time, the next sample may carry any time and the time scale falls back to the
    // present clock.
    last_msecs_.reset();
    update_ranges();
}

void PositionPlot::update_ranges() {
    const qint64 right = last_msecs_.value_or(QDateTime::currentMSecsSinceEpoch());
    time_axis_->setRange(QDateTime::fromMSecsSinceEpoch(right - window_ms),
                         QDateTime::fromMSecsSinceEpoch(right));

    // The start values are crossed on purpose: low stays above high only if no point is found.
    // Bands need no look, as their points are also in the runs.
    double low = std::numeric_limits<double>::max();
    double high = std::numeric_limits<double>::lowest();
    for (const AxisTrace& trace : traces_) {
        for (const QLineSeries* run : trace.runs) {
            for (int k = 0; k < run->count(); ++k) {
                low = std::min(low, run->at(k).y());
                high = std::max(high, run->at(k).y());
            }
        }
    }
    if (low > high) {
        position_axis_->setRange(0, 1000);
        return;
    }
    // Room above and below so a flat curve and the bands stay visible; at
    // least 10 steps, or a still axis gets labels "-1 -1 0 1 1" from rounding.
    const double margin = std::max(10.0, (high - low) * 0.05);
    // Values from 1000 to 3000 get a margin of 100, so 900 to 3100; an axis still at 0 gets -10 to
    // 10. Rounding to nice numbers then adjusts these limits.
    position_axis_->setRange(low - margin, high + margin);
    position_axis_->applyNiceNumbers();
}

// The pointers stay owned by the plot and are valid only until trimming, clear or a lower axis
// count deletes the series.
QList<QLineSeries*> PositionPlot::position_series(int axis) const {
    if (axis < 1 || axis > max_axes)
        return {};
    return traces_[std::size_t(axis - 1)].runs;
}

QList<QLineSeries*> PositionPlot::busy_series(int axis) const {
    if (axis < 1 || axis > max_axes)
        return {};
    // The upper edge speaks for both, as they hold the same points.
    QList<QLineSeries*> edges;
    for (const QAreaSeries* band : traces_[std::size_t(axis - 1)].bands)
        edges << band->upperSeries();
    return edges;
}

QList<QAreaSeries*> PositionPlot::busy_bands(int axis) const {
    if (axis < 1 || axis > max_axes)
        return {};
    return traces_[std::size_t(axis - 1)].bands;
}

QLineSeries* PositionPlot::legend_series(int axis) const {
    if (axis < 1 || axis > max_axes)
        return nullptr;
    return traces_[std::size_t(axis - 1)].legend;
}
