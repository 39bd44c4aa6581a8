// kvx208ctl commands that move, stop and query the axes of one node.
#include "ctl_context.h"

#include "model/serial_param.h"
#include "services/errors.h"
#include "services/reply_text.h"

#include <QJsonArray>

namespace {

// Positions and distances: the node's 32-bit range.
QString parse_value(const QString& text) {
    // Going through a number and back gives the service one plain spelling: "+5" becomes "5" and
    // "007" becomes "7".
    return QString::number(
        CtlContext::parse_number(text, value_checks::int32_range, QStringLiteral("value")));
}

// Shows a word in decimal and in hex padded to at least eight digits: 65536 becomes "65536
// (0x00010000)".
QString hex_word(qint64 word) {
    return QStringLiteral("%1 (0x%2)").arg(word).arg(quint64(word), 8, 16, QLatin1Char('0'));
}

// A status word: nothing when the node did not answer.
using Word = std::optional<qint64>;

// Bit 0 is the lowest. For the word 65536, bit 16 is "on" and bit 17 is "off". A missing word must
// not read as "off", so it has its own text.
QString on_off(const Word& word, int bit) {
    if (!word)
        return QStringLiteral("unknown");
    return (*word >> bit) & 1 ? QStringLiteral("on") : QStringLiteral("off");
}

// The JSON counterpart of on_off(): true, false, or null when the word is missing.
QJsonValue bit_json(const Word& word, int bit) {
    return word ? QJsonValue(bool((*word >> bit) & 1)) : QJsonValue(QJsonValue::Null);
}

QJsonValue word_json(const Word& word) {
    return word ? QJsonValue(*word) : QJsonValue(QJsonValue::Null);
}

// One status query: the value, or why it is unknown.
struct Reading {
    // Without a value, `missing` holds the text for the final error message and `fault` selects
    // the advice.
    Word value;
    QString missing; // "no reply to /1?4", empty when the value came
    ReplyFault fault = ReplyFault::none;
};

// try_query() reports a bad reply in its answer, which is handed on as a Reading, so run_status()
// can go on to the next query and show whatever did arrive.
Reading read_word(CtlContext& ctx, const QString& node, const QString& query, const QString& what) {
    const QString frame = QStringLiteral("/") + node + query;
    const Kvx208::Answer answer = ctx.service().try_query(frame, ReplyShape::decimal());
    if (!answer.ok())
        return {std::nullopt,
                QStringLiteral("%1 to %2").arg(answer.why(), frame),
                answer.fault};
    return {reply_text::decimal_field(answer.text, 1, what), QString(), ReplyFault::none};
}

// Motor 5's state: the node's 1 or 0; any other value leaves it unknown.
struct Motor5 {
    // Empty in two cases that `fault` tells apart: a real fault when no usable reply came, and
    // none when a reply came with a value other than 0 or 1.
    std::optional<bool> enabled;
    QString missing;
    ReplyFault fault = ReplyFault::none;
};

Motor5 read_motor5(CtlContext& ctx, const QString& node) {
    const Reading r = read_word(ctx, node, QStringLiteral("?aN"), QStringLiteral("motor 5 state"));
    if (!r.value)
        return {std::nullopt, r.missing, r.fault};
    // The line worked, so the fault stays none and no advice about wiring or timeouts is added for
    // this case.
    if (*r.value != 0 && *r.value != 1)
        return {std::nullopt, QStringLiteral("the reply to /%1?aN is not 0 or 1").arg(node),
                ReplyFault::none};
    return {*r.value == 1, QString(), ReplyFault::none};
}

// Reads all the words first, then prints them, and only then fails if one is missing. A single
// lost reply therefore costs one value and not the whole report, but the exit code still shows
// that the report is incomplete.
int run_status(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("status takes one node address");
    const QString address = CtlContext::parse_address(args[0]);
    // Stored before the node is contacted, so that a failure in identify() can still print the
    // node number in the JSON document.
    ctx.json.insert("node", CtlContext::node_label(address).toInt());
    // The frames from here on use the node_id from the identification, not the address the user
    // typed.
    const QString node = ctx.identify(address).node_id;
    QStringList missing;
    QList<ReplyFault> faults;
    // Collects the text of each missing value but each kind of fault once. If two queries both get
    // no reply, the error lists both, followed by a single piece of advice.
    const auto note = [&](const QString& what, ReplyFault fault) {
        if (what.isEmpty())
            return;
        missing << what;
        if (fault != ReplyFault::none && !faults.contains(fault))
            faults << fault;
    };
    const Reading port = read_word(ctx, node, "?4", QStringLiteral("port status"));
    note(port.missing, port.fault);
    const Reading run = read_word(ctx, node, "?aS", QStringLiteral("run status"));
    note(run.missing, run.fault);
    // Must come before the limit flag, which is read only when motor 5 is known to be enabled.
    const Motor5 m5 = read_motor5(ctx, node);
    note(m5.missing, m5.fault);
    const std::optional<bool> motor5 = m5.enabled;
    // The limit flag is the node's word only with motor 5 enabled, as the
    // motor page reads it; with the state unknown it is unknown too.
    Reading limit;
    if (motor5.value_or(false)) {
        limit = read_word(ctx, node, "?aL", QStringLiteral("limit flag"));
        note(limit.missing, limit.fault);
    }
    // The two flags differ only when the state is unknown. Enabled gives five and maybe_five both
    // true, disabled gives both false, and unknown gives five false and maybe_five true. So the
    // output keeps a place for axis 5 without claiming that it is there.
    const bool five = motor5.value_or(false);
    // Axis 5 exists when motor 5 is enabled, and may when its state is unknown.
    const bool maybe_five = motor5.value_or(true);
    const auto fault_of = [](const Reading& r) {
        return QStringLiteral("unknown (%1)").arg(Kvx208::fault_text(r.fault));
    };

    if (ctx.options().json) {
        QJsonArray upper, lower, busy;
        // Each axis has two neighbouring bits in the port status, upper then lower: 16 and 17 for
        // axis 1, up to 22 and 23 for axis 4. The text output below uses the same layout, so
        // change both together.
        for (int axis = 1; axis <= 4; ++axis) {
            upper.append(bit_json(port.value, 16 + 2 * (axis - 1)));
            lower.append(bit_json(port.value, 17 + 2 * (axis - 1)));
        }
        // The run status holds axis n in bit n - 1, so axis 5 is bit 4. `motor5` is an optional,
        // and the test asks whether the state is known, not whether the motor is enabled. When it
        // is unknown, the fifth entry is null even if the run status has arrived.
        for (int axis = 1; axis <= (maybe_five ? 5 : 4); ++axis)
            busy.append(motor5 || axis < 5 ? bit_json(run.value, axis - 1)
                                           : QJsonValue(QJsonValue::Null));
        QJsonObject o{{"node", CtlContext::node_label(node).toInt()},
                      {"port_status", word_json(port.value)},
                      {"run_status", word_json(run.value)},
                      {"motor5_enabled", motor5 ? QJsonValue(five) : QJsonValue()},
                      {"limit_flag", word_json(limit.value)},
                      {"upper_limit", upper},
                      {"lower_limit", lower},
                      {"busy", busy}};
        // These two members appear only when motor 5 is enabled or its state is unknown; for a
        // disabled motor they are left out, not set to null. The port bit is withheld while the
        // state is unknown. The flag needs no such test, because `limit` was then never read and
        // bit_json() gives null.
        if (maybe_five) {
            o.insert("motor5_limit_port",
                     motor5 ? bit_json(port.value, 24) : QJsonValue(QJsonValue::Null));
            o.insert("motor5_limit_flag", bit_json(limit.value, 8));
        }
        // With a value missing, the failure prints the document.
        ctx.json = o;
        if (missing.isEmpty())
            ctx.out_json(o);
    } else {
        const auto word_text = [&](const Reading& r) {
            return r.value ? hex_word(*r.value) : fault_of(r);
        };
        ctx.out(QStringLiteral("port status: %1").arg(word_text(port)));
        ctx.out(QStringLiteral("run status:  %1").arg(word_text(run)));
        // Three different reasons for the same line: the word was asked for, it does not apply
        // because the motor is disabled, or it was not asked for because the state is unknown.
        if (five)
            ctx.out(QStringLiteral("limit flag:  %1").arg(word_text(limit)));
        else if (motor5)
            ctx.out(QStringLiteral("limit flag:  not read (motor 5 disabled)"));
        else
            ctx.out(QStringLiteral("limit flag:  unknown (not read: motor 5 state unknown)"));
        // An unknown state without a fault can only come from a reply that was neither 0 nor 1,
        // see read_motor5().
        const QString motor5_text =
            motor5 ? (five ? QStringLiteral("enabled") : QStringLiteral("disabled"))
            : m5.fault != ReplyFault::none
                ? QStringLiteral("unknown (%1)").arg(Kvx208::fault_text(m5.fault))
                : QStringLiteral("unknown (not 0 or 1)");
        ctx.out(QStringLiteral("motor 5:     %1").arg(motor5_text));
        for (int axis = 1; axis <= 4; ++axis) {
            // For axis 3 this is 16 + 2 * 2 = 20, and the lower limit is bit 21.
            const int up_bit = 16 + 2 * (axis - 1);
            ctx.out(
                QStringLiteral("upper limit %1: %2").arg(axis).arg(on_off(port.value, up_bit)));
            ctx.out(QStringLiteral("lower limit %1: %2")
                        .arg(axis)
                        .arg(on_off(port.value, up_bit + 1)));
        }
        // As in the JSON branch, an unknown motor 5 state adds a fifth line that says "unknown",
        // whatever bit 4 holds.
        for (int axis = 1; axis <= (maybe_five ? 5 : 4); ++axis)
            ctx.out(QStringLiteral("axis %1 busy:   %2")
                        .arg(axis)
                        .arg(motor5 || axis < 5 ? on_off(run.value, axis - 1)
                                                : QStringLiteral("unknown")));
        if (maybe_five) {
            ctx.out(QStringLiteral("motor 5 limit port: %1")
                        .arg(motor5 ? on_off(port.value, 24) : QStringLiteral("unknown")));
            ctx.out(QStringLiteral("motor 5 limit flag: %1").arg(on_off(limit.value, 8)));
        }
    }
    // In text mode the report has already been printed at this point; in JSON mode ctx.json holds
    // it. The throw adds the reasons and turns the result into a node failure.
    if (!missing.isEmpty()) {
        QStringList advice;
        for (const ReplyFault fault : faults)
            advice << ctx.advice(fault, CtlContext::Asked::query);
        // With only an odd motor 5 reply missing, `faults` is empty and the message ends after the
        // reasons, without a dangling "; ".
        throw CtlNodeError(
            QStringLiteral("node %1: %2%3")
                .arg(CtlContext::node_label(node), missing.join(QStringLiteral("; ")),
                     advice.isEmpty() ? QString()
                                      : QStringLiteral("; ") + advice.join(QStringLiteral("; "))));
    }
    return exit_code::ok;
}

// Each value goes into ctx.json as soon as it is known, so a failure can print what was found up
// to then: the node after the first argument, the axis after the second. Both arguments are
// checked before identify() opens the port.
int run_position(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("position takes a node address and an axis");
    const QString address = CtlContext::parse_address(args[0]);
    ctx.json.insert("node", CtlContext::node_label(address).toInt());
    const int axis = CtlContext::parse_axis(args[1]);
    ctx.json.insert("axis", axis);
    const QString node = ctx.identify(address).node_id;
    const QString frame = QStringLiteral("/%1?aA").arg(node);
    // One query brings the positions of the axes as a list; the element for the wanted axis is
    // picked out below.
    const Kvx208::Answer reply =
        ctx.service().try_query(frame, ReplyShape::list(Kvx208::motor_count_min));
    if (!reply.ok())
        throw ctx.failure(
            Kvx208::failure(frame, reply));
    const qint64 position =
        reply_text::decimal_element(reply_text::list_field(reply.text, 1, QStringLiteral("positions")),
                                    axis, QStringLiteral("position of axis %1").arg(axis));
    ctx.json.insert("position", position);
    if (ctx.options().json)
        ctx.out_json(ctx.json);
    else
        ctx.out(QString::number(position));
    return exit_code::ok;
}

// The motor-5 state an all-axes frame depends on; never guessed.
bool motor5_state(CtlContext& ctx, const QString& node) {
    // A reply that is missing or not 0 or 1 stops the command here, before any motion frame is
    // sent. Assuming either state could give the all-axes frame the wrong number of values.
    const Motor5 state = read_motor5(ctx, node);
    if (!state.enabled)
        throw CtlNodeError(
            QStringLiteral("node %1: motor 5 state unknown (%2); nothing moved%3")
                .arg(CtlContext::node_label(node), state.missing,
                     state.fault == ReplyFault::none
                         ? QString()
                         : QStringLiteral("; ") +
                               ctx.advice(state.fault, CtlContext::Asked::query)));
    return *state.enabled;
}

// Everything the user typed is checked before identify(), so a usage error never touches the line.
// Identifying comes before the motion frame because it settles whether check mode applies to it.
int run_move(CtlContext& ctx, const QStringList& args) {
    // The size is tested first, which makes reading args[2] valid. The same order is used in the
    // other commands.
    if (args.size() != 4 || (args[2] != u"abs" && args[2] != u"rel"))
        throw CtlUsageError("move takes ADDR AXIS|all abs|rel [--reverse] VALUE");
    const bool relative = args[2] == u"rel";
    const bool reverse = ctx.options().reverse;
    if (reverse && !relative)
        throw CtlUsageError("--reverse applies to relative moves only");
    const QString address = CtlContext::parse_address(args[0]);
    const bool all = args[1] == u"all";
    // 0 is only a filler for "all": parse_axis() yields 1 to 5, and the branches for all axes do
    // not use `axis`.
    const int axis = all ? 0 : CtlContext::parse_axis(args[1]);
    const QString value = parse_value(args[3]);
    // 1 is the normal direction and 0 the reverse. Only the relative calls take it; an absolute
    // move with --reverse has been rejected above.
    const int dir = reverse ? 0 : 1;
    const QString node = ctx.identify(address).node_id;
    RequestService& s = ctx.service();
    if (all) {
        // The all-axes frame carries a fifth value only for a node driving motor 5.
        const bool motor5 = motor5_state(ctx, node);
        if (relative)
            s.start_stepping_relative_all(node, dir, value, motor5);
        else
            s.start_stepping_absolute_all(node, value, motor5);
    } else if (relative) {
        s.start_stepping_relative(node, axis, dir, value);
    } else {
        s.start_stepping_absolute(node, axis, value);
    }
    return exit_code::ok;
}

// Without an axis every axis is stopped. Unlike run_move(), this does not ask for the motor 5
// state first, so an unclear answer to that query cannot hold up a stop.
int run_stop(CtlContext& ctx, const QStringList& args) {
    if (args.isEmpty() || args.size() > 2)
        throw CtlUsageError("stop takes a node address and optionally an axis");
    const QString address = CtlContext::parse_address(args[0]);
    // 0 can stand for "all axes" because parse_axis() accepts only 1 to 5.
    const int axis = args.size() == 2 ? CtlContext::parse_axis(args[1]) : 0;
    const QString node = ctx.identify(address).node_id;
    if (axis)
        ctx.service().stop_stepping(node, axis);
    else
        ctx.service().stop_stepping_all(node);
    return exit_code::ok;
}

// Checks all three arguments before the node is contacted, then sends one frame type for a single
// axis and another for all.
int run_zero(CtlContext& ctx, const QStringList& args) {
    // The axis is never optional: "zero 1 2" must not mean "all axes with 2".
    if (args.size() != 3)
        throw CtlUsageError("zero takes ADDR AXIS|all VALUE");
    const QString address = CtlContext::parse_address(args[0]);
    const bool all = args[1] == u"all";
    const int axis = all ? 0 : CtlContext::parse_axis(args[1]);
    const QString value = parse_value(args[2]);
    const QString node = ctx.identify(address).node_id;
    if (all)
        ctx.service().to_zero_position_all(node, value);
    else
        ctx.service().to_zero_position(node, axis, value);
    return exit_code::ok;
}

// Switching and checking are separate steps. The state read back decides the outcome: no usable
// state, or one that differs from the request, fails with exit code 1 even though the switch
// itself was answered.
int run_motor5(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2 || (args[1] != u"on" && args[1] != u"off"))
        throw CtlUsageError("motor5 takes a node address and on or off");
    const bool wanted = args[1] == u"on";
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    // The switch must be answered (the layer throws otherwise); the
    // read-back must then say 0 or 1, or the state is unknown.
    const std::optional<bool> state = ctx.service().set_motor5_enable(node, wanted ? 1 : 0);
    // The message says that the switch was made, since a user who sees only "unknown" might think
    // that nothing had happened. The advice is the general one because the optional does not say
    // which fault occurred.
    if (!state)
        throw CtlNodeError(
            QStringLiteral("node %1: motor 5 switched %2, but its state is unknown: the read-back "
                           "/%3?aN got no usable reply, or not 0 or 1; %4")
                .arg(CtlContext::node_label(node), wanted ? QStringLiteral("on") : QStringLiteral("off"),
                     node, ctx.unusable_advice(CtlContext::Asked::query)));
    const bool enabled = *state;
    // Printed before the comparison, so the real state reaches standard output even when it is not
    // the one asked for.
    ctx.out(QStringLiteral("motor 5: %1").arg(enabled ? "enabled" : "disabled"));
    if (enabled != wanted)
        throw CtlNodeError(
            QStringLiteral("node %1 reports motor 5 %2")
                .arg(CtlContext::node_label(node),
                     enabled ? QStringLiteral("still enabled") : QStringLiteral("still disabled")));
    return exit_code::ok;
}

