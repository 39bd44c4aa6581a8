#include "services/baud_search.h"

#include "model/serial_param.h"
#include "services/errors.h"
#include "services/line.h"
#include "services/reply_text.h"
#include "services/station_scan.h"
#include "services/value_checks.h"

namespace {

// "/", the address, "&" and the carriage return; check mode adds two CRC bytes.
constexpr int plain_frame_chars = 4;
constexpr int check_frame_chars = 6;

// Fields as the device layer's identification reads them.
QString node_text(const QString& address) {
    return QStringLiteral("node %1 (address %2)")
        .arg(value_checks::node_number(address).value_or(0))
        .arg(address);
}

} // namespace

BaudSearch::BaudSearch(RequestService& service, LineSettings settings)
    : service_(service), settings_(std::move(settings)) {
    for (const Baudrate rate : all_baudrates)
        rates_ << int(rate);
}

void BaudSearch::open_at(int baudrate) {
    // One process may hold a device once: close before opening it again.
    if (service_.has_device())
        service_.disconnect_serial();
    // The counts are the user's connection's: they go on, and only what is
    // asked at the user's rate counts.
    service_.reopen_serial(settings_.port, baudrate, settings_.parity, settings_.bytesize,
                           settings_.stopbits, baudrate == settings_.baudrate);
    if (reply_timeout_ms_ > 0)
        service_.set_reply_timeout_ms(reply_timeout_ms_);
}

std::optional<KVX208_version> BaudSearch::identify_once(const QString& address) {
    // A rate where a node answers is confirmed by the node answering again
    // there; no quiet time after each silent address.
    return service_.identify(address, mode_, false).version;
}

std::optional<KVX208_version> BaudSearch::identify(const QString& address) {
    for (int attempt = 0;; ++attempt) {
        std::optional<KVX208_version> found = identify_once(address);
        if (found || attempt >= retries_)
            return found;
    }
}

void BaudSearch::reopening_afterwards(const std::function<void()>& work) {
    back_at_own_rate_ = false;
    try {
        work();
    } catch (const ConnectionLostError&) {
        // The adapter went away: its name may already lead to another
        // device, which must not be opened (and locked) in its place. The
        // window's watch knows the adapter by more than its name.
        throw;
    } catch (...) {
        // The search's own failure says more than a failed reopening.
        try {
            open_at(settings_.baudrate);
            back_at_own_rate_ = true;
        } catch (const std::exception&) {
        }
        throw;
    }
    open_at(settings_.baudrate);
    back_at_own_rate_ = true;
}

void BaudSearch::require_settable_rate() const {
    if (const QString why = Line::why_rate_fixed_for(settings_.port); !why.isEmpty())
        throw UsageError(QStringLiteral("a search by baud rate needs to set the rate: %1").arg(why));
}

QList<BaudSearch::Found> BaudSearch::run() {
    require_settable_rate();
    QList<Found> found;
    reopening_afterwards([&] {
        for (const int rate : std::as_const(rates_)) {
            if (cancelled_)
                return;
            try {
                open_at(rate);
            } catch (const SerialError& e) {
                // Some adapters refuse some rates: say so and try the next one.
                if (problem_)
                    problem_(rate, QString(), QString::fromUtf8(e.what()));
                continue;
            }
            StationScan scan(service_);
            for (int number = 1; number <= 15; ++number) {
                const QString address = value_checks::node_address(number);
                if (!cancelled_ && progress_ && !progress_(rate, address))
                    cancelled_ = true;
                // Checked after the report too: cancel() may come from it.
                if (cancelled_)
                    return;
                try {
                    const StationScan::Probe probe = scan.probe(number, mode_, retries_);
                    if (probe.verdict == StationScan::Probe::Verdict::node) {
                        found << Found{*probe.version, rate};
                        if (found_)
                            found_(found.back());
                    } else if (probe.verdict != StationScan::Probe::Verdict::nothing &&
                               problem_) {
                        problem_(rate, address, probe.describe());
                    }
                } catch (const ProtocolError& e) {
                    // One node with unreadable replies does not hide the others.
                    if (problem_)
                        problem_(rate, address, QString::fromUtf8(e.what()));
                }
            }
        }
    });
    return found;
}

std::optional<KVX208_version> BaudSearch::move_to_own_rate(const QString& address, int from_rate) {
    if (const QString why = Line::why_rate_fixed_for(settings_.port); !why.isEmpty())
        throw UsageError(QStringLiteral("the node's baud rate was not changed: %1").arg(why));
    if (from_rate == settings_.baudrate)
        throw UsageError(
            QStringLiteral("%1 already listens at %2 baud").arg(node_text(address)).arg(from_rate));
    reopening_afterwards([&] {
        open_at(from_rate);
        if (!identify(address))
            throw ProtocolError(QStringLiteral("%1 did not answer at %2 baud")
                                    .arg(node_text(address))
                                    .arg(from_rate));
        service_.edit_baudrate(address, QString::number(settings_.baudrate));
    });
    // Identified on the reopened port, so its device service knows the mode.
    return identify(address);
}

double BaudSearch::bits_per_character() const {
    return 1.0 + settings_.bytesize + (settings_.parity == u"N" ? 0 : 1) +
           (settings_.stopbits == 1.0 ? 1.0 : 2.0);
}

double BaudSearch::empty_line_seconds() const {
    const double wait_s =
        (reply_timeout_ms_ > 0 ? reply_timeout_ms_ : Kvx208::read_timeout_ms) / 1000.0;
    const double bits = bits_per_character();
    double total = 0;
    for (const int rate : rates_) {
        double per_address = 0;
        if (!mode_ || !*mode_)
            per_address += wait_s + plain_frame_chars * bits / rate;
        if (!mode_ || *mode_)
            per_address += wait_s + check_frame_chars * bits / rate;
        total += 15 * (1 + retries_) * per_address;
    }
    return total;
}
