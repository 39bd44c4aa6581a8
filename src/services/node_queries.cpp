/*
 * Forwards both queries to RequestService and returns optionals, so an empty result is not turned
 * into 0 or false here.
 */
#include "services/node_queries.h"

#include "services/request_service.h"

namespace node_queries {

std::optional<bool> motor5_enable(RequestService& service, const QString& node_id) {
    return service.is_motor5_enable(node_id);
}

std::optional<qint64> status_word(RequestService& service, const QString& node_id,
                                  const QString& query) {
    return service.query_decimal(node_id, query);
}

} // namespace node_queries
