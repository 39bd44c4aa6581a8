#pragma once

#include "views/page_tasks.h"

#include <QObject>
#include <QStringList>

#include <optional>

class AxisParamPanel;
class FrameHistory;
class MainWindowApp;
class PageNode;
class RequestService;
class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QStackedWidget;
class QValidator;
class QWidget;

// Motion on the motor page: the mode box with its three modes (normal, PP,
// PV), the stops, and the factory debug tab that sends a typed frame. Each
// click takes its inputs from the widgets here and hands them to one task
// that makes exactly one facade call; numbers go into the frame as parsed,
// never as typed. The axis and motor 5's state come from the parameters.
class MotionModes : public QObject {
    Q_OBJECT

public:
    MotionModes(RequestService* request_service, MainWindowApp* main_window, const PageNode* node,
                AxisParamPanel* params, QObject* parent);

    QGroupBox* build_mode_box(const QValidator* numbers);
    QWidget* build_debug_tab();

    // The PP and PV modes, offered for the node's product or not.
    void set_profile_modes_enabled(bool enable, const QString& why);
    // Shows mode `index`: 0 normal, 1 PP, 2 PV.
    void switch_mode(int index);

    // Stops every axis of each of these nodes, ahead of every queued task.
    void stop_all(const QStringList& nodes);

private:
    QWidget* build_normal_mode_tab(const QValidator* numbers);
    QWidget* build_pp_mode_tab(const QValidator* numbers);
    QWidget* build_pv_mode_tab(const QValidator* numbers);

    void to_zero_position(bool is_all);
    void start_stepping_position(bool is_all);
    void start_stepping_pp(bool is_all);
    void start_stepping_pv(bool is_all);
    void update_pv_target_speed(bool is_all);
    void stop_motor(bool is_all);
    void send_code(const QString& code);

    // The current node; without one, logs that a station must be chosen.
    std::optional<QString> node_or_log();
    std::optional<qint64> number(const QLineEdit* edit);
    // Motor 5's flag for a command: of all axes only when it is known.
    std::optional<bool> motor5_for(bool is_all);

    const PageNode* node;
    AxisParamPanel* params;
    PageTasks tasks;
    FrameHistory* code_history = nullptr;

    QPushButton* normal_mode_btn = nullptr;
    QPushButton* pp_mode_btn = nullptr;
    QPushButton* pv_mode_btn = nullptr;
    QStackedWidget* stacked_widget = nullptr;
    QWidget* pp_mode_tab = nullptr;
    QWidget* pv_mode_tab = nullptr;
    QCheckBox* posi_isabsolute = nullptr;
    QRadioButton* posi_forward_direction = nullptr;
    QLineEdit* posi_target_position = nullptr;
    QCheckBox* pp_isabsolute = nullptr;
    QRadioButton* pp_forward_direction = nullptr;
    QLineEdit* pp_accel_coef = nullptr;
    QLineEdit* pp_max_speed = nullptr;
    QLineEdit* pp_target_position = nullptr;
    QCheckBox* pp_control = nullptr;
    QRadioButton* pv_forward_direction = nullptr;
    QLineEdit* pv_accel_coef = nullptr;
    QLineEdit* pv_max_speed = nullptr;
};
