#pragma once

#include <QList>
#include <QString>

#include <optional>

class Kvx208;

// Reading the positions of all axes of a node in one exchange, "?aA".
namespace position_reader {

// A node reports one position per axis: four, or five with motor 5 enabled.
inline constexpr int min_axes = 4;
inline constexpr int max_axes = 5;

// Field 1 of a "?aA" reply cut at ",", each element a strict 32-bit decimal
// integer. Nothing for "Error", a missing field, a count other than four or
// five, or any element that is not a number: one bad element makes the whole
// list unreliable (a lost comma would shift every later axis).
std::optional<QList<qint64>> parse_positions(const QString& reply);

// Sends "/{node_id}?aA" and reads the reply as above. Fails only when the
// exchange itself fails (closed port, undecodable reply).
std::optional<QList<qint64>> read_positions(Kvx208& device, const QString& node_id);

} // namespace position_reader
