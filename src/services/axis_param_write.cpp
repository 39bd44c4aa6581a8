/*
 * Builds the frames of each axis record through ParamTransfer and either returns their texts or
 * sends them. Both public functions go through the same helper, so equal arguments give the same
 * frames in the same order.
 */
#include "services/axis_param_write.h"

#include "services/param_transfer.h"
#include "services/request_service.h"

namespace axis_param_write {

namespace {

// One axis at a time so that each carries its own choice of position.
QList<ParamTransfer::Frame> transfer_frames(const QString& node_id,
                                            const QList<MotorParam>& records,
                                            const QSet<int>& with_position) {
    QList<ParamTransfer::Frame> out;
    // Frames follow the order of `records`: with axes 1 and 2 and only 2 in `with_position`, the
    // first call passes false and the second true.
    for (const MotorParam& p : records)
        out << ParamTransfer::frames(node_id, {p}, std::nullopt,
                                     with_position.contains(int(p.motor_number)));
    return out;
}

} // namespace

QList<QString> frames(const QString& node_id, const QList<MotorParam>& records,
                      const QSet<int>& with_position) {
    QList<QString> out;
    for (const ParamTransfer::Frame& frame : transfer_frames(node_id, records, with_position))
        out << frame.text;
    return out;
}

void write(RequestService& service, const QString& node_id, const QList<MotorParam>& records,
           const QSet<int>& with_position) {
    ParamTransfer::write(service.device(), node_id,
                         transfer_frames(node_id, records, with_position));
}

} // namespace axis_param_write
