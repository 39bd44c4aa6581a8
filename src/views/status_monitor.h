#pragma once

#include "views/page_tasks.h"

#include <QList>
#include <QObject>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class AtomicNodeId;
class MainWindowApp;
class PageNode;
class PositionPlot;
class RequestService;
class StatusLight;
class QCheckBox;
class QGridLayout;
class QGroupBox;
class QLabel;

// The motor page's status monitor: the port status box with its lights, the
// node header, the live position row and the position plot, and the task
// that polls the node for them every half second while the page is shown
// and "状态监控" is ticked. What it shows belongs to the page's node; words of
// another node are dropped.
class StatusMonitor : public QObject {
    Q_OBJECT

public:
    StatusMonitor(RequestService* request_service, MainWindowApp* main_window,
                  const PageNode* node, QObject* parent);

    // The widgets, built once by the page; the lights of axis 5 sit on that
    // axis's tab.
    QGroupBox* build_status_box();
    QGridLayout* build_axis5_lights();
    PositionPlot* build_plot();

    // Starts the poller unless one runs; it ends by itself once there is
    // nothing to poll.
    void start();
    // Polls running now: 0 or 1.
    int pollers() const;
    // Whether each poll also reads the axis positions ("实时位置").
    bool live_positions_on() const;
    // The node's motor 5: only then are its limit flag and lights read.
    void set_motor5_enabled(bool enabled);
    // A seam for tests and benchmarks: the pause between two polls (0.5 s)
    // and the clock that stamps each poll's positions (the wall clock, in ms
    // since the epoch). Set while no monitor runs.
    void set_poll_timing(std::chrono::milliseconds pause, std::function<qint64()> clock = {});

    // The page's node changed: nothing shown is known any more.
    void clear();
    void set_header_text(const QString& text);

public slots:
    // Absent words are unknown: their lights show so. Words of a node other
    // than the current one are dropped.
    void show_status_words(const QString& node, std::optional<qint64> port_status,
                           std::optional<qint64> run_status, std::optional<qint64> limit_flag);
    // One poll's axis positions (absent when not read) with the run status
    // of the same poll and its time.
    void show_live_positions(const QString& node, std::optional<QList<qint64>> positions,
                             std::optional<qint64> run_status, qint64 msecs_since_epoch);

signals:
    // A poll's results, on this object's thread; connected to the slots
    // above, queued.
    void status_words_signal(const QString& node, std::optional<qint64> port_status,
                             std::optional<qint64> run_status, std::optional<qint64> limit_flag);
    void live_positions_signal(const QString& node, std::optional<QList<qint64>> positions,
                               std::optional<qint64> run_status, qint64 msecs_since_epoch);
    // The plot was shown or hidden: the page shares out its height again.
    void plot_visibility_changed();

private:
    // What the poller reads; shared with it, so it never needs this object.
    struct PollState {
        std::atomic_bool monitor_on{true};
        std::atomic_bool live_on{true};
        std::atomic_bool motor5{false};
        std::atomic_int pollers{0};
        std::atomic<qint64> pause_ms{500};
    };
    static QCoro::Task<> poll(RequestService* service, MainWindowApp* main_window,
                              std::shared_ptr<const AtomicNodeId> node,
                              std::shared_ptr<PollState> state, std::function<qint64()> clock,
                              PageReply<StatusMonitor> reply);
    void set_lights_unknown();
    void set_positions_unknown();
    void on_live_positions_changed(bool checked);
    std::optional<QString> current_node() const;

    RequestService* request_service;
    MainWindowApp* main_window;
    const PageNode* node;
    PageTasks tasks;
    std::shared_ptr<PollState> state = std::make_shared<PollState>();
    std::function<qint64()> poll_clock;

    QGroupBox* status_box = nullptr;
    std::array<StatusLight*, 4> upper_limit_leds{};
    std::array<StatusLight*, 4> lower_limit_leds{};
    std::array<StatusLight*, 5> busy_leds{};
    StatusLight* exti5_led = nullptr;
    StatusLight* exti5_flag_led = nullptr;
    QLabel* node_header = nullptr;
    QCheckBox* monitor_box = nullptr;
    QCheckBox* live_positions_box = nullptr;
    std::array<QLabel*, 5> position_fields{};
    PositionPlot* position_plot = nullptr;
    // The time of the last sample given to the plot.
    std::optional<qint64> last_live_msecs;
};
