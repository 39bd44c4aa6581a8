/*
 * Simulates one controller node: it parses the command text of a frame, applies it to the node's
 * settings, motion, offline buffer and stored memory, and composes the status and payload of the
 * answer. handle() brings the motion up to date, splits the frame into tokens and gives them one
 * by one to run(), which hands motion, axis values and queries to their own methods. No timer
 * drives the axes: starting a move only records it, and advance() works out the position from the
 * time passed at the next handle() or snapshot(). These methods take no lock, so callers must keep
 * them from overlapping. Axes are numbered 1 to 5, array indexes are one lower.
 */
#include "sim_node.h"

#include <QSet>

#include <algorithm>
#include <cmath>

namespace {

// A name missing here makes tokenize() refuse the whole frame. A name added here also needs a
// branch in run() or query(), or it is answered with bad_command.
const QSet<QByteArray>& command_names() {
    static const QSet<QByteArray> names{
        "&",   "!",  "R",  "aM", "aE", "aC",  "au",  "aN",  "dL",  "dV",  "dM", "dB",
        "dC",  "dE", "T",  "Z",  "B",  "C",   "E",   "O",   "f",   "N",   "b",  "n",
        "I",   "J",  "K",  "i",  "F",  "H",   "r",   "S",   "t",   "m",   "h",  "j",
        "v",   "c",  "L",  "V",  "z",  "?4",  "?aS", "?aL", "?aN", "?aA", "?1", "?3",
        "?aV", "?9", "?6", "?5", "?7", "?a8", "?8",  "?aE", "?aC", "?b2", "?b1"};
    return names;
}

// Axis parameters written by a one-letter command, one value per axis.
qint64 AxisParams::*axis_field(const QByteArray& name) {
    // The member pointers let set_axis_values() write all these fields with one statement.
    static const QHash<QByteArray, qint64 AxisParams::*> fields{
        {"m", &AxisParams::work_current_ratio},
        {"h", &AxisParams::idle_current_ratio},
        {"j", &AxisParams::microstep},
        {"v", &AxisParams::start_speed},
        {"c", &AxisParams::stop_speed},
        {"L", &AxisParams::acceleration},
        {"V", &AxisParams::max_speed},
        {"aE", &AxisParams::encoder_ratio},
        {"aC", &AxisParams::encoder_allow_error},
        {"au", &AxisParams::retry_times},
        {"f", &AxisParams::limit_mode},
    };
    // The null result for other names is how run() tells whether a command belongs to this group.
    return fields.value(name, nullptr);
}

// An argument runs up to the first other character: in "B100,-200R" it is "100,-200".
bool is_arg_char(char ch) {
    return (ch >= '0' && ch <= '9') || ch == ',' || ch == '-' || ch == '+';
}

// No argument gives an empty list rather than an error, so each command can decide whether it may
// stand alone. An empty part, as in "1,,2" or after a trailing comma, is no number and fails the
// whole list.
std::optional<QList<qint64>> parse_values(const QByteArray& arg) {
    QList<qint64> values;
    if (arg.isEmpty())
        return values;
    for (const QByteArray& part : arg.split(',')) {
        bool ok = false;
        const qint64 v = part.toLongLong(&ok);
        if (!ok)
            return std::nullopt;
        values << v;
    }
    return values;
}

} // namespace

SimNode::SimNode(const NodeSetup& spec, const NodeMemory& memory, Clock::time_point now)
    : spec_(spec), memory_(memory), last_advance_(now), limit_inputs_(spec.limit_inputs),
      limit5_flag_(spec.limit5_flag) {
    // The spec supplies the starting values; everything else keeps the defaults of AxisParams and
    // NodeSettings.
    settings_.baud = spec.baud;
    settings_.motor5_enabled = spec.motor5_present && spec.motor5_enabled;
    for (AxisParams& axis : settings_.axes)
        axis.max_speed = spec.max_speed;
    // The profile speed is not among the settings "!" stores, so it comes from the spec at every
    // start.
    for (AxisMotion& m : motion_)
        m.pp_speed = spec.max_speed;
    // Stored settings replace the whole block, including the baud rate, motor 5 switch and maximum
    // speed just taken from the spec.
    if (memory_.settings)
        settings_ = *memory_.settings;
    if (memory_.program)
        buffer_ = *memory_.program;
}

