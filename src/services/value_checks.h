#pragma once

#include <QString>
#include <QStringView>

#include <cstdint>
#include <limits>
#include <optional>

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

// An optional sign followed by ASCII digits only, within `range`. No spaces,
// no group separators, no other digits: "1,000", " 100", "100\r", "", "-"
// and "١٠" are all refused.
std::optional<qint64> parse_integer(QStringView text, Range range = int32_range);

// Node number 1..15 to its address character "1".."9", ":".."?".
QString node_address(int node_number);
// Address character back to its node number 1..15; nothing for anything else.
std::optional<int> node_number(QStringView address);

} // namespace value_checks
