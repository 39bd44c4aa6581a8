// Motion commands: each click takes its inputs from the widgets here and
// hands them to one task that makes exactly one facade call.
#include "views/motor_control_window.h"

#include "services/request_service.h"
#include "views/frame_history.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

namespace {

int direction(const QRadioButton* forward) {
    return forward->isChecked() ? 1 : 0;
}

} // namespace

void MotorControlWindow::to_zero_position(bool is_all, const QString& position) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    submit([service, node = *node, axis = current_motor, is_all, position] {
        if (is_all)
            service->to_zero_position_all(node, position);
        else
            service->to_zero_position(node, axis, position);
    });
}

void MotorControlWindow::start_stepping_position(bool is_all) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    submit([service, node = *node, axis = current_motor, is_all, motor5 = bool(is_motor5_enable),
            absolute = posi_isabsolute->isChecked(), dir = direction(posi_forward_direction),
            target = posi_target_position->text()] {
        if (absolute && is_all)
            service->start_stepping_absolute_all(node, target, motor5);
        else if (absolute)
            service->start_stepping_absolute(node, axis, target);
        else if (is_all)
            service->start_stepping_relative_all(node, dir, target, motor5);
        else
            service->start_stepping_relative(node, axis, dir, target);
    });
}

void MotorControlWindow::start_stepping_pp(bool is_all) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    submit([service, node = *node, axis = current_motor, is_all, motor5 = bool(is_motor5_enable),
            absolute = pp_isabsolute->isChecked(), dir = direction(pp_forward_direction),
            acc = pp_accel_coef->text(), speed = pp_max_speed->text(),
            target = pp_target_position->text(), control = pp_control->isChecked() ? 1 : 0] {
        if (absolute && is_all)
            service->start_stepping_pp_absolute_all(node, acc, speed, target, control, motor5);
        else if (absolute)
            service->start_stepping_pp_absolute(node, axis, acc, speed, target, control);
        else if (is_all)
            service->start_stepping_pp_relative_all(node, dir, acc, speed, target, control, motor5);
        else
            service->start_stepping_pp_relative(node, axis, dir, acc, speed, target, control);
    });
}

void MotorControlWindow::start_stepping_pv(bool is_all) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    // A velocity run is a relative profile move of no distance, not at once.
    submit([service, node = *node, axis = current_motor, is_all, motor5 = bool(is_motor5_enable),
            dir = direction(pv_forward_direction), acc = pv_accel_coef->text(),
            speed = pv_max_speed->text()] {
        const QString target = QStringLiteral("0");
        if (is_all)
            service->start_stepping_pp_relative_all(node, dir, acc, speed, target, 0, motor5);
        else
            service->start_stepping_pp_relative(node, axis, dir, acc, speed, target, 0);
    });
}

void MotorControlWindow::update_pv_target_speed(bool is_all, const QString& speed) {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    submit([service, node = *node, axis = current_motor, is_all, speed] {
        if (is_all)
            service->update_pv_target_speed_all(node, speed);
        else
            service->update_pv_target_speed(node, axis, speed);
    });
}

void MotorControlWindow::stop_motor(bool is_all) {
    if (is_all)
        stop_stepping_all();
    else
        stop_stepping();
}

void MotorControlWindow::stop_stepping() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    submit([service, node = *node, axis = current_motor] { service->stop_stepping(node, axis); });
}

void MotorControlWindow::stop_stepping_all() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    submit([service, node = *node] { service->stop_stepping_all(node); });
}

void MotorControlWindow::send_code(const QString& code) {
    // The typed frame carries its own address, so no current node is needed.
    code_history->add(code);
    RequestService* service = request_service;
    submit([service, code] { service->send_code(code); });
}
