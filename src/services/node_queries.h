#pragma once

#include <QString>

#include <optional>

class RequestService;

// Queries whose missing answer must stay distinct from a value: no reply is
// not 0, not "off", not "disabled". Each sends the same frame as the facade's
// own query and gives nothing when the node gave no usable reply; a failing
// line still throws.
namespace node_queries {

// Motor 5 enabled ("?aN"): the node's 1 or 0.
std::optional<bool> motor5_enable(RequestService& service, const QString& node_id);

// A status word: "?4" port status, "?aS" run status, "?aL" limit flag.
std::optional<qint64> status_word(RequestService& service, const QString& node_id,
                                  const QString& query);

} // namespace node_queries
