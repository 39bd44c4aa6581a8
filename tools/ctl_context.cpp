#include "ctl_context.h"

#include "services/errors.h"

#include <cstdio>

void StderrLogSink::log_message(const QString& message) {
    if (!verbose)
        return;
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    std::fflush(stderr);
}

CtlContext::CtlContext(SerialOptions options, bool verbose)
    : options_(std::move(options)), service_(&sink_) {
    sink_.verbose = verbose;
}

RequestService& CtlContext::service() {
    if (!opened_) {
        if (options_.port.isEmpty())
            throw CtlUsageError("--port is required for this command");
        service_.connect_serial(options_.port, options_.baud, options_.parity, options_.databits,
                                options_.stopbits);
        opened_ = true;
    }
    return service_;
}

QString CtlContext::parse_address(const QString& text) {
    bool numeric = false;
    const int number = text.toInt(&numeric);
    if (numeric && number >= 1 && number <= 15)
        return QString(QChar(48 + number));
    if (text.size() == 1 && text[0] >= u'1' && text[0] <= u'?')
        return text;
    throw CtlUsageError(
        QStringLiteral("not a node: '%1' (a number 1 to 15 or its address character)")
            .arg(text)
            .toStdString());
}

KVX208_version CtlContext::identify(const QString& address) {
    const std::optional<KVX208_version> found = service().get_version(address);
    if (!found)
        throw SerialError(QStringLiteral("node %1 (address %2) did not answer")
                              .arg(address[0].unicode() - 48)
                              .arg(address));
    return *found;
}

void CtlContext::out(const QString& line) const {
    std::fprintf(stdout, "%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}
