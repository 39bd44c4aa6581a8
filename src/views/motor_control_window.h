#pragma once

#include "model/atomic_node_id.h"
#include "model/kvx208param.h"

#include <QList>
#include <QMainWindow>
#include <QString>

#include <QCoro/QCoroTask>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class FrameHistory;
class MainWindowApp;
class RequestService;
class StatusLight;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QIntValidator;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSplitter;
class QStackedWidget;
class QTabWidget;

// The motor control page: axis and controller parameters, motion in three
// modes, and the status monitor. Every device operation runs as a task on
// the worker loop; results come back through the page's queued signals.
class MotorControlWindow : public QMainWindow {
    Q_OBJECT

public:
    MotorControlWindow(RequestService* request_service, MainWindowApp* main_window,
                       QWidget* parent = nullptr);

    // Read by the worker tasks, so every value both threads see is atomic.
    AtomicNodeId node_id;
    int current_motor = 1;
    std::atomic_bool is_motor5_enable{false};
    // The state of "状态监控" as the status polling task sees it.
    std::atomic_bool status_monitor_checked{true};
    // Status polling tasks running now; the page keeps it at 0 or 1.
    std::atomic_int status_pollers{0};

    QIntValidator* int_validator = nullptr;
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
    QWidget* pp_mode_tab = nullptr;
    QWidget* pv_mode_tab = nullptr;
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

    // The axis tab of axis 1 to 5.
    QWidget* motor_tab(int motor_number) const;

    // Parameter records from the widgets; throw UsageError on a field that
    // holds no decimal integer.
    QList<MotorParam> get_all_motor_param() const;
    MotorParam get_motor_param(QWidget* motor_tab, int motor_number) const;
    GlobalParam get_global_param() const;

public slots:
    // Parameters.
    void read_all_params();
    void fill_all_params(const QList<MotorParam>& motor_params, bool motor5_enable);
    void fill_motor_param(QWidget* motor_tab, const MotorParam& motor_param);
    void enable_motor5_tab(bool enable);
    void enable_read_all_button();
    void write_all_params();
    void enable_write_all_button();
    void write_global_params();
    void enable_write_global_button();
    void save_all_params();
    void motor_enable_changed(bool enable);
    void motor5_enable_changed(bool enable);
    void read_motor_position();
    void fill_motor_position(qint64 posi);
    void edit_motor_limit(int motor_number, int limit);
    void clear_limit5();
    void enable_encoder_setting(bool enable);
    void on_motor_tab_changed(int index);

    // Motion.
    void to_zero_position(bool is_all, const QString& position);
    void start_stepping_position(bool is_all);
    void start_stepping_pp(bool is_all);
    void start_stepping_pv(bool is_all);
    void update_pv_target_speed(bool is_all, const QString& speed);
    void stop_motor(bool is_all);
    void stop_stepping();
    void stop_stepping_all();
    void send_code(const QString& code);

    // Status monitor.
    void on_status_monitor_changed();
    void edit_status_monitor_ui(qint64 port_status, qint64 run_status, qint64 limit_flag);

    // Mode box.
    void switch_window(int index);
    static void set_mode_btn_style(QPushButton* button);

signals:
    void edit_status_monitor_ui_signal(qint64 port_status, qint64 run_status, qint64 limit_flag);
    void read_motor_position_signal(qint64 position);
    void enable_read_all_button_signal();
    void enable_write_all_button_signal();
    void enable_write_global_button_signal();
    void fill_all_params_signal(const QList<MotorParam>& motor_params, bool motor5_enable);
    void motor5_tab_signal(bool enable);

private:
    // Builders.
    void init_ui();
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
    void set_initial_ratio();

    // The current node; without one, logs that a station must be chosen.
    std::optional<QString> node_or_log();
    // Submits `body` to the worker loop with the facade's completion handler.
    void submit(std::function<void()> body);

    // Task bodies.
    void async_read_all_param(std::optional<QString> node);
    void async_write_all_param(QString node, QList<MotorParam> records, std::exception_ptr failure);
    void async_write_global_param(QString node, GlobalParam record, std::exception_ptr failure);
    void async_motor5_enable(QString node, bool enable);
    void async_read_motor_position(QString node, int motor_number);
    QCoro::Task<> async_status_monitor(std::weak_ptr<const int> page);
    // The node to poll, or nothing when the monitor must end.
    std::optional<QString> status_monitor_node() const;

    RequestService* request_service;
    MainWindowApp* main_window;
    FrameHistory* code_history = nullptr;
    // Expires with the page; a suspended polling task checks it on waking.
    std::shared_ptr<const int> lifetime = std::make_shared<const int>(0);
};
