// kvx208ctl commands that read, write and store the parameters of one node.
#include "ctl_context.h"

#include "services/errors.h"
#include "services/param_document.h"
#include "services/param_transfer.h"
#include "services/reply_text.h"

namespace {

// Columns as wide as their widest value, so a long position never runs into
// its neighbour.
QStringList params_table(const QList<MotorParam>& params) {
    // The heading row fixes both the order and the number of columns. The array of values below
    // follows the same order and the widths are sized from this list, so a new column has to be
    // added in both places.
    const QStringList headers{"axis", "work", "idle", "microstep", "position",  "start",
                              "stop", "max",  "acc",  "enc.ratio", "enc.error", "enc.pos"};
    QList<QStringList> rows{headers};
    for (const MotorParam& p : params) {
        // One 64-bit array lets a single loop format every field, and the index in it doubles as
        // the column number.
        const qint64 values[] = {p.motor_number,  p.work_current_ratio,  p.idle_current_ratio,
                                 p.microstep,     p.motor_position,      p.start_speed,
                                 p.stop_speed,    p.max_speed,           p.acceleration,
                                 p.encoder_ratio, p.encoder_allow_error, p.encoder_position};
        QStringList row;
        for (int i = 0; i < int(std::size(values)); ++i) {
            // Axes 3 to 5 have no encoder.
            const bool blank = i >= 9 && p.motor_number > 2;
            // Columns 9 to 11 are the three encoder ones: a row for axis 3 ends in three dashes,
            // while axis 2 shows its numbers, zeros included.
            row << (blank ? QStringLiteral("-") : QString::number(values[i]));
        }
        rows << row;
    }
    // The headings are row 0 and are measured with the rest, so a column is never narrower than
    // its title: "microstep" keeps nine characters even above a value of 16.
    QList<qsizetype> widths(headers.size(), 0);
    for (const QStringList& row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    QStringList lines;
    for (const QStringList& row : rows) {
        QStringList cells;
        for (qsizetype i = 0; i < row.size(); ++i)
            cells << row[i].rightJustified(widths[i]);
        lines << cells.join(QStringLiteral("  "));
    }
    return lines;
}

// Arguments and the output path are settled first, then the node is read, and only a complete list
// of axes is turned into text. The table and the JSON are built from the same list, and either can
// go to the file or to the screen.
int run_params(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("params takes one node address, optionally --json and -o FILE");
    const QString address = CtlContext::parse_address(args[0]);
    const std::optional<QString> output = ctx.options().output;
    // Resolved before the node is touched, and written where it was checked.
    const QString target = output ? CtlContext::check_output_path(*output) : QString();
    // Later requests use the id that identify returns, not the address as it was typed.
    const QString node = ctx.identify(address).node_id;
    // Every query is asked again up to --retries times by the layer.
    const QList<MotorParam> params = ctx.service().read_all_param(node);
    QByteArray text;
    if (ctx.options().json) {
        ParamDocument doc;
        doc.motor_params = params;
        doc.read_from_node = true;
        text = doc.to_json();
    } else {
        text = params_table(params).join(u'\n').toUtf8() + '\n';
    }
    if (output) {
        CtlContext::write_file(target, text);
        ctx.out(QStringLiteral("node %1: %2 axis(es) read into %3")
                    .arg(CtlContext::node_label(node))
                    .arg(params.size())
                    .arg(*output));
    } else {
        // The final newline is cut here, and leading spaces with it. The table keeps its alignment
        // because the first heading, "axis", fills its column as long as no axis number has more
        // than four digits.
        ctx.out(QString::fromUtf8(text).trimmed());
    }
    return exit_code::ok;
}

// Checks come in order of cost: arguments, then the file, then the node's identity and axis count.
// Frames go out only after all of them pass, and the read-back follows the write.
int run_write_params(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("write-params takes a node address and a JSON file");
    const QString address = CtlContext::parse_address(args[0]);
    // One flag steers both the frames and the comparison, so position counters are compared
    // exactly when they were written.
    const bool positions = ctx.options().positions;
    // The whole file is checked before the node is touched.
    const ParamDocument doc = ParamDocument::read_file(args[1]);
    for (const MotorParam& p : doc.motor_params) {
        // An entry whose ratio and allowed error are both zero asks for no encoder setting and
        // passes silently. With a ratio of 100, an allowed error of 5 and retry_times 0, no
        // encoder frame goes out, and the warning tells the user so. The write goes on either way.
        const bool has_encoder = p.motor_number == 1 || p.motor_number == 2;
        if (has_encoder && !ParamTransfer::encoder_frame_sent(p) &&
            (p.encoder_ratio != 0 || p.encoder_allow_error != 0))
            CtlContext::warn(
                QStringLiteral("warning: axis %1: encoder settings not sent: they go only with "
                               "encoder_ratio, encoder_allow_error and retry_times all non-zero "
                               "(the node does not report retry_times; add it to the file)")
                    .arg(p.motor_number));
    }

    const QString node = ctx.identify(address).node_id;
    const QString label = CtlContext::node_label(node);
    const bool has_axis5 = std::any_of(doc.motor_params.begin(), doc.motor_params.end(),
                                       [](const MotorParam& p) { return p.motor_number == 5; });
    if (has_axis5) {
        // A four-axis node would take axes 1 to 4 and refuse the fifth: check
        // first, so the node is written wholly or not at all.
        const QString frame = QStringLiteral("/%1?aA").arg(node);
        const Kvx208::Answer reply =
            ctx.service().try_query(frame, ReplyShape::list(Kvx208::motor_count_min));
        if (!reply.ok())
            throw CtlNodeError(QStringLiteral("%1; nothing written; %2")
                                   .arg(Kvx208::no_answer_message(frame, reply),
                                        ctx.advice(reply.fault, CtlContext::Asked::query)));
        // The reply lists one position per axis, so the length of the list is the axis count: four
        // positions give 4, which is below 5 and stops the write.
        const qsizetype axes =
            reply_text::list_field(reply.text, 1, QStringLiteral("positions")).size();
        if (axes < 5)
            throw CtlNodeError(QStringLiteral("node %1 reports %2 axes and the file holds axis 5; "
                                              "nothing written")
                                   .arg(label)
                                   .arg(axes));
    }
    // The complete list of frames is built before the first one is sent, so an error while
    // building it leaves the node as it was.
    const QList<ParamTransfer::Frame> frames =
        ParamTransfer::frames(node, doc.motor_params, doc.global_param, positions);
    // Only a missing or unusable answer is reworded here, with the advice to write the file again;
    // other errors pass through unchanged.
    try {
        ctx.service().write_param_frames(node, frames);
    } catch (const NoAnswerError& e) {
        throw ctx.failure(e, QStringLiteral(", then write the file again"));
    }
    // A file may hold axis entries, controller parameters or both, so each kind gets its own line
    // and only if it was present.
    if (!doc.motor_params.isEmpty())
        ctx.out(QStringLiteral("node %1: axis parameters written: %2 axis(es)%3")
                    .arg(label)
                    .arg(doc.motor_params.size())
                    .arg(positions ? QStringLiteral(", position counters included") : QString()));
    if (doc.global_param)
        ctx.out(QStringLiteral("node %1: controller parameters written (the node does not report "
                               "them, so they are not read back)")
                    .arg(label));
    // With no axis entries there is nothing to compare, because the node does not report
    // controller parameters; such a write ends here even without --no-verify.
    if (ctx.options().no_verify || doc.motor_params.isEmpty())
        return exit_code::ok;
    // Each query of the read-back is asked again by the layer (--retries),
    // so the read as a whole is not repeated.
    const QStringList differences =
        ctx.service().compare_params(node, doc.motor_params, positions, 0);
    // A read-back that got no usable reply compared nothing.
    const QString failed_prefix = QStringLiteral("read-back failed: ");
    // The comparison reports its own failure as a single line with this prefix instead of a
    // difference. The prefix must stay the same as the text compare_params produces, or a failed
    // read would be listed as a differing value.
    if (differences.size() == 1 && differences[0].startsWith(failed_prefix)) {
        const QString why = differences[0].mid(failed_prefix.size());
        // The reason comes back as text, so it is mapped to a fault to choose the advice. A reason
        // that maps to none is still printed, just without advice.
        const std::optional<ReplyFault> fault = CtlContext::fault_named(why);
        throw CtlNodeError(
            QStringLiteral("node %1: axis parameters written, but the read-back failed: %2%3, "
                           "then compare with 'kvx208ctl params %1'")
                .arg(label, why,
                     fault ? QStringLiteral("; ") + ctx.advice(*fault, CtlContext::Asked::query)
                           : QString()));
    }
    // By now the frames have been answered, so this error does not mean the old values are still
    // in place. It lists each difference on its own line.
    if (!differences.isEmpty())
        throw CtlNodeError(QStringLiteral("node %1: read back different:\n  %2")
                               .arg(label, differences.join(QStringLiteral("\n  "))));
    ctx.out(QStringLiteral("node %1: axis parameters read back equal").arg(label));
    return exit_code::ok;
}

// Nothing is printed on success. An error from the store request is not caught here and goes to
// the caller of the command.
int run_save(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("save takes one node address");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    ctx.service().save_param_power_down(node);
    return exit_code::ok;
}

} // namespace

// Entries are filled by position: name, argument summary, description, handler, a flag, the
// accepted options without their dashes, and a longer note. Options that a handler reads must also
// be named in its entry.
void register_param_commands(CtlRegistry& registry) {
    registry.push_back(
        {QStringLiteral("params"),
         QStringLiteral("ADDR [--json] [-o FILE]"),
         QStringLiteral("all axis parameters as a table, or as JSON for write-params"),
         run_params,
         true,
         {"json", "o"},
         QStringLiteral("-o writes the file whole or not at all (a regular file only), into a "
                        "folder checked before the node is asked. With --json and without -o, "
                        "a failure prints {\"motor_params\": null, \"error\": ...}.")});
    // This refers to the entry just added, so it has to stay ahead of the next push_back. It gives
    // the JSON printed on failure its null "motor_params" member.
    registry.back().json_members = {{"motor_params", QJsonValue::Null}};
    registry.push_back(
        {QStringLiteral("write-params"),
         QStringLiteral("ADDR FILE.json [--positions] [--no-verify]"),
         QStringLiteral("write the axis parameters of a 'params --json' file, and the controller "
                        "parameters of its optional \"global_param\" object, then read them back"),
         run_write_params,
         true,
         {"positions", "no-verify"},
         QStringLiteral("Position counters are left alone unless --positions is given. Encoder "
                        "settings go only with a non-zero retry_times, which the node does not "
                        "report (a warning says so). Every frame must be answered, and the axis "
                        "parameters are read back and compared (--no-verify skips that); a "
                        "difference is exit 1 with the list. The file holds at most one entry "
                        "per axis 1 to 5 and at most 1 MiB; a file with axis 5 writes nothing "
                        "into a node that does not report five axes.")});
    registry.push_back({QStringLiteral("save"), QStringLiteral("ADDR"),
                        QStringLiteral("store the node's parameters across power-down"), run_save});
}
