/*
 * Hooks two of the line's signals for the time between exchanges: surplus input is skipped, and a
 * line that reports itself lost is closed once and announced to the sink.
 */
#include "services/port_watch.h"

PortWatch::PortWatch(LinePtr serial, LogSink* sink) : serial_(std::move(serial)), sink_(sink) {
    if (!serial_)
        return;
    Line* line = serial_.get();
    ready_read_ = QObject::connect(line, &Line::ready_read, line, [this] { on_ready_read(); });
    failed_ = QObject::connect(line, &Line::failed, line, [this] { on_failed(); });
}

PortWatch::~PortWatch() {
    QObject::disconnect(ready_read_);
    QObject::disconnect(failed_);
}

void PortWatch::lose(const QString& reason) {
    // exchange() tests and sets the flag in one step, so a repeated call, even one set off by the
    // close below, ends here.
    if (lost_.exchange(true))
        return;
    if (serial_ && serial_->is_open())
        serial_->close();
    if (sink_)
        sink_->connection_lost(reason);
}

void PortWatch::on_ready_read() {
    if (exchanging_ || !serial_)
        return;
    // With 5000 bytes waiting, 904 are skipped and 4096 stay.
    const qint64 excess = serial_->bytes_available() - idle_input_limit;
    if (excess > 0)
        serial_->skip(excess);
}

void PortWatch::on_failed() {
    // During an exchange the exchange itself reports the failure.
    if (exchanging_ || !serial_ || !serial_->is_lost())
        return;
    lose(serial_->loss_reason());
}
