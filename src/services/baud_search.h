#pragma once

#include "model/version.h"
#include "services/request_service.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <optional>

// Finds nodes whatever baud rate they listen at: reopens the port at each
// rate in turn with the user's other settings, identifies addresses 1 to 15
// there, and reopens at the user's own rate when done, cancelled or failed.
// Runs on the thread that owns the port (the main thread in kvx208ctl; for
// the window, its worker thread); only cancel() may be called from elsewhere.
class BaudSearch {
public:
    // The connection the user chose; `baudrate` is the rate to come back to.
    struct LineSettings {
        QString port;
        int baudrate = 9600;
        QString parity = QStringLiteral("N");
        int bytesize = 8;
        double stopbits = 1;
    };

    struct Found {
        KVX208_version version;
        int baudrate = 0;
    };

    // Return false to stop before the next address.
    using Progress = std::function<bool(int baudrate, const QString& address)>;
    using FoundHandler = std::function<void(const Found& found)>;
    // A node whose replies could not be read, or a rate the port refused
    // (address empty); the search goes on.
    using Problem = std::function<void(int baudrate, const QString& address, const QString& what)>;

    BaudSearch(RequestService& service, LineSettings settings);

    // The rates tried, in this order; by default every offered rate.
    void set_rates(const QList<int>& rates) { rates_ = rates; }
    const QList<int>& rates() const { return rates_; }
    // Applied to every opening; 0 keeps the device layer's default.
    void set_reply_timeout_ms(int ms) { reply_timeout_ms_ = ms; }
    // Identification asked again this many times without a reply.
    void set_retries(int retries) { retries_ = retries; }
    // When the caller knows every node's mode: one attempt per address in
    // that mode instead of plain, then check mode.
    void set_mode(std::optional<bool> checked) { mode_ = checked; }

    void on_progress(Progress progress) { progress_ = std::move(progress); }
    void on_found(FoundHandler found) { found_ = std::move(found); }
    void on_problem(Problem problem) { problem_ = std::move(problem); }

    // Thread-safe: the search stops before its next address.
    void cancel() { cancelled_ = true; }
    bool cancelled() const { return cancelled_; }

    // Searches every rate. The port is open at the user's rate afterwards;
    // when it cannot be reopened there, that failure is thrown (a SerialError
    // during the search is thrown in preference). Returns the nodes found.
    // Refused (UsageError) on a raw TCP line, whose server fixes the rate.
    QList<Found> run();
    // True once the last run() or move_to_own_rate() has reopened the port at
    // the user's rate; false while one runs or when that reopening failed.
    bool back_at_own_rate() const { return back_at_own_rate_; }

    // Moves the node at `address`, listening at `from_rate`, to the user's
    // rate: identifies it at `from_rate`, sends it the user's rate there,
    // then identifies it at the user's rate. Returns its identification at
    // the new rate, or nothing when it does not answer there. Throws
    // ProtocolError when it does not answer at `from_rate`. The port is left
    // open at the user's rate.
    std::optional<KVX208_version> move_to_own_rate(const QString& address, int from_rate);

    // What a search of a line without nodes costs at most, in seconds: per
    // rate and address one attempt (mode known) or two, each waiting the
    // reply time plus the frame's own line time at the settings' character
    // size. Reopening the port is not counted.
    double empty_line_seconds() const;
    // Bits one character takes on the line: start, data, parity, stop.
    double bits_per_character() const;

private:
    void require_settable_rate() const;
    void open_at(int baudrate);
    std::optional<KVX208_version> identify(const QString& address);
    std::optional<KVX208_version> identify_once(const QString& address);
    void reopening_afterwards(const std::function<void()>& work);

    RequestService& service_;
    LineSettings settings_;
    QList<int> rates_;
    int reply_timeout_ms_ = 0;
    int retries_ = 0;
    std::optional<bool> mode_;
    Progress progress_;
    FoundHandler found_;
    Problem problem_;
    std::atomic_bool cancelled_{false};
    bool back_at_own_rate_ = false;
};
