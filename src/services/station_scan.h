#pragma once

#include "model/version.h"
#include "services/reply_shape.h"

#include <QList>
#include <QString>

#include <optional>
#include <utility>

class RequestService;

// Finding the nodes on a line, one address at a time. Nodes send no echo of
// the question, so a reply that came late, or twice, for one address can
// pass for another address's: each identification found is asked for again
// at the same address after a quiet time, and only one given again is a
// node. One that another address gave too is listed but pointed out: two
// nodes of one firmware may give the same text.
class StationScan {
public:
    struct Probe {
        enum class Verdict {
            node,        // identified, and the same again after a quiet time
            nothing,     // no reply in any mode
            unreadable,  // bytes, but no usable identification
            unconfirmed, // an identification, but not the same one when asked again
        };
        int number = 0;
        Verdict verdict = Verdict::nothing;
        std::optional<KVX208_version> version; // node; what came first otherwise
        int same_as = 0; // node: an earlier address that gave the same identification
        // One line for the log and kvx208ctl; empty for a node of its own and nothing.
        QString describe() const;
    };

    explicit StationScan(RequestService& service) : service_(service) {}

    // Identifies node `number` (1 to 15), in `only_mode` when given, up to
    // `retries` more times without a reply.
    Probe probe(int number, std::optional<bool> only_mode = std::nullopt, int retries = 0);

    static bool same_identity(const KVX208_version& a, const KVX208_version& b);

private:
    RequestService& service_;
    QList<std::pair<int, KVX208_version>> found_;
};
