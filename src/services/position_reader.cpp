/*
 * Asks a node for its axis positions in one frame and turns the reply into numbers, or into
 * nothing as soon as one check fails.
 */
#include "services/position_reader.h"

#include "services/kvx208.h"
#include "services/reply_text.h"
#include "services/value_checks.h"

namespace position_reader {

std::optional<QList<qint64>> parse_positions(const QString& reply) {
    if (reply == u"Error")
        return std::nullopt;
    const std::optional<QString> field = reply_text::field(reply, 1);
    if (!field)
        return std::nullopt;
    // The views point into field, which must outlive them. An empty field fails the count check
    // below.
    const QList<QStringView> elements = QStringView(*field).split(u',');
    if (elements.size() < min_axes || elements.size() > max_axes)
        return std::nullopt;
    QList<qint64> positions;
    positions.reserve(elements.size());
    for (const QStringView element : elements) {
        const std::optional<qint64> value = value_checks::parse_integer(element);
        if (!value)
            return std::nullopt;
        positions.append(*value);
    }
    return positions;
}

std::optional<QList<qint64>> read_positions(Kvx208& device, const QString& node_id) {
    // The shape demands at least four numbers; the upper bound of five is checked by
    // parse_positions.
    return parse_positions(
        device.try_query(QStringLiteral("/%1?aA").arg(node_id), ReplyShape::list(min_axes)).text);
}

} // namespace position_reader