// The rate must be one of all_baudrates; a number that merely looks plausible is a usage error,
// raised before the node is contacted.
int run_baud(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("baud takes a node address and a baud rate");
    const QString address = CtlContext::parse_address(args[0]);
    // No range is given, since the list below decides. Text that is not a number gives an empty
    // optional, which matches no rate.
    const std::optional<qint64> rate = value_checks::parse_integer(args[1]);
    bool offered = false;
    QStringList rates;
    // The loop runs to the end even after a match, because it also gathers the full list of rates
    // for the error message.
    for (const Baudrate b : all_baudrates) {
        offered = offered || (rate && int(b) == *rate);
        rates << QString::number(int(b));
    }
    if (!offered)
        throw CtlUsageError(QStringLiteral("not a baud rate: '%1' (one of %2)")
                                .arg(escaped(args[1]), rates.join(u' ')));
    const QString node = ctx.identify(address).node_id;
    // *rate is valid here because `offered` can be true only when the text was parsed. Sending the
    // number, not the typed text, turns "+9600" into "9600".
    ctx.service().edit_baudrate(node, QString::number(*rate));
    ctx.out(
        QStringLiteral("node %1 now uses %2 baud").arg(CtlContext::node_label(node)).arg(*rate));
    return exit_code::ok;
}

} // namespace

