/*
 * Puts an address through a first question, a repeat after a quiet wait and a comparison with the
 * nodes confirmed so far. found_ lasts from one probe() to the next, so the order of probing
 * decides which address is reported as the repeat.
 */
#include "services/station_scan.h"

#include "services/kvx208.h"
#include "services/request_service.h"
#include "services/value_checks.h"

// The address takes no part, so nodes at different addresses can match.
bool StationScan::same_identity(const KVX208_version& a, const KVX208_version& b) {
    return a.product_name == b.product_name && a.version == b.version &&
           a.timestamp == b.timestamp;
}

QString StationScan::Probe::describe() const {
    switch (verdict) {
    case Verdict::node:
        // 0 can mean "no match" because node numbers start at 1.
        if (same_as == 0)
            return QString();
        return QStringLiteral("address %1: the same identification as address %2 (two nodes of "
                              "one firmware, or one node answering for both)")
            .arg(number)
            .arg(same_as);
    case Verdict::nothing:
        return QString();
    case Verdict::unreadable:
        return QStringLiteral("address %1: unreadable reply to the identification").arg(number);
    case Verdict::unconfirmed:
        return QStringLiteral("address %1: an identification came once but not when asked again; "
                              "not listed (a late or doubled reply of another node)")
            .arg(number);
    }
    return QString();
}

StationScan::Probe StationScan::probe(int number, std::optional<bool> only_mode, int retries) {
    const QString address = value_checks::node_address(number);
    Probe result;
    result.number = number;
    Kvx208::Identification first;
    // With retries = 2, silence is met by three questions in all; an unreadable reply ends the
    // loop at once.
    for (int attempt = 0;; ++attempt) {
        // No quiet time between addresses: an empty line stays as quick to
        // scan as ever, and what a stray reply makes up is caught below.
        first = service_.identify(address, only_mode, false);
        if (first.version || first.fault != ReplyFault::no_reply || attempt >= retries)
            break;
    }
    if (!first.version) {
        result.verdict = first.fault == ReplyFault::no_reply ? Probe::Verdict::nothing
                                                             : Probe::Verdict::unreadable;
        return result;
    }
    // Set before the repeat, so an unconfirmed result still carries what came first.
    result.version = first.version;
    // Whatever was still on its way from earlier frames arrives now.
    service_.quiet_line(service_.effective_reply_timeout_ms());
    // Asks in the mode that just worked, as only_mode may be empty. There are no retries: silence
    // here means unconfirmed.
    const Kvx208::Identification again = service_.identify(address, first.version->checked, true);
    if (!again.version || !same_identity(*again.version, *first.version)) {
        result.verdict = Probe::Verdict::unconfirmed;
        return result;
    }
    // The earliest match wins: with like nodes at 2, 5 and 7, both 5 and 7 get same_as = 2.
    for (const auto& [earlier, version] : found_) {
        if (same_identity(version, *first.version)) {
            result.same_as = earlier;
            break;
        }
    }
    // Repeats are stored too. Start a new scan with a new StationScan, or an address probed again
    // can match its own entry.
    found_.append({number, *first.version});
    result.verdict = Probe::Verdict::node;
    return result;
}
