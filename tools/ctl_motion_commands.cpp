// kvx208ctl commands that move, stop and query the axes of one node.
#include "ctl_context.h"

#include "model/serial_param.h"

#include <cstdio>

namespace {

int parse_axis(const QString& text) {
    bool ok = false;
    const int axis = text.toInt(&ok);
    if (!ok || axis < 1 || axis > 5)
        throw CtlUsageError(QStringLiteral("not an axis: '%1' (1 to 5)").arg(text).toStdString());
    return axis;
}

// Values go to the node as typed, but only whole numbers are accepted.
QString parse_value(const QString& text) {
    bool ok = false;
    text.toInt(&ok);
    if (!ok)
        throw CtlUsageError(QStringLiteral("not a whole number: '%1'").arg(text).toStdString());
    return text;
}

QString on_off(qint64 word, int bit) {
    return (word >> bit) & 1 ? QStringLiteral("on") : QStringLiteral("off");
}

QString hex_word(qint64 word) {
    return QStringLiteral("%1 (0x%2)").arg(word).arg(quint64(word), 8, 16, QLatin1Char('0'));
}

int run_status(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("status takes one node address");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    RequestService& s = ctx.service();
    const auto [port_status, run_status] = s.read_status(node);
    const bool motor5 = s.is_motor5_enable(node);
    ctx.out(QStringLiteral("port status: %1").arg(hex_word(port_status)));
    ctx.out(QStringLiteral("run status:  %1").arg(hex_word(run_status)));
    qint64 limit_flag = 0;
    if (motor5) {
        limit_flag = s.read_limit_flag(node);
        ctx.out(QStringLiteral("limit flag:  %1").arg(hex_word(limit_flag)));
    } else {
        ctx.out(QStringLiteral("limit flag:  not read (motor 5 disabled)"));
    }
    ctx.out(QStringLiteral("motor 5:     %1").arg(motor5 ? "enabled" : "disabled"));
    for (int axis = 1; axis <= 4; ++axis) {
        const int up_bit = 16 + 2 * (axis - 1);
        ctx.out(QStringLiteral("upper limit %1: %2").arg(axis).arg(on_off(port_status, up_bit)));
        ctx.out(
            QStringLiteral("lower limit %1: %2").arg(axis).arg(on_off(port_status, up_bit + 1)));
    }
    for (int axis = 1; axis <= (motor5 ? 5 : 4); ++axis)
        ctx.out(QStringLiteral("axis %1 busy:   %2").arg(axis).arg(on_off(run_status, axis - 1)));
    if (motor5) {
        ctx.out(QStringLiteral("motor 5 limit port: %1").arg(on_off(port_status, 24)));
        ctx.out(QStringLiteral("motor 5 limit flag: %1").arg(on_off(limit_flag, 8)));
    }
    return 0;
}

int run_position(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("position takes a node address and an axis");
    const int axis = parse_axis(args[1]);
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    const std::optional<qint64> position = ctx.service().read_motor_position(node, axis);
    if (!position) {
        std::fprintf(stderr, "error: the node gave no position\n");
        return 1;
    }
    ctx.out(QString::number(*position));
    return 0;
}

int run_move(CtlContext& ctx, const QStringList& given) {
    QStringList args = given;
    const bool reverse = args.removeAll(QStringLiteral("--reverse")) > 0;
    if (args.size() != 4 || (args[2] != u"abs" && args[2] != u"rel"))
        throw CtlUsageError("move takes ADDR AXIS|all abs|rel [--reverse] VALUE");
    const bool relative = args[2] == u"rel";
    if (reverse && !relative)
        throw CtlUsageError("--reverse applies to relative moves only");
    const bool all = args[1] == u"all";
    const int axis = all ? 0 : parse_axis(args[1]);
    const QString value = parse_value(args[3]);
    const int dir = reverse ? 0 : 1;
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    RequestService& s = ctx.service();
    if (all) {
        // The all-axes frame carries a fifth value only for a node driving motor 5.
        const bool motor5 = s.is_motor5_enable(node);
        if (relative)
            s.start_stepping_relative_all(node, dir, value, motor5);
        else
            s.start_stepping_absolute_all(node, value, motor5);
    } else if (relative) {
        s.start_stepping_relative(node, axis, dir, value);
    } else {
        s.start_stepping_absolute(node, axis, value);
    }
    return 0;
}

int run_stop(CtlContext& ctx, const QStringList& args) {
    if (args.isEmpty() || args.size() > 2)
        throw CtlUsageError("stop takes a node address and optionally an axis");
    const int axis = args.size() == 2 ? parse_axis(args[1]) : 0;
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    if (axis)
        ctx.service().stop_stepping(node, axis);
    else
        ctx.service().stop_stepping_all(node);
    return 0;
}

int run_zero(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2 && args.size() != 3)
        throw CtlUsageError("zero takes ADDR [AXIS] VALUE");
    const int axis = args.size() == 3 ? parse_axis(args[1]) : 0;
    const QString value = parse_value(args.last());
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    if (axis)
        ctx.service().to_zero_position(node, axis, value);
    else
        ctx.service().to_zero_position_all(node, value);
    return 0;
}