// Adds the commands in this order. The constructor of CtlCommand takes no json_members, so they
// are set through registry.back() right after the push_back they belong to; a command inserted
// between the two would receive them instead.
void register_motion_commands(CtlRegistry& registry) {
    registry.push_back({QStringLiteral("status"),
                        QStringLiteral("ADDR [--json]"),
                        QStringLiteral("port status, run status, limit flag and the limit and "
                                       "busy lights they mean"),
                        run_status,
                        true,
                        {"json"},
                        QStringLiteral("A value not received (no reply, an unreadable or an "
                                       "ambiguous reply) is shown as \"unknown\" (null in JSON) "
                                       "and the exit code is 1.")});
    // The document of a failure that comes before run_status() has built its own. The two
    // motor5_limit members are not listed, as they depend on the motor 5 state.
    registry.back().json_members = {
        {"node", QJsonValue::Null},        {"port_status", QJsonValue::Null},
        {"run_status", QJsonValue::Null},  {"motor5_enabled", QJsonValue::Null},
        {"limit_flag", QJsonValue::Null},  {"upper_limit", QJsonValue::Null},
        {"lower_limit", QJsonValue::Null}, {"busy", QJsonValue::Null}};
    registry.push_back({QStringLiteral("position"),
                        QStringLiteral("ADDR AXIS [--json]"),
                        QStringLiteral("the position of one axis"),
                        run_position,
                        true,
                        {"json"}});
    // run_position() fills these in one at a time; those not reached stay null.
    registry.back().json_members = {
        {"node", QJsonValue::Null}, {"axis", QJsonValue::Null}, {"position", QJsonValue::Null}};
    registry.push_back(
        {QStringLiteral("move"),
         QStringLiteral("ADDR AXIS|all abs|rel [--reverse] VALUE"),
         QStringLiteral("move one axis or all axes to a position or by a distance"),
         run_move,
         true,
         {"reverse"},
         QStringLiteral("With \"all\" the motor-5 state is read first; when it cannot be read, "
                        "nothing moves (exit 1).")});
    // The commands from here on take no options and rely on the constructor's defaults, which
    // include needs_port = true.
    registry.push_back({QStringLiteral("stop"), QStringLiteral("ADDR [AXIS]"),
                        QStringLiteral("stop one axis, or all axes"), run_stop});
    registry.push_back({QStringLiteral("zero"), QStringLiteral("ADDR AXIS|all VALUE"),
                        QStringLiteral("return one axis, or all axes, to zero"), run_zero});
    registry.push_back({QStringLiteral("motor5"), QStringLiteral("ADDR on|off"),
                        QStringLiteral("enable or disable motor 5 and print the state read back"),
                        run_motor5});
    registry.push_back({QStringLiteral("baud"), QStringLiteral("ADDR RATE"),
                        QStringLiteral("give the node a new baud rate (stored on the node)"),
                        run_baud});
}
