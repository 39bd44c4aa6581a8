#pragma once

#include "services/reply_shape.h"

#include <QString>

#include <stdexcept>
#include <string>
#include <vector>

// Failures carried from the port, the device service and the files up to the
// task boundary. Each remembers where it was raised so the completion
// handler can print a trace.
class Kvx208Error : public std::runtime_error {
public:
    explicit Kvx208Error(const QString& message);

    // The stack at the point of construction, one frame per line.
    QString trace() const;

private:
    std::vector<void*> frames_;
};

// The serial port failed: not open, cannot be opened, write or read failed.
class SerialError : public Kvx208Error {
public:
    using Kvx208Error::Kvx208Error;
};

// The line vanished under an open port (adapter pulled, the device failing
// with EIO): the port has been closed and the connection is lost.
class ConnectionLostError : public SerialError {
public:
    using SerialError::SerialError;
};

// A node's reply could not be read as the operation needs it.
class ProtocolError : public Kvx208Error {
public:
    using Kvx208Error::Kvx208Error;
};

// A frame got no usable reply (none, unreadable, or ambiguous) or the node
// refused it, so the operation it belongs to is not done. The message names
// the node and the frame, and for a transfer how far it got.
class NoAnswerError : public ProtocolError {
public:
    NoAnswerError(const QString& message, ReplyFault fault, QString frame, int node_error = 0)
        : ProtocolError(message), fault_(fault), frame_(std::move(frame)),
          node_error_(node_error) {}
    ReplyFault fault() const { return fault_; }
    const QString& frame() const { return frame_; }
    // The node's error code with a refusal.
    int node_error() const { return node_error_; }

private:
    ReplyFault fault_;
    QString frame_;
    int node_error_;
};

// A file does not hold what its format says.
class FileFormatError : public Kvx208Error {
public:
    using Kvx208Error::Kvx208Error;
};

// The calling code asked for something that cannot be done (bad argument,
// no port opened yet).
class UsageError : public Kvx208Error {
public:
    using Kvx208Error::Kvx208Error;
};

// Trace text for any exception: the recorded stack for ours, the type for others.
QString describe_trace(const std::exception& e);
QString current_stack_trace(int skip = 1);