int run_motor5(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2 || (args[1] != u"on" && args[1] != u"off"))
        throw CtlUsageError("motor5 takes a node address and on or off");
    const bool wanted = args[1] == u"on";
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    const bool enabled = ctx.service().set_motor5_enable(node, wanted ? 1 : 0);
    ctx.out(QStringLiteral("motor 5: %1").arg(enabled ? "enabled" : "disabled"));
    if (enabled != wanted) {
        std::fprintf(stderr, "error: the node reports motor 5 %s\n",
                     enabled ? "still enabled" : "still disabled");
        return 1;
    }
    return 0;
}

int run_baud(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("baud takes a node address and a baud rate");
    bool ok = false;
    const int rate = args[1].toInt(&ok);
    bool offered = false;
    for (const Baudrate b : all_baudrates)
        offered = offered || (ok && int(b) == rate);
    if (!offered) {
        QStringList rates;
        for (const Baudrate b : all_baudrates)
            rates << QString::number(int(b));
        throw CtlUsageError(QStringLiteral("not a baud rate: '%1' (one of %2)")
                                .arg(args[1], rates.join(u' '))
                                .toStdString());
    }
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    ctx.service().edit_baudrate(node, QString::number(rate));
    ctx.out(QStringLiteral("node %1 now uses %2 baud").arg(node[0].unicode() - 48).arg(rate));
    return 0;
}

} // namespace

void register_motion_commands(CtlRegistry& registry) {
    registry.push_back({QStringLiteral("status"), QStringLiteral("ADDR"),
                        QStringLiteral("port status, run status, limit flag and the limit and "
                                       "busy lights they mean"),
                        run_status});
    registry.push_back({QStringLiteral("position"), QStringLiteral("ADDR AXIS"),
                        QStringLiteral("the position of one axis"), run_position});
    registry.push_back(
        {QStringLiteral("move"), QStringLiteral("ADDR AXIS|all abs|rel [--reverse] VALUE"),
         QStringLiteral("move one axis or all axes to a position or by a distance"), run_move});
    registry.push_back({QStringLiteral("stop"), QStringLiteral("ADDR [AXIS]"),
                        QStringLiteral("stop one axis, or all axes"), run_stop});
    registry.push_back({QStringLiteral("zero"), QStringLiteral("ADDR [AXIS] VALUE"),
                        QStringLiteral("return one axis, or all axes, to zero"), run_zero});
    registry.push_back({QStringLiteral("motor5"), QStringLiteral("ADDR on|off"),
                        QStringLiteral("enable or disable motor 5 and print the state read back"),
                        run_motor5});
    registry.push_back({QStringLiteral("baud"), QStringLiteral("ADDR RATE"),
                        QStringLiteral("give the node a new baud rate (stored on the node)"),
                        run_baud});
}
