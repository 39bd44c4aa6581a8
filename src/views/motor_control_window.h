#pragma once

#include "model/kvx208param.h"
#include "views/page_node.h"
#include "views/page_tasks.h"

#include <QList>
#include <QMainWindow>
#include <QSet>
#include <QString>

#include <QCoro/QCoroTask>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class FrameHistory;
class MainWindowApp;
class PositionPlot;
class RequestService;
class StatusLight;
class StrictIntValidator;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;

// The motor control page: axis and controller parameters, motion in three
// modes, and the status monitor. The page belongs to one node at a time: it
// shows that node's values once it has read them, and writes nothing of a
// node whose values it does not hold. Every device operation runs as a task
// on the worker loop; results come back through the page's queued signals.
// Widgets are private; tests find them by object name.
class MotorControlWindow : public QMainWindow {
    Q_OBJECT

public:
    MotorControlWindow(RequestService* request_service, MainWindowApp* main_window,
                       QWidget* parent = nullptr);

    // The current node; the main window sets and resets it, the page follows.
    PageNode node_id;
    // The axis whose tab was shown last.
    int current_motor = 1;
    // The node's last answer about motor 5; false while unknown. Read by the
    // worker tasks.
    std::atomic_bool is_motor5_enable{false};
    // The state of "状态监控" as the status polling task sees it.
    std::atomic_bool status_monitor_checked{true};
    // Status polling tasks running now; the page keeps it at 0 or 1.
    std::atomic_int status_pollers{0};
    // The state of "实时位置" as the status polling task sees it: whether
    // each poll also reads the axis positions.
    std::atomic_bool live_positions_checked{true};

    // A seam for tests and benchmarks: the pause between two polls (0.5 s)
    // and the clock that stamps each poll's positions (the wall clock, in ms
    // since the epoch). Set while no monitor runs.
    void set_poll_timing(std::chrono::milliseconds pause, std::function<qint64()> clock = {});

    // The widgets are built when the page is first shown or first used:
    // every public slot that touches them calls this first. Before, the
    // widget members below are null.
    void ensure_built();
    // The PP and PV modes, offered for the node's product or not; kept for
    // the build when the page is not built yet.
    void set_profile_modes_enabled(bool enable);

    // Null until built; use set_profile_modes_enabled.
    QWidget* pp_mode_tab = nullptr;
    QWidget* pv_mode_tab = nullptr;

    // Whether the fields hold the values read from the current node.
    bool holds_node_values() const;

    // For the parameter file actions (motor_control_window_param_file.cpp).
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
    // Parameters.
    void read_all_params();
    void write_all_params();
    void write_global_params();
    void save_all_params();
    void motor_enable_changed(bool enable);
    void motor5_enable_changed(bool enable);
    void read_motor_position();
    void edit_motor_limit(int motor_number, int limit);
    void clear_limit5();
    void enable_encoder_setting(bool enable);
    void on_motor_tab_changed(int index);

    // Motion.
    void to_zero_position(bool is_all);
    void start_stepping_position(bool is_all);
    void start_stepping_pp(bool is_all);
    void start_stepping_pv(bool is_all);
    void update_pv_target_speed(bool is_all);
    void stop_motor(bool is_all);
    void stop_stepping();
    void stop_stepping_all();
    // Stops every axis of each of these nodes, ahead of every queued task.
    void stop_all(const QStringList& nodes);
    void send_code(const QString& code);

    // Status monitor.
    void on_status_monitor_changed();
    // Absent words are unknown: their lights show so.
    // Words of a node other than the current one are dropped.
    void edit_status_monitor_ui(const QString& node, std::optional<qint64> port_status,
                                std::optional<qint64> run_status, std::optional<qint64> limit_flag);

