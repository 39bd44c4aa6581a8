/*
 * Parses integers within a range, holds the limits of each named parameter field, and converts
 * node numbers to one-character addresses and back. The two lookups return a FieldCheck, whose
 * allows() tests a number and whose describe() puts the same limits into words. Refused text,
 * unknown names and foreign addresses give an empty optional rather than an exception.
 */
#include "services/value_checks.h"

#include <QStringList>

namespace value_checks {

std::optional<qint64> parse_integer(QStringView text, Range range) {
    qsizetype i = 0;
    bool negative = false;
    if (!text.isEmpty() && (text[0] == u'-' || text[0] == u'+')) {
        negative = text[0] == u'-';
        i = 1;
    }
    // Catches empty text and a lone sign, which would otherwise come out as 0.
    if (i == text.size())
        return std::nullopt;
    // Digits are summed with a cap so that a long run cannot overflow.
    constexpr qint64 cap = qint64(1) << 40;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - u'0');
        // Tested after each digit, so the next step starts from at most 2^40 and its tenfold plus
        // 9 still fits in 64 bits. Leading zeros add nothing: "0007" gives 7.
        if (magnitude > cap)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (!range.contains(value))
        return std::nullopt;
    return value;
}

bool FieldCheck::allows(qint64 value) const {
    if (!listed_)
        return range_.contains(value);
    for (const qint64 choice : choices_)
        if (choice == value)
            return true;
    return false;
}

QString FieldCheck::describe() const {
    // Two neighbouring values read as a choice: 0 and 1 give "0 or 1", while 1 and 5 fall through
    // to "1 to 5".
    if (!listed_ && range_.max == range_.min + 1)
        return QStringLiteral("%1 or %2").arg(range_.min).arg(range_.max);
    if (!listed_)
        return QStringLiteral("%1 to %2").arg(range_.min).arg(range_.max);
    QStringList items;
    for (const qint64 choice : choices_)
        items << QString::number(choice);
    // takeLast() needs a non-empty list, so a listed check must hold at least one choice.
    const QString last = items.takeLast();
    return items.isEmpty() ? last
                           : items.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

std::optional<FieldCheck> motor_param_check(QStringView name) {
    // Built once, on the first call. The list checks only point at their choices, which are
    // namespace-scope constants, so the returned copies stay valid.
    static const std::pair<const char*, FieldCheck> checks[] = {
        {"motor_number", FieldCheck(axis_range)},
        {"work_current_ratio", FieldCheck(int32_range)},
        {"idle_current_ratio", FieldCheck(int32_range)},
        {"microstep", FieldCheck(microstep_choices)},
        {"motor_position", FieldCheck(int32_range)},
        {"motor_enable", FieldCheck(switch_range)},
        {"start_speed", FieldCheck(int32_range)},
        {"stop_speed", FieldCheck(int32_range)},
        {"max_speed", FieldCheck(int32_range)},
        {"acceleration", FieldCheck(int32_range)},
        {"exti_mode", FieldCheck(axis_limit_values)},
        {"encoder_ratio", FieldCheck(int32_range)},
        {"encoder_allow_error", FieldCheck(int32_range)},
        {"encoder_position", FieldCheck(int32_range)},
        {"retry_times", FieldCheck(int32_range)},
    };
    for (const auto& [field, check] : checks)
        if (name == QLatin1StringView(field))
            return check;
    return std::nullopt;
}

std::optional<FieldCheck> global_param_check(QStringView name) {
    // exti_mode is 0 to 3 here but 0, 11, 22 or 33 in the motor table, so the two lookups are not
    // interchangeable.
    static const std::pair<const char*, FieldCheck> checks[] = {
        {"solenoid1_enable", FieldCheck(switch_range)},
        {"solenoid1_value", FieldCheck(solenoid_range)},
        {"solenoid2_enable", FieldCheck(switch_range)},
        {"solenoid2_value", FieldCheck(solenoid_range)},
        {"solenoid_dir", FieldCheck(solenoid_direction_range)},
        {"exti_enable", FieldCheck(switch_range)},
        {"led_enable", FieldCheck(switch_range)},
        {"exti_switch", FieldCheck(switch_range)},
        {"exti_mode", FieldCheck(limit_mode_range)},
    };
    for (const auto& [field, check] : checks)
        if (name == QLatin1StringView(field))
            return check;
    return std::nullopt;
}

QString node_address(int node_number) {
    // 48 is the code of "0": 9 gives "9", 10 gives ":" and 15 gives "?". The range is not checked
    // here.
    return QString(QChar(char16_t(48 + node_number)));
}

std::optional<int> node_number(QStringView address) {
    if (address.size() != 1)
        return std::nullopt;
    const int n = int(address[0].unicode()) - 48;
    // "0" yields 0 and "A" yields 17, both refused; "?" yields 15 and passes.
    if (!node_range.contains(n))
        return std::nullopt;
    return n;
}

} // namespace value_checks
