// Motion commands: each click takes its inputs from the widgets here and
// hands them to one task that makes exactly one facade call. Numbers go
// into the frame as parsed, never as typed.
#include "views/motor_control_window.h"

#include "services/errors.h"
#include "services/request_service.h"
#include "views/frame_history.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>

namespace {

// A forward button that is not checked gives 0, and no other button is looked at.
int direction(const QRadioButton* forward) {
    return forward->isChecked() ? 1 : 0;
}

} // namespace

// Node and position are checked before anything is submitted, so a click with either one missing
// sends nothing. The position comes from the same field as the target of
// start_stepping_position().
void MotorControlWindow::to_zero_position(bool is_all) {
    ensure_built();
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    const std::optional<qint64> position = number(posi_target_position);
    if (!position)
        return;
    // The task gets a copy of the pointer instead of `this`, so it can run without touching the
    // window or its widgets. The service itself has to outlive the task.
    RequestService* service = request_service;
    // The captures are evaluated at the click. A later change of current_motor or of the field
    // therefore does not alter a command that is already submitted.
    tasks.submit(tr("回零（搭配限位）"), [service, node = *node, axis = current_motor, is_all,
                                          position = QString::number(*position)] {
        if (is_all)
            service->to_zero_position_all(node, position);
        else
            service->to_zero_position(node, axis, position);
    });
}

