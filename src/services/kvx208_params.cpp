// Axis and controller parameter transfer of the device service.
#include "services/kvx208.h"

#include "services/errors.h"
#include "services/param_transfer.h"
#include "services/reply_text.h"

// Reads in two stages: five list queries bring one figure for all axes at once, then the loop
// selects each axis in turn and asks for its single values. The result holds four or five entries
// in axis order. The node is left with the last axis read as its selected one.
QList<MotorParam> Kvx208::read_all_param(const QString& node_id) {
    // Any frame without a usable reply ends the read (NoAnswerError).
    const QString head = QStringLiteral("/") + node_id;
    // `what` names the figure for the error text, so a reply that cannot be parsed is reported by
    // its meaning and not only by its query.
    const auto read_list = [&](const QString& text, const QString& what) {
        return reply_text::list_field(query(head + text, ReplyShape::list(motor_count_min)), 1,
                                      what);
    };
    const auto read_value = [&](const QString& text, const QString& what) {
        return reply_text::decimal_field(query(head + text, ReplyShape::decimal()), 1, what);
    };

    const QStringList positions = read_list(QStringLiteral("?aA"), QStringLiteral("positions"));
    const QStringList start_speeds =
        read_list(QStringLiteral("?1"), QStringLiteral("start speeds"));
    const QStringList stop_speeds = read_list(QStringLiteral("?3"), QStringLiteral("stop speeds"));
    const QStringList max_speeds =
        read_list(QStringLiteral("?aV"), QStringLiteral("maximum speeds"));
    const QStringList accelerations =
        read_list(QStringLiteral("?9"), QStringLiteral("accelerations"));

    QList<MotorParam> params;
    // Axes count from 1, and the same number picks the list element, goes into the selection frame
    // and is stored as motor_number.
    for (int i = 1; i <= 5; ++i) {
        // Only the position list tells whether the node drives motor 5.
        if (i == 5 && positions.size() < 5)
            break;
        const QString axis = QStringLiteral(" of axis %1").arg(i);
        MotorParam p;
        p.motor_number = i;
        p.motor_position =
            reply_text::decimal_element(positions, i, QStringLiteral("position") + axis);
        p.start_speed =
            reply_text::decimal_element(start_speeds, i, QStringLiteral("start speed") + axis);
        p.stop_speed =
            reply_text::decimal_element(stop_speeds, i, QStringLiteral("stop speed") + axis);
        p.max_speed =
            reply_text::decimal_element(max_speeds, i, QStringLiteral("maximum speed") + axis);
        p.acceleration =
            reply_text::decimal_element(accelerations, i, QStringLiteral("acceleration") + axis);

        // The single-value queries below answer for the selected axis; without
        // the selection they would answer for the axis selected before.
        select(head + QStringLiteral("aM%1R").arg(i));
        p.work_current_ratio =
            read_value(QStringLiteral("?6"), QStringLiteral("working current ratio") + axis);
        p.idle_current_ratio =
            read_value(QStringLiteral("?5"), QStringLiteral("idle current ratio") + axis);
        // The decay is asked for and its reply checked, but the value is not kept in the result. A
        // missing reply here ends the read like any other.
        read_value(QStringLiteral("?7"), QStringLiteral("current decay") + axis);
        p.microstep = read_value(QStringLiteral("?a8"), QStringLiteral("microstep") + axis);
        // Encoder figures are read for axes 1 and 2 alone; for the others these fields stay as
        // MotorParam initialises them.
        if (i <= 2) {
            p.encoder_position =
                read_value(QStringLiteral("?8"), QStringLiteral("encoder position") + axis);
            p.encoder_ratio =
                read_value(QStringLiteral("?aE"), QStringLiteral("encoder ratio") + axis);
            p.encoder_allow_error =
                read_value(QStringLiteral("?aC"), QStringLiteral("encoder allowed error") + axis);
        }
        params << p;
    }
    return params;
}

// The whole list of frames is built before write() starts, so an exception while building them
// leaves the node untouched.
void Kvx208::write_all_motor_param(const QString& node_id, const QList<MotorParam>& motor_params) {
    // The frames of a verified transfer, position counters included.
    ParamTransfer::write(*this, node_id,
                         ParamTransfer::frames(node_id, motor_params, std::nullopt, true));
}

// Sends the settings as one frame in either of two forms: with the solenoid part when
// solenoid1_enable is set, without it otherwise.
void Kvx208::write_global_param(const QString& node_id, const GlobalParam& g) {
    // The LED flag is bit 0 and the exti flag bit 1: both on gives 3, exti alone gives 2.
    const int n_value = g.led_enable | (g.exti_enable << 1);
    // The two numbers are joined as text, not added: switch 1 and mode 0 give "10".
    const QString i_value = QString::number(g.exti_switch) + QString::number(g.exti_mode);
    // solenoid1_enable alone decides here. When it is unset, the other solenoid fields are left
    // out of the frame even if they hold values.
    if (!g.solenoid1_enable) {
        send_command(node_id, QStringLiteral("n%1I%2R").arg(n_value).arg(i_value));
        return;
    }
    // Solenoid fields other than the first count as 0 when unset. Both enabled with values 100 and
    // 50 give 1 + 2 + 25600 + 3276800 = 3302403. solenoid1_value has the eight bits from 8 to 15,
    // since solenoid2_value starts at bit 16. The sum is built in 64 bits so that a large second
    // value does not overflow an int.
    const qint64 j_value = qint64(*g.solenoid1_enable) |
                           (qint64(g.solenoid2_enable.value_or(0)) << 1) |
                           (qint64(g.solenoid1_value.value_or(0)) << 8) |
                           (qint64(g.solenoid2_value.value_or(0)) << 16);
    send_command(node_id, QStringLiteral("J%1K%2n%3I%4R")
                              .arg(j_value)
                              .arg(g.solenoid_dir.value_or(0))
                              .arg(n_value)
                              .arg(i_value));
}
