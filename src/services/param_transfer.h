#pragma once

#include "model/kvx208param.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

class Kvx208;

// Writing a parameter set so that the caller knows what the node took: every
// frame must be answered, and a read-back lists what differs.
class ParamTransfer {
public:
    struct Frame {
        QString text; // the whole frame, "/" and the address included
        QString what; // "axis 2", "axis 1 encoder settings", "controller settings"
        int axis = 0; // 0 for the controller settings
    };

    // The frames that write `params` and `global`, in order. Without
    // `positions` the parameter frames leave the position counters alone (no
    // "z"): a clone must not copy where the source's axes happened to stand.
    // An axis 1 or 2 gets its encoder frame only when ratio, allowed error and
    // retry count are all non-zero.
    static QList<Frame> frames(const QString& node_id, const QList<MotorParam>& params,
                               const std::optional<GlobalParam>& global, bool positions);
    static bool encoder_frame_sent(const MotorParam& p);

    // Sends `frames` in order. Throws ProtocolError at the first frame that
    // gets no reply, saying which frames were answered before it.
    static void write(Kvx208& device, const QString& node_id, const QList<Frame>& frames);

    // Reads the node's axis parameters back (the whole read repeated up to
    // `retries` times when a reply is missing) and lists every written field
    // that differs. Retry counts and controller settings cannot be read back
    // and are not compared.
    static QStringList compare(Kvx208& device, const QString& node_id,
                               const QList<MotorParam>& params, bool positions, int retries);
};