    // Mode box.
    void switch_window(int index);
    static void set_mode_btn_style(QPushButton* button);

signals:
    void edit_status_monitor_ui_signal(const QString& node, std::optional<qint64> port_status,
                                       std::optional<qint64> run_status,
                                       std::optional<qint64> limit_flag);
    void read_motor_position_signal(const QString& node, int motor_number, qint64 position);
    void enable_read_all_button_signal();
    void enable_write_all_button_signal();
    void enable_write_global_button_signal();
    // One poll's axis positions (absent when not read) with the run status
    // of the same poll and its time; of `node`, dropped by another.
    void live_positions_signal(const QString& node, std::optional<QList<qint64>> positions,
                               std::optional<qint64> run_status, qint64 msecs_since_epoch);
    // Motor 5's state is absent when the node did not say.
    void fill_all_params_signal(const QString& node, const QList<MotorParam>& motor_params,
                                std::optional<bool> motor5_enable);
    void motor5_tab_signal(const QString& node, std::optional<bool> enable);
    // A change of motor 5 failed or was stopped: what the node said last stands.
    void motor5_restore_signal(const QString& node);
    // The position counters of these axes now hold what their fields show.
    void positions_written_signal(const QString& node, const QList<int>& motor_numbers);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private slots:
    void fill_all_params(const QString& node, const QList<MotorParam>& motor_params,
                         std::optional<bool> motor5_enable);
    void apply_motor5_answer(const QString& node, std::optional<bool> enable);
    void restore_motor5_box(const QString& node);
    void fill_motor_position(const QString& node, int motor_number, qint64 posi);
    void positions_written(const QString& node, const QList<int>& motor_numbers);
    void enable_read_all_button();
    void enable_write_all_button();
    void enable_write_global_button();
    void on_node_changed();
    void show_live_positions(const QString& node, std::optional<QList<qint64>> positions,
                             std::optional<qint64> run_status, qint64 msecs_since_epoch);
    void on_live_positions_changed(bool checked);
    // Gives the plot the height the controls leave, or none when too little.
    void fit_live_split();

private:
    // Builders.
    void init_ui();
    QLabel* build_node_header();
    QGroupBox* build_port_status_section();
    QGroupBox* build_motion_control_area();
    QWidget* build_motor_tab(int motor_number);
    QWidget* build_debug_tab();
    QGroupBox* build_global_control_group();
    QGroupBox* build_mode_control_area();
    QGroupBox* build_mode_box();
    QWidget* build_normal_mode_tab();
    QWidget* build_pp_mode_tab();
    QWidget* build_pv_mode_tab();
    QLineEdit* numeric_edit(const char* name, const QString& text = QString());
    // The "参数文件" button and its menu.
    QPushButton* build_param_file_button();
    void set_initial_ratio();

    QWidget* motor_tab(int motor_number) const;
    QCheckBox* motor5_box() const;
    void fill_motor_param(QWidget* motor_tab, const MotorParam& motor_param);
    // Shows motor 5's state: the axis 5 tab, its box and the solenoid fields;
    // absent: unknown, both sides disabled.
    void enable_motor5_tab(std::optional<bool> enable);
    // Sets motor 5's box to the node's known state, or unknown.
    void show_motor5_box();
    void update_node_header();
    // Empties every field that shows a value of the node.
    void clear_node_values();
    void set_lights_unknown();
    // Every position field says unknown.
    void set_positions_unknown();

    // Parameter records from the widgets; nothing after a refusal.
    std::optional<QList<MotorParam>> get_all_motor_param();
    std::optional<MotorParam> get_motor_param(QWidget* motor_tab, int motor_number);
    std::optional<GlobalParam> get_global_param();
    // The number in a field, or nothing after refusing the action.
    std::optional<qint64> number(const QLineEdit* edit);

    // The current node; without one, logs that a station must be chosen.
    std::optional<QString> node_or_log();
    // The current node when the page holds its values; otherwise logs why not.
    std::optional<QString> node_for_write();
    // The motor 5 flag of an all-axes start; nothing while it is unknown.
    std::optional<bool> motor5_for_all_axes();

    // Task bodies.
    void async_read_all_param(std::optional<QString> node);
    void async_write_all_param(QString node, QList<MotorParam> records, QSet<int> positions);
    void async_write_global_param(QString node, GlobalParam record);
    void async_motor5_enable(QString node, bool enable);
    void async_read_motor_position(QString node, int motor_number);
    QCoro::Task<> async_status_monitor(std::weak_ptr<const int> page);
    // The node to poll, or nothing when the monitor must end.
    std::optional<QString> status_monitor_node() const;

    RequestService* request_service;
    MainWindowApp* main_window;
    PageTasks tasks;
    FrameHistory* code_history = nullptr;

    bool built = false;
    // Set before the build by set_profile_modes_enabled.
    std::optional<bool> profile_modes_enabled;

