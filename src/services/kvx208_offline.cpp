// Offline program transfer of the device service.
#include "services/kvx208.h"

#include "services/errors.h"
#include "services/reply_text.h"

#include <limits>

// Lays the step out in one 32-bit word: the value in bits 16 to 31, the option in bits 8 to 15,
// the command's character code in bits 0 to 7. Command 'A' (0x41) with option 2 and value 1000
// (0x03E8) gives 0x03E80241. unpack_offline_cmd() must keep the same places.
quint32 Kvx208::pack_offline_cmd(const OfflineCmd& c) {
    // A field wider than its place would spill into its neighbour and the
    // node would store a different step than the one shown.
    if (c.cmd.size() != 1 || c.cmd.at(0).unicode() > 127)
        throw UsageError(QStringLiteral("step %1: command '%2' is not one ASCII character")
                             .arg(c.number)
                             .arg(c.cmd));
    if (c.option < 0 || c.option > 0xFF)
        throw UsageError(
            QStringLiteral("step %1: option %2 is outside 0 to 255").arg(c.number).arg(c.option));
    if (c.value < 0 || c.value > 0xFFFF)
        throw UsageError(
            QStringLiteral("step %1: value %2 is outside 0 to 65535").arg(c.number).arg(c.value));
    // Each part is widened to quint32 before its shift: as a signed int, a value from 32768 up
    // would be shifted into the sign bit.
    return (quint32(c.value) << 16) | (quint32(c.option) << 8) | quint32(c.cmd.at(0).unicode());
}

// The word does not hold the step's number, so the caller passes it in. The masks drop whatever
// stands above bit 31.
OfflineCmd Kvx208::unpack_offline_cmd(int cmd_num, quint64 word) {
    OfflineCmd c;
    c.number = cmd_num;
    c.cmd = QString(QChar(char16_t(word & 0xFF)));
    c.option = int((word >> 8) & 0xFF);
    c.value = int((word >> 16) & 0xFFFF);
    return c;
}

void Kvx208::offline_auto_run(const QString& node_id, int auto_run) {
    send_command(node_id, QStringLiteral("t%1R").arg(auto_run));
}

std::optional<int> Kvx208::get_offline_cmd_num(const QString& node_id) {
    const std::optional<qint64> reply = query_decimal(node_id, QStringLiteral("?b2"));
    // Nothing means no usable reply, which a caller can tell from a program of 0 steps.
    if (!reply)
        return std::nullopt;
    const qint64 count = *reply;
    // The reply is parsed as 64 bits and checked before the cast, which would otherwise turn a
    // huge count into a wrong int.
    if (count < std::numeric_limits<int>::min() || count > std::numeric_limits<int>::max())
        throw ProtocolError(QStringLiteral("command count: %1 is out of range").arg(count));
    return int(count);
}

// Takes two exchanges: select the step, then ask for its word. If either goes unanswered the
// result is nothing, while a word that came but cannot be parsed throws ProtocolError.
std::optional<OfflineCmd> Kvx208::get_offline_cmd(const QString& node_id, int cmd_num) {
    // Selected every time; which step the node holds as current is not tracked
    // here. Unselected, the query would answer for the step selected before.
    if (!try_query(QStringLiteral("/%1F%2R").arg(node_id).arg(cmd_num),
                   ReplyShape::acknowledgement())
             .ok())
        return std::nullopt;
    const Answer answer = try_query(QStringLiteral("/%1?b1").arg(node_id), ReplyShape::hex_word());
    if (!answer.ok())
        return std::nullopt;
    const QString& reply = answer.text;
    const std::optional<QString> text = reply_text::field(reply, 1);
    if (!text)
        throw ProtocolError(QStringLiteral("command word: reply '%1' has no field 1").arg(reply));
    const std::optional<qint64> word = reply_text::parse_hex(*text);
    if (!word)
        throw ProtocolError(
            QStringLiteral("command word: invalid literal for int() with base 16: '%1'")
                .arg(*text));
    return unpack_offline_cmd(cmd_num, quint64(*word));
}

void Kvx208::write_offline_cmd_num(const QString& node_id, int cmd_num) {
    send_command(node_id, QStringLiteral("i%1R").arg(cmd_num));
}

void Kvx208::write_offline_cmd_to_buffer(const QString& node_id, const OfflineCmd& offline_cmd) {
    // Packing comes before sending, so a step with a field out of range throws and the node gets
    // no frame for it.
    const quint32 word = pack_offline_cmd(offline_cmd);
    // The word is sent in decimal, although get_offline_cmd() reads it back as hexadecimal: step 3
    // holding 0x03E80241 goes out as "F3H65536577R".
    send_command(node_id, QStringLiteral("F%1H%2R").arg(offline_cmd.number).arg(word));
}

void Kvx208::run_current_command(const QString& node_id, int cmd_num) {
    send_command(node_id, QStringLiteral("F%1r0R").arg(cmd_num));
}

void Kvx208::write_offline_cmd_to_flash(const QString& node_id) {
    send_command(node_id, QStringLiteral("S0R"));
}
