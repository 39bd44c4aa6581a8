#pragma once

#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

// The checks every value passes before it goes on the wire, shared by the
// pages and kvx208ctl so the two never disagree. A frame is always built from
// the parsed number, never from the text the user typed.
namespace value_checks {

struct Range {
    qint64 min;
    qint64 max;
    constexpr bool contains(qint64 v) const { return v >= min && v <= max; }
};

// Positions, speeds and accelerations: a 32-bit signed value on the node.
inline constexpr Range int32_range{std::numeric_limits<qint32>::min(),
                                   std::numeric_limits<qint32>::max()};
inline constexpr Range node_range{1, 15};
inline constexpr Range axis_range{1, 5};
inline constexpr Range solenoid_range{0, 255};
inline constexpr Range offline_option_range{0, 255};
inline constexpr Range offline_value_range{0, 65535};

// What the motor page's fields offer, so that a parameter file is held to
// exactly what the page could have sent.
// The microstep combo box's items, in their order.
inline constexpr std::array<qint64, 8> microstep_choices{0, 2, 4, 8, 16, 32, 64, 128};
// What an axis tab's limit setting sends, by the index of its choice.
inline constexpr std::array<qint64, 4> axis_limit_values{0, 11, 22, 33};
// A check box: 0 off, 1 on.
inline constexpr Range switch_range{0, 1};
// Indexes of the four solenoid directions and of the four global limit modes.
inline constexpr Range solenoid_direction_range{0, 3};
inline constexpr Range limit_mode_range{0, 3};

// A value a field offers: a range, or one of a list (a combo box's values).
class FieldCheck {
public:
    constexpr FieldCheck(Range range) : range_(range) {}
    constexpr FieldCheck(std::span<const qint64> choices)
        : range_{0, 0}, choices_(choices), listed_(true) {}

    bool allows(qint64 value) const;
    // "1 to 5", "0 or 1", or "0, 2, 4, 8, 16, 32, 64 or 128".
    QString describe() const;

private:
    Range range_;
    std::span<const qint64> choices_;
    bool listed_ = false;
};

// The check of a MotorParam or GlobalParam field, by the field's name, as
// the motor page's own field for it offers; nothing for an unknown name.
// Fields the page edits in a plain number field (currents, speeds,
// acceleration, position, encoder values, retry count) offer the 32-bit range.
std::optional<FieldCheck> motor_param_check(QStringView name);
std::optional<FieldCheck> global_param_check(QStringView name);

// An optional sign followed by ASCII digits only, within `range`. No spaces,
// no group separators, no other digits: "1,000", " 100", "100\r", "", "-"
// and "١٠" are all refused.
std::optional<qint64> parse_integer(QStringView text, Range range = int32_range);

// Node number 1..15 to its address character "1".."9", ":".."?".
QString node_address(int node_number);
// Address character back to its node number 1..15; nothing for anything else.
std::optional<int> node_number(QStringView address);

} // namespace value_checks
