#include "services/axis_param_write.h"

#include "services/request_service.h"

namespace axis_param_write {

QList<QString> frames(const QString& node_id, const QList<MotorParam>& records,
                      const QSet<int>& with_position) {
    QList<QString> out;
    for (const MotorParam& p : records) {
        QString frame = QStringLiteral("/%1aM%2m%3h%4j%5v%6c%7L%8V%9")
                            .arg(node_id)
                            .arg(p.motor_number)
                            .arg(p.work_current_ratio)
                            .arg(p.idle_current_ratio)
                            .arg(p.microstep)
                            .arg(p.start_speed)
                            .arg(p.stop_speed)
                            .arg(p.acceleration)
                            .arg(p.max_speed);
        if (with_position.contains(int(p.motor_number)))
            frame += QStringLiteral("z%1").arg(p.motor_position);
        out << frame + u'R';
        // Only axes 1 and 2 have an encoder, and its frame goes only with all
        // three settings given.
        const bool has_encoder = p.motor_number == 1 || p.motor_number == 2;
        if (has_encoder && p.encoder_ratio != 0 && p.encoder_allow_error != 0 && p.retry_times != 0)
            out << QStringLiteral("/%1aM%2aE%3aC%4au%5R")
                       .arg(node_id)
                       .arg(p.motor_number)
                       .arg(p.encoder_ratio)
                       .arg(p.encoder_allow_error)
                       .arg(p.retry_times);
    }
    return out;
}

void write(RequestService& service, const QString& node_id, const QList<MotorParam>& records,
           const QSet<int>& with_position) {
    for (const QString& frame : frames(node_id, records, with_position))
        service.send_code(frame);
}

} // namespace axis_param_write
