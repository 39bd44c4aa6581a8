#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Reading the reply text of a node: fields cut at single spaces, lists at ",".
namespace reply_text {

// Fields of a reply text; two spaces in a row give an empty field.
QStringList fields(const QString& reply);

// Field `index`, or nothing when the reply has fewer fields.
std::optional<QString> field(const QString& reply, int index);

// A decimal integer: optional sign, surrounding white space allowed.
std::optional<qint64> parse_decimal(const QString& text);
// A base-16 integer with an optional "0x" prefix.
std::optional<qint64> parse_hex(const QString& text);

// Field `index` read as a decimal integer; throws ProtocolError when it is
// missing or not a number.
qint64 decimal_field(const QString& reply, int index, const QString& what);

// Field `index` cut into a list at ","; throws ProtocolError when the field
// is missing.
QStringList list_field(const QString& reply, int index, const QString& what);
// Element `place` (1 for the first) of such a list as a decimal integer;
// throws ProtocolError when the list is shorter or the element no number.
qint64 decimal_element(const QStringList& list, int place, const QString& what);

// The payload as a byte literal: b'...' with escapes, as the log shows it.
QString byte_literal(const QByteArray& bytes);

} // namespace reply_text
