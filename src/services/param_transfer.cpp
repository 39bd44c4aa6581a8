/*
 * Turns a parameter set into text frames, sends them one at a time and reads the node back to list
 * what differs. frames() only builds strings, write() sends them in list order and stops at the
 * first one without a good answer, and compare() does its own read of the node. Nothing is kept
 * between the calls, so compare() needs the same parameters and positions flag that frames() was
 * given. Both ask encoder_frame_sent(), so encoder settings that were not sent are not compared.
 */
#include "services/param_transfer.h"

#include "services/errors.h"
#include "services/kvx208.h"
#include "services/param_document.h"
#include "services/stop_point.h"
#include "services/value_checks.h"

namespace {

QString node_label(const QString& node_id) {
    return QString::number(value_checks::node_number(node_id).value_or(0));
}

} // namespace

bool ParamTransfer::encoder_frame_sent(const MotorParam& p) {
    // One frame carries all three encoder values, so a single zero withholds it: ratio 1000,
    // allowed error 10 and retry count 0 on axis 1 send nothing.
    return (p.motor_number == 1 || p.motor_number == 2) && p.encoder_ratio != 0 &&
           p.encoder_allow_error != 0 && p.retry_times != 0;
}

QList<ParamTransfer::Frame> ParamTransfer::frames(const QString& node_id,
                                                  const QList<MotorParam>& params,
                                                  const std::optional<GlobalParam>& global,
                                                  bool positions) {
    const QString head = QStringLiteral("/") + node_id;
    QList<Frame> out;
    for (const MotorParam& p : params) {
        QString text = head + QStringLiteral("aM%1m%2h%3j%4v%5c%6L%7V%8")
                                  .arg(p.motor_number)
                                  .arg(p.work_current_ratio)
                                  .arg(p.idle_current_ratio)
                                  .arg(p.microstep)
                                  .arg(p.start_speed)
                                  .arg(p.stop_speed)
                                  .arg(p.acceleration)
                                  .arg(p.max_speed);
        if (positions)
            text += QStringLiteral("z%1").arg(p.motor_position);
        // The closing R goes on last because the optional z part has to come before it: position
        // 500 ends the frame in "z500R".
        out.append(
            {text + u'R', QStringLiteral("axis %1").arg(p.motor_number), int(p.motor_number)});
        if (encoder_frame_sent(p)) {
            out.append({head + QStringLiteral("aM%1aE%2aC%3au%4R")
                                   .arg(p.motor_number)
                                   .arg(p.encoder_ratio)
                                   .arg(p.encoder_allow_error)
                                   .arg(p.retry_times),
                        QStringLiteral("axis %1 encoder settings").arg(p.motor_number),
                        int(p.motor_number)});
        }
    }
    if (global) {
        const GlobalParam& g = *global;
        // led_enable sits in bit 0 and exti_enable in bit 1: 1 and 1 give 3, 0 and 1 give 2.
        const int n_value = g.led_enable | (g.exti_enable << 1);
        // The two numbers are joined as text, not added: switch 1 and mode 0 give "10".
        const QString i_value = QString::number(g.exti_switch) + QString::number(g.exti_mode);
        QString text;
        // Tests whether a value is present, not what it is: a solenoid1_enable of 0 still takes
        // the J form.
        if (!g.solenoid1_enable) {
            text = head + QStringLiteral("n%1I%2R").arg(n_value).arg(i_value);
        } else {
            // Enables 1 and 1 with values 100 and 50 give 1 + 2 + 25600 + 3276800 = 3302403.
            // solenoid1_value has eight bits before solenoid2_value begins, so above 255 it would
            // spill into it.
            const qint64 j_value = qint64(*g.solenoid1_enable) |
                                   (qint64(g.solenoid2_enable.value_or(0)) << 1) |
                                   (qint64(g.solenoid1_value.value_or(0)) << 8) |
                                   (qint64(g.solenoid2_value.value_or(0)) << 16);
            text = head + QStringLiteral("J%1K%2n%3I%4R")
                              .arg(j_value)
                              .arg(g.solenoid_dir.value_or(0))
                              .arg(n_value)
                              .arg(i_value);
        }
        out.append({text, QStringLiteral("controller settings"), 0});
    }
    return out;
}

void ParamTransfer::write(Kvx208& device, const QString& node_id, const QList<Frame>& frames) {
    const auto answered_before = [&](qsizetype i) {
        QStringList done;
        for (qsizetype j = 0; j < i; ++j)
            done << frames[j].what;
        return done;
    };
    for (qsizetype i = 0; i < frames.size(); ++i) {
        Kvx208::Answer answer;
        try {
            answer = device.ask(frames[i].text, ReplyShape::acknowledgement());
        } catch (const stop_point::TaskStopped&) {
            const QStringList done = answered_before(i);
            // Thrown again as the same type, so a caller that handles a stop still sees one, now
            // with the names of the frames answered so far.
            throw stop_point::TaskStopped(
                QStringLiteral("node %1: parameter write stopped; written: %2; not written: the rest")
                    .arg(node_label(node_id),
                         done.isEmpty() ? QStringLiteral("nothing") : done.join(QStringLiteral(", "))));
        }
        if (answer.ok())
            continue;
        const QStringList done = answered_before(i);
        throw NoAnswerError(
            QStringLiteral("node %1: %2 to %3 (%4); answered before it: %5")
                .arg(node_label(node_id), answer.why(), frames[i].what,
                     frames[i].text,
                     done.isEmpty() ? QStringLiteral("nothing") : done.join(QStringLiteral(", "))),
            answer.fault, frames[i].text, answer.node_error);
    }
}

QStringList ParamTransfer::compare(Kvx208& device, const QString& node_id,
                                   const QList<MotorParam>& params, bool positions, int retries) {
    QList<MotorParam> found;
    // With retries 2 the node is read up to three times. The last failure becomes a line of the
    // result instead of an exception, so an empty list means that a read succeeded and nothing
    // differed.
    for (int attempt = 0;; ++attempt) {
        try {
            found = device.read_all_param(node_id);
            break;
        } catch (const ProtocolError& e) {
            // A missing reply makes the whole read fail; only that is retried.
            if (attempt >= retries)
                return {QStringLiteral("read-back failed: %1").arg(QString::fromUtf8(e.what()))};
        }
    }
    QStringList fields = ParamDocument::written_fields();
    if (!positions)
        fields.removeAll(QStringLiteral("motor_position"));
    QStringList lines;
    for (const MotorParam& p : params) {
        // A fresh copy for each axis, so encoder fields added for axis 1 are not asked of axis 3.
        QStringList axis_fields = fields;
        if (encoder_frame_sent(p))
            axis_fields << QStringLiteral("encoder_ratio") << QStringLiteral("encoder_allow_error");
        lines << ParamDocument::diff({p}, found, axis_fields);
    }
    return lines;
}
