/*
 * Writes an offline program to a node frame by frame, reads it back for comparison and has the
 * node store it. write() sends its frames through one local helper that throws at the first frame
 * without a usable answer, and it keeps a running text of what the node holds for the case that
 * the task is stopped. compare() only queries and returns the differences as text; store() sends a
 * single command. The functions share no state, so the caller keeps the order: write, compare,
 * then store.
 */
#include "services/program_transfer.h"

#include "services/errors.h"
#include "services/kvx208.h"
#include "services/stop_point.h"
#include "services/value_checks.h"

namespace {

// An id that node_number cannot read is shown as 0, so that a message can still be built.
QString node_label(const QString& node_id) {
    return QString::number(value_checks::node_number(node_id).value_or(0));
}

// Steps count from 0, so 17 confirmed steps read as "steps 0 to 16". Zero needs its own wording,
// since the subtraction would give -1.
QString holds(qsizetype confirmed) {
    return confirmed == 0 ? QStringLiteral("the buffer holds none of the new steps")
                          : QStringLiteral("the buffer holds steps 0 to %1").arg(confirmed - 1);
}

} // namespace

QString ProgramTransfer::describe(const OfflineCmd& step) {
    // A command byte that is no printable character is shown by its code.
    const char16_t code = step.cmd.isEmpty() ? 0 : step.cmd[0].unicode();
    // "A" is shown as it is, a line feed as 0x0a and an empty command as 0x00. A command of
    // several characters is shown by the code of its first one.
    const QString cmd = step.cmd.size() == 1 && code > 0x20 && code < 0x7F
                            ? step.cmd
                            : QStringLiteral("0x%1").arg(int(code), 2, 16, QLatin1Char('0'));
    return QStringLiteral("%1 option %2 value %3").arg(cmd).arg(step.option).arg(step.value);
}

void ProgramTransfer::write(Kvx208& device, const QString& node_id,
                            const QList<OfflineCmd>& steps, const Progress& progress) {
    const QString head = QStringLiteral("/") + node_id;
    const QString node = node_label(node_id);
    // Every word is checked before the first frame goes out.
    QList<quint32> words;
    // words[i] belongs to steps[i]. If packing throws, the node is still untouched.
    for (const OfflineCmd& step : steps)
        words << Kvx208::pack_offline_cmd(step);

    // Stopped between frames: say what the node holds, as for a failure.
    QString held = QStringLiteral("nothing written");
    // failure is a callable, so its message is built only when a frame fails. held is captured by
    // reference and read at the moment of a stop, so it has to be brought up to date as the write
    // advances.
    const auto send = [&](const QString& frame, const auto& failure) {
        Kvx208::Answer answer;
        try {
            answer = device.ask(frame, ReplyShape::acknowledgement());
        } catch (const stop_point::TaskStopped&) {
            // Thrown again as the same type, so a caller that catches TaskStopped still sees a
            // stop, now with the state of the node in its text.
            throw stop_point::TaskStopped(
                QStringLiteral("node %1: program write stopped; %2").arg(node, held));
        }
        if (!answer.ok())
            throw NoAnswerError(failure(answer.why()), answer.fault, frame, answer.node_error);
    };
    const QString auto_run = head + QStringLiteral("t0R");
    send(auto_run, [&](const QString& fault) {
        return QStringLiteral("node %1: %2 to auto-run off (%3); nothing written")
            .arg(node, fault, auto_run);
    });
    if (progress)
        progress(0, int(steps.size()));
    // Once the count is taken, the node claims the full new length while the steps not yet sent
    // are still the old ones.
    const QString rest =
        QStringLiteral(" (its step count says %1, later steps are old); auto-run is off")
            .arg(steps.size());
    held = holds(0) + rest;
    const QString count = head + QStringLiteral("i%1R").arg(steps.size());
    send(count, [&](const QString& fault) {
        return QStringLiteral("node %1: %2 to the step count (%3); no step written")
            .arg(node, fault, count);
    });
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // The frame addresses the step by its own number, but holds() counts by i. The messages
        // are true only while the two agree.
        const QString frame = head + QStringLiteral("F%1H%2R").arg(steps[i].number).arg(words[i]);
        send(frame, [&](const QString& fault) {
            return QStringLiteral("node %1: %2 to step %3 of %4 (%5); %6")
                .arg(node, fault)
                .arg(steps[i].number)
                .arg(steps.size())
                .arg(frame, holds(i));
        });
        // After step 16 of 200 this reads "the buffer holds steps 0 to 16 of the new program (its
        // step count says 200, later steps are old); auto-run is off".
        held = holds(i + 1) + QStringLiteral(" of the new program") + rest;
        if (progress)
            progress(int(i + 1), int(steps.size()));
    }
}

QStringList ProgramTransfer::compare(Kvx208& device, const QString& node_id,
                                     const QList<OfflineCmd>& steps, int retries) {
    // With retries = 2 a query is asked at most three times; the last attempt returns what it got,
    // even nothing. Only a missing answer is repeated, never a differing one.
    const auto ask = [retries](auto query) {
        for (int attempt = 0;; ++attempt) {
            auto answer = query();
            if (answer || attempt >= retries)
                return answer;
        }
    };
    const std::optional<int> count = ask([&] { return device.get_offline_cmd_num(node_id); });
    if (!count)
        return {QStringLiteral("step count: no reply")};
    QStringList lines;
    if (*count != steps.size())
        lines << QStringLiteral("step count: %1 expected, %2 found").arg(steps.size()).arg(*count);
    // With 5 steps expected and 3 found, steps 0 to 2 are compared; the other two show up only in
    // the count line.
    const qsizetype common = std::min<qsizetype>(*count, steps.size());
    for (qsizetype i = 0; i < common; ++i) {
        const int number = int(i);
        const std::optional<OfflineCmd> got =
            ask([&] { return device.get_offline_cmd(node_id, number); });
        if (!got) {
            lines << QStringLiteral("step %1: no reply").arg(i);
            continue;
        }
        const OfflineCmd& want = steps[i];
        if (got->cmd != want.cmd || got->option != want.option || got->value != want.value)
            lines << QStringLiteral("step %1: %2 expected, %3 found")
                         .arg(i)
                         .arg(describe(want), describe(*got));
    }
    return lines;
}

void ProgramTransfer::store(Kvx208& device, const QString& node_id) {
    // Without an answer it is unknown whether the node acted on the frame, so the message names
    // both programs.
    const QString frame = QStringLiteral("/") + node_id + QStringLiteral("S0R");
    const Kvx208::Answer answer = device.ask(frame, ReplyShape::acknowledgement());
    if (!answer.ok())
        throw NoAnswerError(
            QStringLiteral("node %1: %2 to the store command (%3); the EEPROM may hold the "
                           "old or the new program")
                .arg(node_label(node_id), answer.why(), frame),
            answer.fault, frame, answer.node_error);
}
