// Motion and status commands of the device service.
#include "services/kvx208.h"

#include "services/errors.h"
#include "services/reply_text.h"

namespace {

// Gives the comma list the all-axes frames carry: "100" with count 4 becomes "100,100,100,100",
// with no trailing comma. A count of 0 gives empty text.
QString repeated(const QString& value, int count) {
    QStringList values;
    for (int i = 0; i < count; ++i)
        values << value;
    return values.join(u',');
}

// The flag is the caller's word; the node is not asked here whether motor 5 is on.
int axis_count(bool motor5_enable) {
    return motor5_enable ? 5 : 4;
}

QString relative_letter(int dir) {
    return dir == 1 ? QStringLiteral("C") : QStringLiteral("E");
}

// One axis's part of a frame, without the leading "/" and address or the closing "R", so that
// blocks can be chained. Motor 2, acc 100, speed 200, control 1 and move "dB500" give
// "aM2dL100dV200dM1dB500".
QString pp_block(int motor_number, const QString& acc, const QString& speed, int control,
                 const QString& move) {
    // Joined, not filled in: a value text must reach the node unchanged.
    return QStringLiteral("aM") + QString::number(motor_number) + QStringLiteral("dL") + acc +
           QStringLiteral("dV") + speed + QStringLiteral("dM") + QString::number(control) + move;
}

} // namespace

// Each command below goes out through here, so it is sent once and a missing reply surfaces as
// NoAnswerError. Node "1" with "TR" becomes "/1TR".
void Kvx208::send_command(const QString& node_id, const QString& command_text) {
    command(QStringLiteral("/") + node_id + command_text);
}

std::optional<qint64> Kvx208::query_decimal(const QString& node_id, const QString& query_text) {
    const Answer answer = try_query(QStringLiteral("/") + node_id + query_text, ReplyShape::decimal());
    if (!answer.ok())
        return std::nullopt;
    // Field 0 is the status, so the value is field 1. Dereferencing it relies on the decimal shape
    // having been accepted, which is why ok() is tested first.
    return reply_text::parse_decimal(*reply_text::field(answer.text, 1));
}

void Kvx208::edit_baudrate(const QString& node_id, const QString& baudrate) {
    // Baud rate "115200" gives "b115200!R". No step here sets the speed of the local port.
    send_command(node_id, QStringLiteral("b%1!R").arg(baudrate));
}

void Kvx208::stop_stepping(const QString& node_id, int motor_id) {
    // The number is what limits the stop to one motor: 3 gives "T3R", while "TR" without a number
    // stops them all.
    send_command(node_id, QStringLiteral("T%1R").arg(motor_id));
}

void Kvx208::stop_stepping_all(const QString& node_id) {
    send_command(node_id, QStringLiteral("TR"));
}

std::pair<std::optional<qint64>, std::optional<qint64>> Kvx208::read_status(
    const QString& node_id) {
    // Both queries go out even when the first one gets no answer.
    const std::optional<qint64> port_status = query_decimal(node_id, QStringLiteral("?4"));
    // With a silent node the caller sits through the waits of both queries, one after the other.
    return {port_status, query_decimal(node_id, QStringLiteral("?aS"))};
}

std::optional<qint64> Kvx208::read_limit_flag(const QString& node_id) {
    return query_decimal(node_id, QStringLiteral("?aL"));
}

std::optional<bool> Kvx208::is_motor5_enable(const QString& node_id) {
    const std::optional<qint64> value = query_decimal(node_id, QStringLiteral("?aN"));
    // Only the node's own 1 or 0 says anything; another value is no answer.
    if (value != 0 && value != 1)
        return std::nullopt;
    // The value is present here: an empty optional compares unequal to both 0 and 1, so it has
    // already returned above.
    return *value == 1;
}

void Kvx208::to_zero_position_all(const QString& node_id, const QString& position) {
    // Four values whatever the state of motor 5, unlike the moves below, which take a flag for it.
    // Position "0" gives "Z0,0,0,0R".
    send_command(node_id, QStringLiteral("Z%1R").arg(repeated(position, 4)));
}

void Kvx208::to_zero_position(const QString& node_id, int motor_number, const QString& position) {
    // Each arg() scans the text built so far, so the number goes in first and the caller's text
    // last; a "%" in the position is then not taken for a place marker.
    send_command(node_id, QStringLiteral("aM%1Z%2R").arg(motor_number).arg(position));
}

void Kvx208::start_stepping_absolute_all(const QString& node_id, const QString& position,
                                         bool motor5_enable) {
    // All axes share one target: "100" with motor 5 enabled gives "B100,100,100,100,100R".
    send_command(node_id,
                 QStringLiteral("B%1R").arg(repeated(position, axis_count(motor5_enable))));
}

void Kvx208::start_stepping_absolute(const QString& node_id, int motor_number,
                                     const QString& position) {
    send_command(node_id, QStringLiteral("aM%1B%2R").arg(motor_number).arg(position));
}

