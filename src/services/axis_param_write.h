#pragma once

#include "model/kvx208param.h"

#include <QList>
#include <QSet>
#include <QString>

class RequestService;

namespace axis_param_write {

// The axis frames of write_all_motor_param, with the position counter (z)
// only for the axes in `with_position`: a position written back from a
// stale field would make the node believe it stands somewhere else.
QList<QString> frames(const QString& node_id, const QList<MotorParam>& records,
                      const QSet<int>& with_position);

// Sends those frames in order. Throws ProtocolError, naming the node and the
// frame, at the first frame that gets no reply.
void write(RequestService& service, const QString& node_id, const QList<MotorParam>& records,
           const QSet<int>& with_position);

} // namespace axis_param_write
