#pragma once

#include "model/kvx208param.h"
#include "views/page_tasks.h"

#include <QList>
#include <QObject>
#include <QSet>

#include <array>
#include <optional>

class MainWindowApp;
class RequestService;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QGroupBox;
class QLineEdit;
class QTabWidget;
class QValidator;
class QWidget;

// The fields of the motor page's parameters: one tab per axis and the
// global control box. Fills them from parameter records and takes records
// from them, refusing (in the log) a field that holds no valid number.
// Remembers which position fields the user typed in: only those are written.
class AxisParamFields : public QObject {
    Q_OBJECT

public:
    AxisParamFields(RequestService* request_service, MainWindowApp* main_window, QObject* parent);

    // The axis tabs, with `debug_tab` last and `axis5_lights` on axis 5's tab.
    QTabWidget* build_axis_tabs(const QValidator* numbers, QGridLayout* axis5_lights,
                                QWidget* debug_tab);
    QGroupBox* build_global_group(const QValidator* solenoid_numbers);
    bool built() const { return motor_tabs != nullptr; }

    // The axis whose tab was shown last.
    int current_axis() const { return current_axis_; }
    QString axis_title(int axis) const;

    // Empties every field that shows a value of the node.
    void clear();
    void fill(const MotorParam& record);
    // A file's record: a microstep the list does not offer stays unselected,
    // and the retry count is shown too.
    void fill_from_file(const MotorParam& record);
    void fill_position(int axis, qint64 position);
    // Motor 5's state on the node: its box, its tab and the solenoid fields
    // it takes the place of; absent: unknown, both sides disabled.
    void show_motor5(std::optional<bool> enabled);
    void set_encoder_editable(bool editable);

    // Records of axes 1 to `axes`; nothing after a refusal.
    std::optional<QList<MotorParam>> axis_records(int axes);
    // The position field of an axis, typed or not; nothing after a refusal.
    std::optional<qint64> position(int axis);
    // The global record, without the solenoid part when motor 5 is enabled.
    std::optional<GlobalParam> global_record(bool motor5);

    // What the axis tabs would write, but for the positions (tracked on
    // their own): compared with what the node was last known to hold.
    QStringList axis_texts() const;

    // Axes whose position field the user changed since the last read.
    QSet<int> edited_positions() const;
    void forget_edited_positions(const QList<int>& axes);
    void forget_edited_positions();

signals:
    // The user's actions on the fields.
    void motor5_clicked(bool enable);
    void motor_enable_toggled(bool enable);
    void read_position_clicked();
    void limit_clicked(int axis, int mode);
    void clear_limit5_clicked();
    void axis_chosen(int axis);

private:
    QWidget* build_axis_tab(int axis, const QValidator* numbers, QGridLayout* axis5_lights);
    QWidget* axis_tab(int axis) const;
    QLineEdit* field(int axis, const char* name) const;
    QComboBox* microstep(int axis) const;
    QCheckBox* motor5_box() const;
    std::optional<MotorParam> axis_record(int axis);
    std::optional<qint64> number(const QLineEdit* edit);
    void on_tab_changed(int index);

    PageTasks tasks;
    int current_axis_ = 1;
    std::array<bool, 5> position_edited{};

    QTabWidget* motor_tabs = nullptr;
    QLineEdit* solenoid1 = nullptr;
    QCheckBox* solenoid1_checkbox = nullptr;
    QLineEdit* solenoid2 = nullptr;
    QCheckBox* solenoid2_checkbox = nullptr;
    QComboBox* solenoid_direction = nullptr;
    QCheckBox* exit_enable = nullptr;
    QCheckBox* led_checkbox = nullptr;
    QCheckBox* global_exti_enable = nullptr;
    QComboBox* global_exti1 = nullptr;
};