void Kvx208::start_stepping_relative_all(const QString& node_id, int dir, const QString& position,
                                         bool motor5_enable) {
    // The direction letter stands once, before the list: dir 0 and "10" without motor 5 give
    // "E10,10,10,10R".
    send_command(node_id, relative_letter(dir) + repeated(position, axis_count(motor5_enable)) +
                              QStringLiteral("R"));
}

void Kvx208::start_stepping_relative(const QString& node_id, int motor_number, int dir,
                                     const QString& position) {
    // Letter and position are filled in by one two-argument call, in a single pass. Motor 2, dir 1
    // and "500" give "aM2C500R".
    send_command(node_id,
                 QStringLiteral("aM%1%2%3R").arg(motor_number).arg(relative_letter(dir), position));
}

void Kvx208::set_motor_enable(const QString& node_id, int motor_number, int enable) {
    send_command(node_id, QStringLiteral("aM%1O%2R").arg(motor_number).arg(enable));
}

// If the command gets no reply it throws and the read-back is not tried. An absent result
// therefore means the command was answered but the state could not be read; a present one is the
// node's state and may differ from `enable`.
std::optional<bool> Kvx208::set_motor5_enable(const QString& node_id, int enable) {
    send_command(node_id, QStringLiteral("N%1R").arg(enable));
    return is_motor5_enable(node_id);
}

// Asks for the positions of all axes and picks one, so no axis has to be selected first. The
// accepted shape promises only four entries; a fifth is there only if the node lists it.
std::optional<qint64> Kvx208::read_motor_position(const QString& node_id, int motor_number) {
    const Answer answer =
        try_query(QStringLiteral("/%1?aA").arg(node_id), ReplyShape::list(motor_count_min));
    if (!answer.ok())
        return std::nullopt;
    const QString& reply = answer.text;
    const QStringList positions = reply_text::list_field(reply, 1, QStringLiteral("positions"));
    return reply_text::decimal_element(positions, motor_number,
                                       QStringLiteral("position of axis %1").arg(motor_number));
}

void Kvx208::start_stepping_pp_absolute_all(const QString& node_id, const QString& acc,
                                            const QString& speed, const QString& position,
                                            int control, bool motor5_enable) {
    QString text;
    // The blocks share one frame with a single closing "R", so one reply, or one NoAnswerError,
    // covers all the axes.
    for (int n = 1; n <= axis_count(motor5_enable); ++n)
        text += pp_block(n, acc, speed, control, QStringLiteral("dB") + position);
    send_command(node_id, text + QStringLiteral("R"));
}

void Kvx208::start_stepping_pp_absolute(const QString& node_id, int motor_number,
                                        const QString& acc, const QString& speed,
                                        const QString& position, int control) {
    send_command(node_id,
                 pp_block(motor_number, acc, speed, control, QStringLiteral("dB") + position) +
                     QStringLiteral("R"));
}

void Kvx208::start_stepping_pp_relative_all(const QString& node_id, int dir, const QString& acc,
                                            const QString& speed, const QString& position,
                                            int control, bool motor5_enable) {
    // The same move text serves each axis, so it is built once before the loop: dir 1 and "500"
    // give "dC500".
    const QString move = QStringLiteral("d") + relative_letter(dir) + position;
    QString text;
    for (int n = 1; n <= axis_count(motor5_enable); ++n)
        text += pp_block(n, acc, speed, control, move);
    send_command(node_id, text + QStringLiteral("R"));
}

void Kvx208::start_stepping_pp_relative(const QString& node_id, int motor_number, int dir,
                                        const QString& acc, const QString& speed,
                                        const QString& position, int control) {
    const QString move = QStringLiteral("d") + relative_letter(dir) + position;
    send_command(node_id, pp_block(motor_number, acc, speed, control, move) + QStringLiteral("R"));
}

void Kvx208::update_pv_target_speed_all(const QString& node_id, const QString& pv_target_speed) {
    QString text;
    // Motor 5 is not included, and no flag adds it; the single-motor form below takes any number.
    // Speed "300" gives "aM1dV300aM2dV300aM3dV300aM4dV300R".
    for (int n = 1; n <= 4; ++n)
        text += QStringLiteral("aM%1dV%2").arg(n).arg(pv_target_speed);
    send_command(node_id, text + QStringLiteral("R"));
}

void Kvx208::update_pv_target_speed(const QString& node_id, int motor_number,
                                    const QString& pv_target_speed) {
    send_command(node_id, QStringLiteral("aM%1dV%2R").arg(motor_number).arg(pv_target_speed));
}

void Kvx208::edit_motor_limit(const QString& node_id, int motor_number, int f_value) {
    // The value goes out as given, with no range check here: motor 2 and 1 give "aM2f1R".
    send_command(node_id, QStringLiteral("aM%1f%2R").arg(motor_number).arg(f_value));
}

void Kvx208::clear_limit5(const QString& node_id) {
    send_command(node_id, QStringLiteral("aN1R"));
}

void Kvx208::save_param_power_down(const QString& node_id) {
    // Unlike the other commands here, this text has no closing "R": node "1" is sent "/1!".
    send_command(node_id, QStringLiteral("!"));
}
