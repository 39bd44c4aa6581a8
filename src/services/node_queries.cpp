#include "services/node_queries.h"

#include "services/reply_text.h"
#include "services/request_service.h"

namespace node_queries {

namespace {

std::optional<qint64> first_number(const QString& reply) {
    if (reply == u"Error")
        return std::nullopt;
    const std::optional<QString> value = reply_text::field(reply, 1);
    if (!value)
        return std::nullopt;
    return reply_text::parse_decimal(*value);
}

} // namespace

std::optional<bool> motor5_enable(RequestService& service, const QString& node_id) {
    const std::optional<qint64> value =
        first_number(service.send_code(QStringLiteral("/%1?aN").arg(node_id)));
    if (value != 0 && value != 1)
        return std::nullopt;
    return *value == 1;
}

std::optional<qint64> status_word(RequestService& service, const QString& node_id,
                                  const QString& query) {
    return first_number(service.send_code(QStringLiteral("/") + node_id + query));
}

} // namespace node_queries
