#pragma once

#include "model/kvx208param.h"
#include "views/page_node.h"

#include <QList>
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <optional>

class AxisParamPanel;
class MainWindowApp;
class MotionModes;
class ParamFileActions;
class PositionPlot;
class RequestService;
class StatusMonitor;
class StrictIntValidator;
class QSplitter;

// The motor control page, composed of four parts, each with its own
// widgets: AxisParamPanel (the axis and controller parameters), MotionModes
// (motion in three modes, the stops and the debug frame), StatusMonitor
// (the status lights, live positions and their poller) and ParamFileActions
// (parameter files). The page lays them out and follows its node: it shows
// that node's values once it has read them, and writes nothing of a node
// whose values it does not hold. Tests find widgets by object name.
class MotorControlWindow : public QMainWindow {
    Q_OBJECT

public:
    MotorControlWindow(RequestService* request_service, MainWindowApp* main_window,
                       QWidget* parent = nullptr);

    // The current node; the main window sets and resets it, the page follows.
    PageNode& node() { return node_id; }
    const PageNode& node() const { return node_id; }

    // The widgets are built when the page is first shown or first used:
    // every function that touches them calls this first.
    void ensure_built();
    // The PP and PV modes, offered for the node's product or not; kept for
    // the build when the page is not built yet.
    // `why`: said on the disabled modes (empty when enabled).
    void set_profile_modes_enabled(bool enable, const QString& why = QString());
    // Shows motion mode `index`: 0 normal, 1 PP, 2 PV.
    void switch_window(int index);

    // The parts, for whoever needs more than the page says.
    StatusMonitor* status_monitor() const { return monitor; }
    AxisParamPanel* axis_params() const { return params; }

    // The axis whose tab was shown last.
    int current_axis() const;
    // The node's motor 5 as last answered; false while unknown.
    bool motor5_enabled() const;
    // Whether the fields hold the values read from the current node.
    bool holds_node_values() const;
    // Whether the axis tabs hold changes the node has not been sent.
    bool has_unsaved_edits() const;
    // Sends them as "写所有轴参数" does; false when nothing went out (the
    // reason logged).
    bool write_unsaved_edits();

    // For the parameter file actions.
    // The current node; without one, logs that a station must be chosen.
    std::optional<QString> node_for_file();
    // The axes the fields hold for the current node, as "写所有轴参数" would
    // take them, and with `positions` every axis's position field too;
    // nothing (the reason logged) when the page does not hold the node's
    // values or a field is refused.
    std::optional<QList<MotorParam>> params_for_copy(bool positions);
    // Shows a file's axes in the fields as the current node's, for review
    // and "写所有轴参数"; no position is marked typed. False, nothing changed
    // and the reason logged, while a read of the node is under way.
    bool show_file_params(const QString& node, const QString& file_name,
                          const QList<MotorParam>& params);
    // The caption the page shows for a field of the parameter file format
    // ("max_speed"), without its colon; the name itself when it has none.
    static QString param_caption(const QString& file_field);
    // The title of an axis's tab.
    QString axis_title(int axis) const;

public slots:
    void read_all_params();
    // Starts the status monitor unless it runs; it ends by itself when the
    // page is left or the node goes.
    void on_status_monitor_changed();
    // Stops every axis of each of these nodes, ahead of every queued task.
    void stop_all(const QStringList& nodes);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void init_ui();
    void on_node_changed();
    void set_initial_ratio();
    // Gives the plot the height the controls leave, or none when too little.
    void fit_live_split();

    PageNode node_id;
    MainWindowApp* main_window;
    StrictIntValidator* int_validator;
    StrictIntValidator* solenoid_validator;
    AxisParamPanel* params;
    MotionModes* motion;
    StatusMonitor* monitor;
    ParamFileActions* files;

    bool built = false;
    // Set before the build by set_profile_modes_enabled.
    std::optional<bool> profile_modes_enabled;
    QString profile_modes_why;

    QSplitter* control_splitter = nullptr;
    QSplitter* live_splitter = nullptr;
    PositionPlot* position_plot = nullptr;
    // Set once the user moves the splitter: resizing then keeps their choice.
    bool live_split_by_user = false;
};
