#pragma once

#include "services/errors.h"

#include <QString>

// Opening the serial port failed. Carries the cause the user can act on (the
// window turns it into a sentence); what() keeps the port layer's own text
// for the error log.
class PortOpenError : public SerialError {
public:
    enum class Cause { no_port, not_found, permission, in_use, other };

    PortOpenError(const QString& port, Cause cause, const QString& message);

    // Why opening `port` failed with `message`, judged from the device node as
    // it is now: missing, not readable and writable by this user, or held by
    // another program (Qt's lock file, our own device lock, EBUSY).
    static Cause diagnose(const QString& port, const QString& message);

    QString port() const { return port_; }
    Cause cause() const { return cause_; }

private:
    QString port_;
    Cause cause_;
};
