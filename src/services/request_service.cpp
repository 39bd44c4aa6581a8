/*
 * Owns the serial link and the device object built on it, and passes requests on to that device.
 * Each successful opening replaces the device and hands it the stored reply wait and retry count,
 * so settings made before a connection also reach it. Forwarded calls go through device(), which
 * throws until a port has been opened. Failures of worker tasks end in handle_async_exception,
 * which logs them and passes them to the listener.
 */
#include "services/request_service.h"

#include "services/error_log.h"
#include "services/errors.h"
#include "services/port_open_error.h"

#include <cstdio>

RequestService::RequestService(LogSink* main_window) : main_window(main_window) {}

QStringList RequestService::list_serial_ports() const {
    return serial_connect_service.list_serial_ports();
}

void RequestService::connect_serial(const QString& port, int baudrate, const QString& parity,
                                    int bytesize, double stopbits) {
    // The reset follows the opening, so a failed attempt throws past it and leaves the counts as
    // they were.
    reopen_serial(port, baudrate, parity, bytesize, stopbits, true);
    exchange_counters_.reset();
}

void RequestService::reopen_serial(const QString& port, int baudrate, const QString& parity,
                                   int bytesize, double stopbits, bool counted) {
    try {
        serial_connect_service.connect_serial(port, baudrate, parity, bytesize, stopbits);
    } catch (const SerialError& e) {
        // device_ has not been touched yet: after a failure it is still the one from the last
        // successful opening, or null.
        const QString message = QString::fromUtf8(e.what());
        throw PortOpenError(port, PortOpenError::diagnose(port, message), message);
    }
    device_ = std::make_unique<Kvx208>(serial_connect_service.ser(), main_window);
    // Said once per opening: what the server would not do for us.
    if (const QStringList refused = serial_connect_service.ser()->refused_options();
        !refused.isEmpty() && main_window)
        main_window->log_message(QStringLiteral("(%1 refused the Telnet option(s) %2)")
                                     .arg(port, refused.join(QStringLiteral(", "))));
    // 0 means that no wait was chosen, and the new device keeps its own.
    if (const int ms = reply_timeout_ms_.load(); ms > 0)
        device_->set_reply_timeout_ms(ms);
    device_->set_query_retries(query_retries_.load());
    if (counted)
        device_->set_exchange_counters(&exchange_counters_);
}

void RequestService::set_reply_timeout_ms(int ms) {
    reply_timeout_ms_.store(ms);
    // The device in use may still have an earlier wait, so 0 has to be turned into the default
    // here; a freshly made device needs no such step.
    if (device_)
        device_->set_reply_timeout_ms(ms > 0 ? ms : Kvx208::read_timeout_ms);
}

void RequestService::set_query_retries(int retries) {
    query_retries_.store(retries);
    if (device_)
        device_->set_query_retries(retries);
}

qint64 RequestService::round_trip_us() const {
    return device_ && device_->line() ? device_->line()->round_trip_us() : 0;
}

QString RequestService::why_rate_fixed() const {
    return device_ && device_->line() ? device_->line()->why_rate_fixed() : QString();
}

void RequestService::edit_baudrate(const QString& node_id, const QString& baudrate) {
    // Without a device this text is empty, and the error about the unopened port then comes from
    // device() below.
    if (const QString why = why_rate_fixed(); !why.isEmpty())
        throw UsageError(QStringLiteral("the node's baud rate was not changed: %1").arg(why));
    device().edit_baudrate(node_id, baudrate);
}

void RequestService::disconnect_serial() {
    // device_ stays, so has_device() tells that a port has been opened at some time, not that one
    // is open now.
    serial_connect_service.disconnect_serial();
}

Kvx208& RequestService::device() {
    if (!device_)
        throw UsageError(QStringLiteral("No serial port has been opened"));
    return *device_;
}

Kvx208::Answer RequestService::send_code(const QString& code) {
    return device().ask(code, ReplyShape::any());
}

std::optional<KVX208_version> RequestService::get_version(const QString& node_id) {
    return device().get_version(node_id);
}

void RequestService::handle_async_exception(const TaskHandle& future) const {
    std::exception_ptr failure;
    try {
        // A task that succeeded leaves here, so the code after this try block runs only with
        // failure set.
        future.result();
        return;
    } catch (const std::exception& e) {
        ErrorLog::error(QStringLiteral("An unexpected error occurred: %1").arg(e.what()));
        std::fprintf(stderr, "%s\n", qPrintable(describe_trace(e)));
        std::fflush(stderr);
        // The pointer keeps the exception alive beyond the catch block, so the listener can
        // rethrow it and tell its type.
        failure = std::current_exception();
    } catch (...) {
        ErrorLog::error(QStringLiteral("An unexpected error occurred: unknown failure"));
        std::fprintf(stderr, "An unexpected error occurred: unknown failure\n");
        failure = std::current_exception();
    }
    // The listener runs on the event loop's thread: its own failure stops here.
    try {
        // The failure is already logged by now, so it is on record even without a listener.
        if (failure_listener)
            failure_listener(failure);
    } catch (const std::exception& e) {
        ErrorLog::error(QStringLiteral("The failure listener failed: %1").arg(e.what()));
    } catch (...) {
        ErrorLog::error(QStringLiteral("The failure listener failed: unknown failure"));
    }
}