// Two choices, absolute or relative and one axis or all, lead to four facade calls. The direction
// goes only with the relative ones, because an absolute target takes no direction argument.
void MotorControlWindow::start_stepping_position(bool is_all) {
    ensure_built();
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    const std::optional<qint64> target = number(posi_target_position);
    if (!target)
        return;
    // Only an all-axes start needs the motor 5 answer, and an empty one ends the click. A
    // single-axis start uses a present false to get past the check, and its calls do not take the
    // value.
    const std::optional<bool> motor5 = is_all ? motor5_for_all_axes() : std::optional<bool>(false);
    if (!motor5)
        return;
    RequestService* service = request_service;
    tasks.submit(tr("启动步进"),
                 [service, node = *node, axis = current_motor, is_all, motor5 = *motor5,
                  absolute = posi_isabsolute->isChecked(), dir = direction(posi_forward_direction),
                  target = QString::number(*target)] {
                     // The combined test has to come first: with absolute and is_all both true,
                     // testing absolute alone would move just the current axis. With absolute
                     // false and is_all true, the third branch sends the relative command to all
                     // axes.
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

// Acceleration, speed and target are parsed in that order, and the first one that gives no number
// ends the click before the next is read. The four-way choice is that of
// start_stepping_position(), with the profile values and the control flag added.
void MotorControlWindow::start_stepping_pp(bool is_all) {
    ensure_built();
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    const std::optional<qint64> acc = number(pp_accel_coef);
    if (!acc)
        return;
    const std::optional<qint64> speed = number(pp_max_speed);
    if (!speed)
        return;
    // The target is required in both modes: a position when absolute is checked, a distance
    // otherwise.
    const std::optional<qint64> target = number(pp_target_position);
    if (!target)
        return;
    const std::optional<bool> motor5 = is_all ? motor5_for_all_axes() : std::optional<bool>(false);
    if (!motor5)
        return;
    RequestService* service = request_service;
    // Every widget is read here in the capture list, before the task exists, so the body works on
    // plain values only. The control box becomes 1 when checked and 0 when not.
    tasks.submit(tr("启动步进"), [service, node = *node, axis = current_motor, is_all,
                                  motor5 = *motor5, absolute = pp_isabsolute->isChecked(),
                                  dir = direction(pp_forward_direction),
                                  acc = QString::number(*acc), speed = QString::number(*speed),
                                  target = QString::number(*target),
                                  control = pp_control->isChecked() ? 1 : 0] {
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

// This start shares the relative facade calls of start_stepping_pp() but reads its own pv fields.
// It has no absolute form, so is_all alone picks the call.
void MotorControlWindow::start_stepping_pv(bool is_all) {
    ensure_built();
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    const std::optional<qint64> acc = number(pv_accel_coef);
    if (!acc)
        return;
    const std::optional<qint64> speed = number(pv_max_speed);
    if (!speed)
        return;
    const std::optional<bool> motor5 = is_all ? motor5_for_all_axes() : std::optional<bool>(false);
    if (!motor5)
        return;
    RequestService* service = request_service;
    // A velocity run is a relative profile move of no distance, not at once.
    tasks.submit(tr("启动步进"), [service, node = *node, axis = current_motor, is_all,
                                  motor5 = *motor5, dir = direction(pv_forward_direction),
                                  acc = QString::number(*acc), speed = QString::number(*speed)] {
        // The fixed "0" fills the target argument, and the literal 0 in the calls below fills the
        // control argument that start_stepping_pp() takes from its check box.
        const QString target = QStringLiteral("0");
        if (is_all)
            service->start_stepping_pp_relative_all(node, dir, acc, speed, target, 0, motor5);
        else
            service->start_stepping_pp_relative(node, axis, dir, acc, speed, target, 0);
    });
}

// Only the speed is read and sent. Acceleration and direction stay out of the command, and the
// all-axes form does not ask for the motor 5 answer.
void MotorControlWindow::update_pv_target_speed(bool is_all) {
    ensure_built();
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    const std::optional<qint64> speed = number(pv_max_speed);
    if (!speed)
        return;
    RequestService* service = request_service;
    tasks.submit(tr("更新速度"), [service, node = *node, axis = current_motor, is_all,
                                  speed = QString::number(*speed)] {
        if (is_all)
            service->update_pv_target_speed_all(node, speed);
        else
            service->update_pv_target_speed(node, axis, speed);
    });
}

// Neither stop calls ensure_built() or parses a number, so a bad entry in a motion field cannot
// hold a stop back. A node is still required.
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
    // Stops go through submit_stop(), which takes no caption, and not through the submit() used by
    // the other commands. The axis is the one current at the click.
    tasks.submit_stop(
        [service, node = *node, axis = current_motor] { service->stop_stepping(node, axis); });
}

void MotorControlWindow::stop_stepping_all() {
    const std::optional<QString> node = node_or_log();
    if (!node)
        return;
    RequestService* service = request_service;
    tasks.submit_stop([service, node = *node] { service->stop_stepping_all(node); });
}

// The nodes come from the caller, so this works without a current node. An empty list is logged
// and submits no task.
void MotorControlWindow::stop_all(const QStringList& nodes) {
    if (nodes.isEmpty()) {
        tasks.log(tr("没有已扫描的站点可停止."));
        return;
    }
    RequestService* service = request_service;
    // The list is captured by value, and a single task walks it in order, one call after another.
    tasks.submit_stop([service, nodes] {
        // Every node gets its stop even when one of them fails.
        std::exception_ptr first_failure;
        for (const QString& node : nodes) {
            // The try sits inside the loop so that a throw ends one node's call and not the loop.
            // With three nodes where the second and third fail, all three are called and the
            // second's exception is kept.
            try {
                service->stop_stepping_all(node);
            } catch (...) {
                if (!first_failure)
                    first_failure = std::current_exception();
            }
        }
        // Rethrowing only after the loop lets the task still end as failed. Without it, a node
        // that did not take its stop would go unreported.
        if (first_failure)
            std::rethrow_exception(first_failure);
    });
}

// The frame enters the history before it is sent, so one that fails can still be found there. It
// goes out as given, with no number parsed from it.
void MotorControlWindow::send_code(const QString& code) {
    ensure_built();
    // The typed frame carries its own address, so no current node is needed.
    code_history->add(code);
    RequestService* service = request_service;
    tasks.submit(tr("发送"), [service, code] {
        // The reply line is in the log; without one the failure says why.
        const Kvx208::Answer answer = service->send_code(code);
        // A missing answer comes back as a value, not as an exception. It is turned into one here
        // so that the task fails, with the fault and the frame attached.
        if (!answer.ok())
            throw NoAnswerError(Kvx208::no_answer_message(code, answer.fault), answer.fault, code);
    });
}