    // The node whose values the fields show, once a read of it has filled them.
    std::optional<QString> held_node;
    // The file the fields of held_node come from; empty when read from the node.
    QString fields_file;
    // The node of the read submitted last, while reads are under way.
    std::optional<QString> reading_node;
    int reads_in_flight = 0;
    // Whether the page knows motor 5's state on the current node.
    bool motor5_known = false;
    // Axes whose position field the user changed since the last read.
    std::array<bool, 5> position_edited{};

    StrictIntValidator* int_validator = nullptr;
    StrictIntValidator* solenoid_validator = nullptr;
    QLabel* node_header = nullptr;
    QSplitter* control_splitter = nullptr;
    QTabWidget* motor_tabs = nullptr;
    QPushButton* read_btn = nullptr;
    QPushButton* write_btn = nullptr;
    QPushButton* write_global_btn = nullptr;
    QPushButton* save_btn = nullptr;

    StatusLight* exti1_up_led = nullptr;
    StatusLight* exti2_up_led = nullptr;
    StatusLight* exti3_up_led = nullptr;
    StatusLight* exti4_up_led = nullptr;
    StatusLight* exti1_down_led = nullptr;
    StatusLight* exti2_down_led = nullptr;
    StatusLight* exti3_down_led = nullptr;
    StatusLight* exti4_down_led = nullptr;
    StatusLight* motor1_busy_led = nullptr;
    StatusLight* motor2_busy_led = nullptr;
    StatusLight* motor3_busy_led = nullptr;
    StatusLight* motor4_busy_led = nullptr;
    StatusLight* motor5_busy_led = nullptr;
    StatusLight* exti5_led = nullptr;
    StatusLight* exti5_flag_led = nullptr;
    QCheckBox* port_status_monitor = nullptr;

    // Live positions: the box, one field per axis, the plot and the splitter
    // that shares the height between the plot and the controls.
    QCheckBox* live_positions_box = nullptr;
    std::array<QLabel*, 5> position_fields{};
    PositionPlot* position_plot = nullptr;
    QSplitter* live_splitter = nullptr;
    // Set once the user moves the splitter: resizing then keeps their choice.
    bool live_split_by_user = false;
    // The time of the last sample given to the plot.
    std::optional<qint64> last_live_msecs;
    // Read by the polling task; see set_poll_timing.
    std::atomic<qint64> poll_pause_ms{500};
    std::function<qint64()> poll_clock;

    // Global control group.
    QLineEdit* solenoid1 = nullptr;
    QCheckBox* solenoid1_checkbox = nullptr;
    QLineEdit* solenoid2 = nullptr;
    QCheckBox* solenoid2_checkbox = nullptr;
    QComboBox* solenoid_direction = nullptr;
    QCheckBox* exit_enable = nullptr;
    QCheckBox* led_checkbox = nullptr;
    QCheckBox* global_exti_enable = nullptr;
    QComboBox* global_exti1 = nullptr;
    QCheckBox* encoder_edit_enable = nullptr;

    // Mode box.
    QGroupBox* mode_box = nullptr;
    QPushButton* normal_mode_btn = nullptr;
    QPushButton* pp_mode_btn = nullptr;
    QPushButton* pv_mode_btn = nullptr;
    QStackedWidget* stacked_widget = nullptr;
    QWidget* normal_mode_tab = nullptr;
    QCheckBox* posi_isabsolute = nullptr;
    QRadioButton* posi_forward_direction = nullptr;
    QRadioButton* posi_reverse_direction = nullptr;
    QLineEdit* posi_target_position = nullptr;
    QCheckBox* pp_isabsolute = nullptr;
    QRadioButton* pp_forward_direction = nullptr;
    QRadioButton* pp_reverse_direction = nullptr;
    QLineEdit* pp_accel_coef = nullptr;
    QLineEdit* pp_max_speed = nullptr;
    QLineEdit* pp_target_position = nullptr;
    QCheckBox* pp_control = nullptr;
    QRadioButton* pv_forward_direction = nullptr;
    QRadioButton* pv_reverse_direction = nullptr;
    QLineEdit* pv_accel_coef = nullptr;
    QLineEdit* pv_max_speed = nullptr;

    // Expires with the page; a suspended polling task checks it on waking.
    std::shared_ptr<const int> lifetime = std::make_shared<const int>(0);
};