bool SimNode::take_memory_written() {
    // Reads and clears the flag in one step, so a write is reported once; several writes between
    // two calls count as one.
    return std::exchange(memory_written_, false);
}

bool SimNode::known(const QByteArray& name) {
    return command_names().contains(name);
}

// All or nothing: one bad token voids the list. "aM2B500R" becomes "aM" with "2", "B" with "500",
// and "R".
std::optional<QList<SimNode::Token>> SimNode::tokenize(const QByteArray& c) {
    QList<Token> tokens;
    qsizetype i = 0;
    while (i < c.size()) {
        const char ch = c[i];
        Token t;
        if (ch == '?') {
            if (i + 1 >= c.size())
                return std::nullopt;
            // Queries starting "?a" or "?b" have three characters, as in "?aS", the others two, as
            // in "?4".
            const qsizetype len = (c[i + 1] == 'a' || c[i + 1] == 'b') ? 3 : 2;
            // mid() would quietly return a shorter name at the end of the text, hence the check
            // first.
            if (i + len > c.size())
                return std::nullopt;
            t.name = c.mid(i, len);
            i += len;
        } else if (ch == '&' || ch == '!' || ch == 'R') {
            t.name = QByteArray(1, ch);
            ++i;
        } else if (ch == 'a' || ch == 'd') {
            // "a" and "d" open two-character names, so they must be caught before the general
            // letter branch.
            if (i + 1 >= c.size())
                return std::nullopt;
            t.name = c.mid(i, 2);
            i += 2;
        } else if ((ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z')) {
            t.name = QByteArray(1, ch);
            ++i;
        } else {
            return std::nullopt;
        }
        if (!known(t.name))
            return std::nullopt;
        // These take no argument. A digit after one, as in "?45", starts a new token and fails the
        // frame.
        if (t.name.front() != '?' && t.name != "&" && t.name != "!" && t.name != "R") {
            const qsizetype start = i;
            while (i < c.size() && is_arg_char(c[i]))
                ++i;
            t.arg = c.mid(start, i - start);
        }
        tokens << t;
    }
    return tokens;
}

SimNode::Answer SimNode::handle(const QByteArray& commands, Clock::time_point now) {
    // Done first, so queries see and relative moves start from the position at this moment.
    advance(now);
    // Recorded before parsing, so frames that turn out to be unreadable are kept too.
    frames_ << commands;
    quint8 error = no_error;
    QByteArray payload;
    // The whole frame is parsed before any of it runs, so an unknown name at the end keeps the
    // commands before it from acting.
    const std::optional<QList<Token>> tokens = tokenize(commands);
    if (!tokens) {
        error = bad_command;
    } else {
        // Commands take effect at "R"; queries, identification, storing and
        // the axis selection act at once.
        const bool go = std::any_of(tokens->begin(), tokens->end(),
                                    [](const Token& t) { return t.name == "R"; });
        for (const Token& t : *tokens) {
            // Tokens after the first "R" have been parsed but are not run.
            if (t.name == "R")
                break;
            const bool at_once =
                t.name.front() == '?' || t.name == "&" || t.name == "!" || t.name == "aM";
            // Without an "R", "B100" is accepted and has no effect; its operand is not examined
            // either.
            if (!go && !at_once)
                continue;
            error = run(t, payload, now);
            // The first error ends the frame. Commands before it keep their effect.
            if (error != no_error)
                break;
        }
    }
    Answer answer;
    // Bit 0x20 means idle, and the error code is merged in below it. The run status is read after
    // the commands, so a frame that starts a move already answers as busy.
    answer.status = quint8(0x40 | (run_status() == 0 ? 0x20 : 0) | error);
    answer.payload = payload;
    // The value is what follows the first space: "?aS 0" gives "0".
    if (const qsizetype space = payload.indexOf(' '); space >= 0)
        answer.value = payload.mid(space + 1);
    return answer;
}

quint8 SimNode::run(const Token& t, QByteArray& payload, Clock::time_point now) {
    if (t.name.front() == '?') {
        QByteArray value;
        const quint8 error = query(t.name, value);
        // A query replaces the payload only when it succeeds, so with several in one frame the
        // last good one is answered.
        if (error == no_error)
            payload = t.name + ' ' + value;
        return error;
    }
    if (t.name == "&") {
        payload = identification();
        return no_error;
    }
    if (t.name == "!") {
        // Copies the settings as they are now; positions and running moves are not part of them.
        memory_.settings = settings_;
        memory_written_ = true;
        return no_error;
    }
    // Handled before the number parsing below, because the digits are kept as text: "01" must not
    // lose its zero.
    if (t.name == "I") {
        if (t.arg.isEmpty() || !std::all_of(t.arg.begin(), t.arg.end(),
                                            [](char ch) { return ch >= '0' && ch <= '9'; }))
            return bad_operand;
        settings_.limit_mode_text = QString::fromLatin1(t.arg);
        return no_error;
    }
    const std::optional<QList<qint64>> parsed = parse_values(t.arg);
    if (!parsed)
        return bad_operand;
    const QList<qint64>& values = *parsed;
    if (t.name == "T") {
        // A bare "T" stops all five axes, whichever is selected.
        if (values.isEmpty()) {
            for (int a = 1; a <= 5; ++a)
                stop(a);
            return no_error;
        }
        if (values.size() != 1 || values[0] < 1 || values[0] > 5)
            return bad_operand;
        stop(int(values[0]));
        return no_error;
    }
    if (t.name == "B" || t.name == "C" || t.name == "E" || t.name == "Z")
        return move(t, values);
    // These accept up to five values, so they have to be picked out before the single-value check.
    if (axis_field(t.name) || t.name == "z")
        return set_axis_values(t, values);
    // From here on a command needs exactly one number; none at all is refused as well.
    if (values.size() != 1)
        return bad_operand;
    const qint64 v = values[0];
    // For on/off commands: a value other than 0 or 1 is refused before `apply` runs, so nothing
    // changes. Both returns are cast because a lambda's return types must agree.
    const auto flag = [v](auto apply) {
        if (v != 0 && v != 1)
            return quint8(bad_operand);
        apply(v == 1);
        return quint8(no_error);
    };
    if (t.name.front() == 'd')
        return profile(t, v);
    if (t.name == "aM") {
        // Motor 5 can be selected while it is switched off, as long as the node has it; moving it
        // then answers not_ready.
        if (v < 1 || v > 5 || (v == 5 && !spec_.motor5_present))
            return bad_operand;
        selected_axis_ = int(v);
        return no_error;
    }
    if (t.name == "O") {
        return flag([&](bool on) {
            settings_.axes[selected_axis_ - 1].enabled = on;
            // Switching an axis off also ends its move, and it stays where it had got to.
            if (!on)
                stop(selected_axis_);
        });
    }
    if (t.name == "N") {
        if (!spec_.motor5_present)
            return bad_operand;
        return flag([&](bool on) {
            settings_.motor5_enabled = on;
            if (!on)
                stop(5);
        });
    }
    if (t.name == "aN") {
        // Clears the flag that advance() sets when motor 5 runs into a travel limit. Other numbers
        // are accepted without effect.
        if (v == 1)
            limit5_flag_ = false;
        return no_error;
    }
    if (t.name == "b") {
        if (v <= 0 || v > 4000000)
            return bad_operand;
        settings_.baud = int(v);
        return no_error;
    }
    if (t.name == "n") {
        settings_.led_limit_word = v;
        return no_error;
    }
    if (t.name == "J") {
        settings_.solenoid_word = v;
        return no_error;
    }
    if (t.name == "K") {
        settings_.solenoid_dir = v;
        return no_error;
    }
    if (t.name == "i") {
        // The full size is a valid count: with room for 1000 steps, 1000 passes and 1001 is
        // refused.
        if (v < 0 || v > spec_.steps)
            return bad_operand;
        // Growing appends zero entries, shrinking drops the tail. The selected step is left alone,
        // so its users check it against the buffer.
        buffer_.resize(v, 0);
        return no_error;
    }
    if (t.name == "F") {
        // Steps count from 0, so the last of 1000 is 999. A step beyond the current count may be
        // selected.
        if (v < 0 || v >= spec_.steps)
            return bad_operand;
        selected_step_ = int(v);
        return no_error;
    }
    if (t.name == "H") {
        // An entry is an unsigned 32-bit word, which sets the upper bound.
        if (selected_step_ >= buffer_.size() || v < 0 || v > 0xFFFFFFFFLL)
            return bad_operand;
        buffer_[selected_step_] = quint32(v);
        return no_error;
    }
    if (t.name == "r") {
        if (selected_step_ >= buffer_.size())
            return bad_operand;
        // The step is only counted and noted; its contents are not carried out.
        ++run_count_;
        last_run_step_ = selected_step_;
        return no_error;
    }
    if (t.name == "S") {
        if (v != 0)
            return bad_operand;
        // The offline buffer has its own place in memory, independent of the settings stored by
        // "!".
        memory_.program = buffer_;
        memory_written_ = true;
        return no_error;
    }
    if (t.name == "t") {
        return flag([&](bool on) {
            // Goes straight into stored memory, without waiting for a "!".
            memory_.auto_run = on;
            memory_written_ = true;
        });
    }
    Q_UNUSED(now);
    return bad_command;
}

quint8 SimNode::set_axis_values(const Token& t, const QList<qint64>& values) {
    if (values.isEmpty() || values.size() > 5)
        return bad_operand;
    // "z" sets the position itself without any motion, so "z0" makes the present place zero; the
    // other names write a setting.
    const auto set = [&](int axis, qint64 v) {
        if (t.name == "z")
            motion_[axis - 1].position = double(v);
        else
            settings_.axes[axis - 1].*axis_field(t.name) = v;
    };
    // One value goes to the selected axis, several go to axes 1 onwards: "V500" sets the selected
    // axis, "V500,600" sets axes 1 and 2.
    if (values.size() == 1) {
        set(selected_axis_, values[0]);
        return no_error;
    }
    for (int a = 1; a <= values.size(); ++a) {
        // A fifth value is ignored on a node without motor 5. Being switched off does not matter
        // here, unlike in move().
        if (a == 5 && !spec_.motor5_present)
            break;
        set(a, values[a - 1]);
    }
    return no_error;
}

quint8 SimNode::move(const Token& t, const QList<qint64>& values) {
    if (values.isEmpty() || values.size() > 5)
        return bad_operand;
    const bool single = values.size() == 1;
    for (int i = 0; i < values.size(); ++i) {
        // As with axis values, a single number means the selected axis and a list starts at axis
        // 1.
        const int axis = single ? selected_axis_ : i + 1;
        if (!axis_usable(axis)) {
            if (single)
                return not_ready;
            continue; // a fifth value while motor 5 is off
        }
        if (!settings_.axes[axis - 1].enabled)
            return not_ready;
        // At least one step per second, since a stored speed of 0 would leave the axis moving
        // without ever arriving.
        const double speed = double(std::max<qint64>(1, settings_.axes[axis - 1].max_speed));
        const double here = motion_[axis - 1].position;
        const qint64 v = values[i];
        // From position 1000, "B200" goes to 200, "C200" to 1200 and "E200" to 800.
        if (t.name == "B") {
            start_move(axis, double(v), speed);
        } else if (t.name == "C") {
            start_move(axis, here + double(v), speed);
        } else if (t.name == "E") {
            start_move(axis, here - double(v), speed);
        } else {
            // Return to zero, searching at most v steps (0: no bound).
            double target = 0;
            // From position 1000, "Z300" ends at 700; from 200 the bound is not reached and the
            // target stays 0.
            if (v > 0 && std::abs(here) > double(v))
                target = here > 0 ? here - double(v) : here + double(v);
            start_move(axis, target, speed);
        }
    }
    return no_error;
}

quint8 SimNode::profile(const Token& t, qint64 v) {
    // Profile commands act on the selected axis alone. The three that set a parameter return
    // before the readiness check, so they also work on an axis that is off.
    AxisMotion& m = motion_[selected_axis_ - 1];
    if (t.name == "dL") {
        m.pp_acceleration = v;
        return no_error;
    }
    if (t.name == "dV") {
        if (v < 0)
            return bad_operand;
        m.pp_speed = v;
        // A new speed applies to motion under way; zero ends a velocity run.
        if (m.moving && m.velocity_mode && v == 0)
            stop(selected_axis_);
        else if (m.moving)
            m.speed = double(v);
        return no_error;
    }
    if (t.name == "dM") {
        m.pp_control = v;
        return no_error;
    }
    if (!axis_usable(selected_axis_) || !settings_.axes[selected_axis_ - 1].enabled)
        return not_ready;
    // "dV" accepts 0, so a move without speed has to be refused here.
    if (m.pp_speed <= 0)
        return bad_operand;
    const double speed = double(m.pp_speed);
    if (t.name == "dB") {
        start_move(selected_axis_, double(v), speed);
    } else {
        // Only "dC" and "dE" are left at this point. From position 500, "dE200" heads for 300.
        const int direction = t.name == "dC" ? 1 : -1;
        // A relative profile move of no distance in control mode 0 is a velocity run.
        if (v == 0 && m.pp_control == 0)
            start_run(selected_axis_, direction, speed);
        else
            start_move(selected_axis_, m.position + direction * double(v), speed);
    }
    return no_error;
}

int SimNode::axis_count() const {
    // Motor 5 counts only when it is both present and enabled. This decides which axes may move
    // and how many values the list queries return.
    return spec_.motor5_present && settings_.motor5_enabled ? 5 : 4;
}

bool SimNode::axis_usable(int axis) const {
    return axis >= 1 && axis <= axis_count();
}

void SimNode::start_move(int axis, double target, double speed) {
    AxisMotion& m = motion_[axis - 1];
    m.velocity_mode = false;
    m.target = target;
    // A new move replaces the one in progress, direction included.
    m.direction = target >= m.position ? 1 : -1;
    m.speed = speed;
    // A move to the place where the axis already stands does not start, so the node stays idle.
    m.moving = target != m.position;
}

void SimNode::start_run(int axis, int direction, double speed) {
    AxisMotion& m = motion_[axis - 1];
    // In this mode advance() ignores the target, so whatever an earlier move left there does no
    // harm.
    m.velocity_mode = true;
    m.direction = direction;
    m.speed = speed;
    m.moving = true;
}

void SimNode::stop(int axis) {
    AxisMotion& m = motion_[axis - 1];
    // The axis stops at once, without slowing down, at the position of the last advance().
    m.moving = false;
    m.velocity_mode = false;
}

void SimNode::advance(Clock::time_point now) {
    const double dt = std::chrono::duration<double>(now - last_advance_).count();
    // With no time passed, or an earlier time, the reference point stays, so no interval is
    // counted twice.
    if (dt <= 0)
        return;
    last_advance_ = now;
    for (int a = 1; a <= 5; ++a) {
        AxisMotion& m = motion_[a - 1];
        if (!m.moving)
            continue;
        // Speed is constant, with no ramp: 1000 steps per second over 0.25 s makes 250 steps. The
        // fraction is kept, so short intervals add up correctly.
        double next = m.position + m.direction * m.speed * dt;
        // Stops the axis exactly on its target: with target 100, a computed 250 becomes 100.
        if (!m.velocity_mode && (m.direction > 0 ? next >= m.target : next <= m.target)) {
            next = m.target;
            m.moving = false;
        }
        bool hit = false;
        // Tested after the target, so a travel limit wins over a target beyond it. Only the limit
        // ahead counts, which lets an axis standing at one move away again.
        if (m.direction > 0 && spec_.travel_max && next >= double(*spec_.travel_max)) {
            // An axis already past the limit, for example placed there by "z", stays put: at 600
            // with limit 500 it remains at 600 instead of jumping back.
            next = std::max(m.position, double(*spec_.travel_max));
            hit = true;
        }
        if (m.direction < 0 && spec_.travel_min && next <= double(*spec_.travel_min)) {
            next = std::min(m.position, double(*spec_.travel_min));
            hit = true;
        }
        m.position = next;
        if (hit) {
            stop(a);
            // This flag stays set after the axis has left the limit, until "aN1" clears it.
            if (a == 5)
                limit5_flag_ = true;
        }
    }
}

// Worked out from the present position, so it drops by itself once the axis moves away. Without a
// travel limit it is false.
bool SimNode::at_upper(int axis) const {
    return spec_.travel_max && motion_[axis - 1].position >= double(*spec_.travel_max);
}

bool SimNode::at_lower(int axis) const {
    return spec_.travel_min && motion_[axis - 1].position <= double(*spec_.travel_min);
}

quint32 SimNode::port_status() const {
    // Inputs held on by the spec stay on whatever the axes do.
    quint32 bits = limit_inputs_;
    for (int a = 1; a <= 4; ++a) {
        // Two bits per axis, upper then lower: axis 1 has bits 16 and 17, axis 4 has 22 and 23.
        if (at_upper(a))
            bits |= 1u << (16 + 2 * (a - 1));
        if (at_lower(a))
            bits |= 1u << (17 + 2 * (a - 1));
    }
    // Motor 5 has one bit for both ends.
    if (spec_.motor5_present && (at_upper(5) || at_lower(5)))
        bits |= 1u << 24;
    return bits;
}

// Bit 0 is axis 1, so axes 1 and 3 moving give 5. Zero means idle, which handle() relies on.
quint32 SimNode::run_status() const {
    quint32 bits = 0;
    for (int a = 1; a <= 5; ++a) {
        if (motion_[a - 1].moving)
            bits |= 1u << (a - 1);
    }
    return bits;
}

QByteArray SimNode::list(qint64 AxisParams::*field) const {
    QList<QByteArray> parts;
    // The list has four values, or five while motor 5 is enabled.
    for (int a = 1; a <= axis_count(); ++a)
        parts << QByteArray::number(settings_.axes[a - 1].*field);
    return parts.join(',');
}

quint8 SimNode::query(const QByteArray& name, QByteArray& value) {
    const AxisParams& p = settings_.axes[selected_axis_ - 1];
    // Only axes 1 and 2 have an encoder.
    const bool encoder_axis = selected_axis_ <= 2;
    if (name == "?4") {
        value = QByteArray::number(port_status());
    } else if (name == "?aS") {
        value = QByteArray::number(run_status());
    } else if (name == "?aL") {
        // Sent in decimal, so a set flag reads "256".
        value = QByteArray::number(limit5_flag_ ? 0x100 : 0);
    } else if (name == "?aN") {
        value = QByteArray::number(axis_count() == 5 ? 1 : 0);
    } else if (name == "?aA") {
        QList<QByteArray> parts;
        for (int a = 1; a <= axis_count(); ++a)
            parts << QByteArray::number(std::llround(motion_[a - 1].position));
        value = parts.join(',');
    } else if (name == "?1") {
        value = list(&AxisParams::start_speed);
    } else if (name == "?3") {
        value = list(&AxisParams::stop_speed);
    } else if (name == "?aV") {
        value = list(&AxisParams::max_speed);
    } else if (name == "?9") {
        value = list(&AxisParams::acceleration);
    } else if (name == "?6") {
        value = QByteArray::number(p.work_current_ratio);
    } else if (name == "?5") {
        value = QByteArray::number(p.idle_current_ratio);
    } else if (name == "?7") {
        value = QByteArray::number(p.decay);
    } else if (name == "?a8") {
        value = QByteArray::number(p.microstep);
    } else if (name == "?8" || name == "?aE" || name == "?aC") {
        if (!encoder_axis)
            return bad_operand; // no encoder on this axis
        // The encoder follows the axis exactly: its count is the rounded position.
        if (name == "?8")
            value = QByteArray::number(std::llround(motion_[selected_axis_ - 1].position));
        else
            value = QByteArray::number(name == "?aE" ? p.encoder_ratio : p.encoder_allow_error);
    } else if (name == "?b2") {
        value = QByteArray::number(buffer_.size());
    } else if (name == "?b1") {
        // The selected step may lie beyond the buffer, for example after "i" has shortened it.
        if (selected_step_ >= buffer_.size())
            return bad_operand;
        // Unlike the other values this is hexadecimal, upper case and without a prefix: 255 reads
        // "FF".
        value = QByteArray::number(buffer_[selected_step_], 16).toUpper();
    } else {
        return bad_command;
    }
    return no_error;
}

QByteArray SimNode::identification() const {
    // A text given in the spec replaces everything after "& ", the product name included.
    if (!spec_.ident.isEmpty())
        return "& " + spec_.ident.toUtf8();
    // The address fills the last two digits of the serial number, so node 1 reports SN208001 and
    // nodes on one line can be told apart.
    return QStringLiteral("& %1 V2.1.3 HW1.2 SN2080%2 Build 2024-05-10 10:32:17 +0800")
        .arg(spec_.product)
        .arg(spec_.address, 2, 10, QChar(u'0'))
        .toUtf8();
}

NodeSnapshot SimNode::snapshot(Clock::time_point now) {
    // Not a mere read: this may finish a move or set the motor 5 limit flag. It comes first so
    // that positions and status bits below describe the same moment.
    advance(now);
    NodeSnapshot s;
    s.spec = spec_;
    s.settings = settings_;
    s.memory = memory_;
    s.motion = motion_;
    s.selected_axis = selected_axis_;
    s.port_status = port_status();
    s.run_status = run_status();
    s.limit_flag = limit5_flag_ ? 0x100 : 0;
    s.offline_buffer = buffer_;
    s.selected_step = selected_step_;
    s.run_count = run_count_;
    s.last_run_step = last_run_step_;
    s.frames = frames_;
    return s;
}
