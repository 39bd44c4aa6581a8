/*
 * Moves offline programs between command set files and nodes, and lists, runs, stores and
 * auto-starts them. The program command goes through one dispatcher, which checks options against
 * a table and passes the remaining arguments to a handler; autorun is a command of its own.
 * Reading switches auto-run off, collects every step in memory and writes the file last. Writing
 * checks the file, the catalogue and all nodes first, then takes each node through write,
 * read-back, auto-run and EEPROM store in that order. Failures are thrown as exceptions whose text
 * tells what state the node was left in.
 */
#include "ctl_context.h"

#include "services/command_set_file.h"
#include "services/errors.h"
#include "services/kvx208.h"
#include "services/offline_config_loader.h"
#include "services/program_transfer.h"
#include "services/reply_text.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <algorithm>
#include <limits>

namespace {

// The catalogue the desktop program uses, from the same data folder.
OfflineConfig load_catalogue() {
    return load_offline_config();
}

// A command set file is small: 68 bytes and 4 per step.
constexpr qint64 max_program_bytes = 1024 * 1024;
// The step count is a 32-bit number right after the header, and the steps follow it. Ten steps
// therefore make a file of 68 + 40 = 108 bytes.
constexpr qint64 program_head = CommandSetFile::header_size + 4;

// Only a regular file of sensible size; a link to one is fine.
void check_input_file(const QString& path) {
    // These checks use the path alone and run before the file is opened, because opening something
    // like a named pipe could block. QFileInfo follows links, so the target of a link is what gets
    // judged. A file of exactly 1048576 bytes still passes.
    const QFileInfo info(path);
    if (!info.exists())
        throw CtlFileError(QStringLiteral("cannot open %1: No such file or directory").arg(path));
    if (!info.isFile())
        throw CtlFileError(QStringLiteral("%1: not a regular file").arg(path));
    if (info.size() > max_program_bytes)
        throw CtlFileError(QStringLiteral("%1: larger than %2 bytes; not a command set file")
                               .arg(path)
                               .arg(max_program_bytes));
}

// The header and count of a command set file, with the size it must then have.
quint32 checked_count(const QString& path, const QByteArray& head) {
    // The text in the header is padded with zero bytes to a fixed length, so the padding is
    // removed before the comparison.
    QByteArray magic = head.left(CommandSetFile::header_size);
    while (magic.endsWith('\0'))
        magic.chop(1);
    // The length is tested as well as the text: a file holding just the bare header text without
    // its padding would otherwise match.
    if (head.size() < CommandSetFile::header_size || magic != CommandSetFile::magic)
        throw CtlFileError(
            QStringLiteral("%1: not a command set file (its first %2 bytes are not the header "
                           "\"%3\")")
                .arg(path)
                .arg(CommandSetFile::header_size)
                .arg(QString::fromLatin1(CommandSetFile::magic)));
    // This guards the four-byte read below, which would run past the end of a file that stops
    // right after its header.
    if (head.size() < program_head)
        throw CtlFileError(QStringLiteral("%1: ends before its step count").arg(path));
    // The count is returned as stored. Comparing it with the real size is left to the callers,
    // since program show lists the steps before it complains and program write refuses at once.
    return qFromLittleEndian<quint32>(head.constData() + CommandSetFile::header_size);
}

// A program file whose size does not match its count was cut short or has
// something after its steps: either way it is not the program it claims.
QList<OfflineCmd> read_program(const QString& path) {
    check_input_file(path);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw CtlFileError(QStringLiteral("cannot open %1: %2").arg(path, file.errorString()));
    // Asking for one byte more than the limit bounds the memory used if the file grows after the
    // check, and still exposes the growth: 1048577 - 68 leaves a remainder of 1 when divided by 4,
    // so such a file is refused below for its stray byte.
    const QByteArray bytes = file.read(max_program_bytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw CtlFileError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const quint32 count = checked_count(path, bytes);
    // Both the quotient and the remainder matter. A file of 82 bytes that claims 3 steps has 14
    // bytes after the head: 3 whole records, which matches, and 2 stray bytes, which do not belong
    // to any step.
    const qint64 records = (bytes.size() - program_head) / CommandSetFile::record_size;
    const qint64 spare = (bytes.size() - program_head) % CommandSetFile::record_size;
    // The count is widened to a signed 64-bit value, so a huge count in a damaged file cannot wrap
    // into a small or negative one and match by chance.
    if (records != qint64(count) || spare != 0)
        throw CtlFileError(
            QStringLiteral("%1: says %2 step(s) but holds %3 whole record(s)%4; "
                           "refused")
                .arg(path)
                .arg(count)
                .arg(records)
                .arg(spare ? QStringLiteral(" and %1 stray byte(s)").arg(spare) : QString()));
    QList<OfflineCmd> steps;
    for (qint64 i = 0; i < records; ++i) {
        const char* r = bytes.constData() + program_head + i * CommandSetFile::record_size;
        OfflineCmd step;
        // Steps are numbered from 0 by their place in the file; the number itself is not stored in
        // the record.
        step.number = int(i);
        // The byte goes through quint8 first, so that one above 127 becomes a character between
        // 128 and 255 instead of being sign-extended.
        step.cmd = QString(QChar(char16_t(quint8(r[0]))));
        step.option = quint8(r[1]);
        // The value is stored low byte first whatever machine this runs on: the bytes 2C 01 give
        // 300.
        step.value = qFromLittleEndian<quint16>(r + 2);
        steps << step;
    }
    return steps;
}

// Steps the catalogue does not know: the node may do anything with them.
QStringList unknown_steps(const OfflineConfig& catalogue, const QList<OfflineCmd>& steps) {
    QStringList lines;
    for (const OfflineCmd& step : steps) {
        // An option is looked up only within its own command, so a step adds at most one line:
        // either its command is unknown or the option is.
        const SubCommand* command = get_subcommand_by_cmd(catalogue, step.cmd);
        if (!command)
            lines << QStringLiteral("step %1: command '%2' is not in the catalogue")
                         .arg(step.number)
                         .arg(escaped(step.cmd));
        else if (!get_option_by_subindex(*command, step.option))
            lines << QStringLiteral("step %1: command %2 has no option %3")
                         .arg(step.number)
                         .arg(step.cmd)
                         .arg(step.option);
    }
    return lines;
}

// The data value as its editor would show it.
QString describe_value(const OfflineOption* option, int value) {
    // Without a catalogue entry there is no way to tell how the value is meant, so it is shown as
    // a plain number.
    if (!option)
        return QString::number(value);
    switch (option->value_type) {
    case 1:
        // The value counts axes from 0 and people count from 1: 0 is shown as axis 1 and 3 as axis
        // 4, while 4 has no axis.
        if (value < 0 || value > 3)
            return QStringLiteral("%1 (no axis)").arg(value);
        return QStringLiteral("%1 (axis %2)").arg(value).arg(value + 1);
    case 2: {
        // Each of the low four bits selects one axis: 5 has bits 0 and 2 set and is shown as "5
        // (axes 1+3)". Higher bits name no axis, so 16 is shown as "16 (axes none)", with the raw
        // number still visible.
        QStringList axes;
        for (int bit = 0; bit < 4; ++bit)
            if (value & (1 << bit))
                axes << QString::number(bit + 1);
        return QStringLiteral("%1 (axes %2)")
            .arg(value)
            .arg(axes.isEmpty() ? QStringLiteral("none") : axes.join(u'+'));
    }
    case 3:
        // The high byte is the axis, counted from 0, and the low byte is a number of its own. 513
        // is 2 * 256 + 1 and is shown as axis 3 with 1; 1024 has 4 in its high byte, which is no
        // axis.
        if (value < 0 || (value >> 8) > 3)
            return QStringLiteral("%1 (no axis, %2)").arg(value).arg(value & 255);
        return QStringLiteral("%1 (axis %2, %3)").arg(value).arg((value >> 8) + 1).arg(value & 255);
    default:
        return QString::number(value);
    }
}

// Works on the file alone and contacts no node. The header must be valid before anything is
// listed, but the size is judged only after the listing.
int run_show(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("program show takes one command set file");
    const QString path = args[0];
    const OfflineConfig catalogue = load_catalogue();
    check_input_file(path);
    {
        // Only the head is read here, and the block closes this handle before CommandSetFile opens
        // the same path.
        QFile head(path);
        if (!head.open(QIODevice::ReadOnly))
            throw CtlFileError(QStringLiteral("cannot open %1: %2").arg(path, head.errorString()));
        // The returned count is not needed; the call is made for the errors it throws on a wrong
        // or cut-off header.
        checked_count(path, head.read(program_head));
    }
    // Shown step by step, so a damaged file still shows what it holds.
    CommandSetFile file(path);
    ctx.out(QStringLiteral("%1: %2 step(s)").arg(path).arg(file.count()));
    // Negative widths align to the left, and the rows below use the same ones, so the headings
    // stay above their columns. Longer names are not cut and push the rest of their row to the
    // right.
    ctx.out(QStringLiteral("%1  %2  %3  %4")
                .arg(QStringLiteral("step"), -5)
                .arg(QStringLiteral("command"), -24)
                .arg(QStringLiteral("option"), -24)
                .arg(QStringLiteral("value")));
    int unknown = 0;
    while (!file.at_end()) {
        const OfflineCmd step = file.next();
        const SubCommand* command = get_subcommand_by_cmd(catalogue, step.cmd);
        const OfflineOption* option =
            command ? get_option_by_subindex(*command, step.option) : nullptr;
        // A step counts once, whether its command or just its option is unknown, and it is still
        // printed with its raw numbers.
        if (!command || !option)
            ++unknown;
        const QString cmd_text = QStringLiteral("%1 %2").arg(
            escaped(step.cmd),
            command ? command->command_name : QStringLiteral("(unknown command)"));
        const QString option_text =
            QStringLiteral("%1 %2")
                .arg(step.option)
                .arg(option ? option->name : QStringLiteral("(unknown option)"));
        ctx.out(QStringLiteral("%1  %2  %3  %4")
                    .arg(step.number, -5)
                    .arg(cmd_text, -24)
                    .arg(option_text, -24)
                    .arg(describe_value(option, step.value)));
    }
    if (unknown > 0) {
        ctx.out(QStringLiteral("%1 step(s) not in the catalogue: the offline page would skip "
                               "them")
                    .arg(unknown));
    }
    // The size is worked out in 64 bits from the count: 3 steps need 80 bytes, so a file of 84 is
    // reported with 4 bytes after its steps. The listing has been printed by then, but the command
    // still ends with an error.
    const qint64 expected = program_head + qint64(file.count()) * CommandSetFile::record_size;
    if (QFileInfo(path).size() != expected)
        throw CtlFileError(QStringLiteral("%1: %2 byte(s) after its %3 step(s); program write "
                                          "refuses it")
                               .arg(path)
                               .arg(QFileInfo(path).size() - expected)
                               .arg(file.count()));
    return exit_code::ok;
}

// Everything that can fail without the node is checked first, because the read itself changes the
// node. The steps are gathered in memory and the file is written only when all of them have
// arrived.
int run_read(CtlContext& ctx, const QStringList& args) {
    const std::optional<QString> output = ctx.options().output;
    if (!output)
        throw CtlUsageError("program read needs -o FILE.mcmds");
    if (args.size() != 1)
        throw CtlUsageError("program read takes one node address and -o FILE.mcmds");
    const QString address = CtlContext::parse_address(args[0]);
    // Before auto-run is switched off: a read that cannot be saved changes
    // nothing. Written where it was checked.
    const QString target = CtlContext::check_output_path(*output);
    const QString node = ctx.identify(address).node_id;
    const QString label = CtlContext::node_label(node);
    RequestService& service = ctx.service();
    // As the offline page does: a node running its program does not hand it out.
    service.offline_auto_run(node, 0);
    // From this point the node has been changed, so the query failures below carry this text to
    // tell the user that auto-run stays off.
    const QString left = QStringLiteral("auto-run is now off and no file was written");
    const QString count_frame = QStringLiteral("/%1?b2").arg(node);
    const Kvx208::Answer count_reply = service.try_query(count_frame, ReplyShape::decimal());
    if (!count_reply.ok())
        throw CtlNodeError(QStringLiteral("%1 (the step count); %2; %3")
                               .arg(Kvx208::no_answer_message(count_frame, count_reply), left,
                                    ctx.advice(count_reply.fault, CtlContext::Asked::query)));
    const qint64 count =
        reply_text::decimal_field(count_reply.text, 1, QStringLiteral("command count"));
    // Steps are requested by an int index, so a larger or negative count is rejected before the
    // loop. A count of 0 is accepted and leads to a file without steps.
    if (count < 0 || count > std::numeric_limits<int>::max())
        throw CtlNodeError(QStringLiteral("node %1 reports %2 steps").arg(label).arg(count));
    QList<OfflineCmd> steps;
    for (int i = 0; i < count; ++i) {
        // The step's selection or its query; the operation does not say which.
        const std::optional<OfflineCmd> step = service.get_offline_cmd(node, i);
        // One step without a usable reply abandons the whole read, so a program with a gap never
        // reaches the file. The step number in the message counts from 0, like those in program
        // show.
        if (!step)
            throw CtlNodeError(
                QStringLiteral("node %1: no usable reply to step %2 of %3 (/%4F%2R, /%4?b1); %5; "
                               "%6")
                    .arg(label)
                    .arg(i)
                    .arg(count)
                    .arg(node, left, ctx.unusable_advice(CtlContext::Asked::query)));
        steps.append(*step);
    }
    try {
        // The file goes to the path that was checked at the start, while the messages name it as
        // the user typed it.
        CommandSetFile::write(target, steps);
    } catch (const FileFormatError& e) {
        throw CtlFileError(QString::fromUtf8(e.what()));
    } catch (const UsageError& e) {
        // A step the node holds but the file format cannot (a command byte
        // above 127): the file cannot be written, the command line was fine.
        throw CtlFileError(QStringLiteral("%1: %2").arg(*output, QString::fromUtf8(e.what())));
    }
    ctx.out(QStringLiteral("node %1: %2 step(s) read into %3; auto-run is now off")
                .arg(label)
                .arg(steps.size())
                .arg(*output));
    return exit_code::ok;
}

// Works in two phases. The first looks at the options, the file and all the nodes without writing
// to any node; the second writes the nodes one after another. An error in the second phase stops
// the command: nodes already finished stay written, and later ones are not touched.
int run_write(CtlContext& ctx, const QStringList& args) {
    const bool flash = ctx.options().flash;
    if (args.size() != 2)
        throw CtlUsageError("program write takes ADDR[,ADDR...], a command set file and "
                            "optionally --flash and --autorun on|off");
    // A node must not start a program at power-up that nobody read back.
    if (ctx.options().autorun.value_or(false) && ctx.options().no_verify)
        throw CtlUsageError("--autorun on needs the read-back; leave out --no-verify");
    QStringList addresses;
    for (const QString& part : args[0].split(u',')) {
        const QString address = CtlContext::parse_address(part);
        // The parsed addresses are compared, not the typed text, so two spellings that parse to
        // the same address count as a repeat.
        if (addresses.contains(address))
            throw CtlUsageError(QStringLiteral("node %1 is given twice").arg(escaped(part)));
        addresses << address;
    }
    // The whole file, every step, and every node are checked before any node
    // is written: on a production line a node is done wholly or not at all.
    const QList<OfflineCmd> steps = read_program(args[1]);
    const OfflineConfig catalogue = load_catalogue();
    const QStringList unknown = unknown_steps(catalogue, steps);
    // The message gives the full number of unknown steps but lists only the first ten: with 35 of
    // them it says 35 and shows 10.
    if (!unknown.isEmpty() && !ctx.options().force)
        throw CtlFileError(QStringLiteral("%1: %2 step(s) not in the offline command catalogue "
                                          "(--force writes them anyway):\n  %3")
                               .arg(args[1])
                               .arg(unknown.size())
                               .arg(unknown.mid(0, 10).join(QStringLiteral("\n  "))));
    // Reached with unknown steps only when --force was given, since the check above has stopped
    // the command otherwise.
    if (!unknown.isEmpty())
        CtlContext::warn(QStringLiteral("warning: %1 step(s) not in the catalogue written as "
                                        "asked (--force)")
                             .arg(unknown.size()));
    // A limit of 0 or less in the catalogue means there is nothing to compare with. Exceeding a
    // real limit only warns, as the node decides what it accepts.
    if (catalogue.max_cmd_count > 0 && steps.size() > catalogue.max_cmd_count)
        CtlContext::warn(QStringLiteral("warning: %1 steps, more than the catalogue's %2 "
                                        "(MaxCmdCount); the node may refuse them")
                             .arg(steps.size())
                             .arg(catalogue.max_cmd_count));
    // The packed result is dropped on purpose. Packing every step here brings out an error in any
    // of them before the first node is written.
    for (const OfflineCmd& step : steps)
        Kvx208::pack_offline_cmd(step);
    // Kept as a loop of its own, ahead of the writing: if the second of two nodes does not
    // identify itself, the first has not been written either.
    QStringList nodes;
    for (const QString& address : addresses)
        nodes << ctx.identify(address).node_id;

    const bool verify = !ctx.options().no_verify;
    const std::optional<bool> autorun = ctx.options().autorun;
    RequestService& service = ctx.service();
    // Each node passes through all its stages before the next one starts, so an error concerns a
    // single node, the one its message is about.
    for (const QString& node : nodes) {
        const QString label = CtlContext::node_label(node);
        try {
            service.write_program(node, steps);
        } catch (const NoAnswerError& e) {
            // The write starts by switching auto-run off; unless that very
            // frame went without a usable reply, the node is left with auto-run off.
            const bool switched = e.frame() != QStringLiteral("/%1t0R").arg(node);
            throw CtlNodeError(
                QStringLiteral("%1%2; %3, then write again")
                    .arg(QString::fromUtf8(e.what()),
                         switched ? QStringLiteral("; auto-run is now off") : QString(),
                         ctx.advice(e.fault(), CtlContext::Asked::write)));
        }
        // The read-back comes before auto-run and the store, so a program that differs is neither
        // started at power-up by this command nor copied to EEPROM.
        if (verify) {
            // Each read-back query is asked again by the layer (--retries).
            const QStringList differences = service.compare_program(node, steps, 0);
            if (!differences.isEmpty()) {
                // At most 20 lines are shown, and the rest are counted: 25 differences give 20
                // lines and "... 5 more".
                QStringList shown = differences.mid(0, 20);
                if (differences.size() > shown.size())
                    shown << QStringLiteral("... %1 more").arg(differences.size() - shown.size());
                // A read-back query without a usable reply: what to try.
                const bool unanswered =
                    std::any_of(differences.begin(), differences.end(), [](const QString& line) {
                        // Matches the ending that compare_program gives to a query without a
                        // usable reply; both texts have to change together.
                        return line.endsWith(QStringLiteral(": no reply"));
                    });
                // All differences were searched, not just those shown, so the hint also appears
                // when the unanswered query lies beyond the twentieth line.
                if (unanswered)
                    shown << QStringLiteral("(a read-back query got no usable reply: %1)")
                                 .arg(ctx.unusable_advice(CtlContext::Asked::query));
                throw CtlNodeError(
                    QStringLiteral("node %1: the buffer read back differs%2; auto-run is now "
                                   "off%3:\n  %4")
                        .arg(label,
                             flash ? QStringLiteral("; nothing stored in EEPROM") : QString(),
                             autorun ? QStringLiteral(" (--autorun not applied)") : QString(),
                             shown.join(QStringLiteral("\n  "))));
            }
        }
        // Switched before the store, so that --flash stores it with the program.
        if (autorun) {
            // Testing the optional asks whether --autorun was given, not whether it is on, so
            // "off" sends its frame too. This text serves only the error message; the service
            // builds the frame it sends itself.
            const QString frame = QStringLiteral("/%1t%2R").arg(node).arg(*autorun ? 1 : 0);
            try {
                service.offline_auto_run(node, *autorun ? 1 : 0);
            } catch (const NoAnswerError& e) {
                // The node may have acted on the frame even though its reply was lost, hence
                // "unknown". The program itself is in place, so the advice names only the steps
                // still to do: autorun, and program flash if --flash was given, because the store
                // below is skipped.
                throw CtlNodeError(
                    QStringLiteral("node %1: %2 step(s) written%3, but %4 to %5 (auto-run "
                                   "%6): its auto-run is unknown%7; %8, then run 'kvx208ctl "
                                   "autorun %1 %6'%9")
                        .arg(label)
                        .arg(steps.size())
                        .arg(verify ? QStringLiteral(" and read back equal") : QString(),
                             Kvx208::Answer{e.fault(), QString(), e.node_error()}.why(), frame,
                             *autorun ? QStringLiteral("on") : QStringLiteral("off"),
                             flash ? QStringLiteral(" and nothing was stored in EEPROM")
                                   : QString(),
                             ctx.advice(e.fault(), CtlContext::Asked::write),
                             flash ? QStringLiteral(" and 'kvx208ctl program flash %1'").arg(label)
                                   : QString()));
            }
        }
        if (flash) {
            try {
                service.store_program(node);
            } catch (const NoAnswerError& e) {
                // Only the store has to be repeated: the program has been written and auto-run set
                // as asked by then, so the hint names program flash instead of a new write.
                throw ctx.failure(
                    e, QStringLiteral(", then run 'kvx208ctl program flash %1'").arg(label));
            }
        }
        // Stays empty when --autorun was not given; the result line then ends with a note that
        // auto-run is off. One of the two texts is always present, so the user learns the state in
        // every case.
        const QString switched = !autorun   ? QString()
                                 : *autorun ? QStringLiteral(", auto-run switched on")
                                            : QStringLiteral(", auto-run left off");
        ctx.out(QStringLiteral("node %1: %2 step(s) written%3%4%5%6")
                    .arg(label)
                    .arg(steps.size())
                    .arg(verify ? QStringLiteral(" and read back equal") : QString(), switched,
                         flash ? QStringLiteral(", stored in EEPROM") : QString(),
                         autorun ? QString()
                                 : QStringLiteral("; auto-run is now off ('--autorun on' "
                                                  "switches it on after the write)")));
    }
    return exit_code::ok;
}

// Both arguments are parsed before the node is contacted, so a bad step number costs no request.
int run_run(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("program run takes a node address and a step number");
    const QString address = CtlContext::parse_address(args[0]);
    // The range is enforced while parsing, ahead of the narrowing to int.
    const int step = int(CtlContext::parse_number(args[1], value_checks::offline_value_range,
                                                  QStringLiteral("step")));
    const QString node = ctx.identify(address).node_id;
    ctx.service().run_current_command(node, step);
    return exit_code::ok;
}

// Stores whatever the node's buffer holds, without comparing it with a file. It is also the
// command to run when the store at the end of program write went unanswered.
int run_flash(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("program flash takes one node address");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    ctx.service().store_program(node);
    return exit_code::ok;
}

// The count is tested first, so args[1] is read only when it exists. The words are compared
// exactly, and "On" is refused.
int run_autorun(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2 || (args[1] != u"on" && args[1] != u"off"))
        throw CtlUsageError("autorun takes a node address and on or off");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    ctx.service().offline_auto_run(node, args[1] == u"on" ? 1 : 0);
    return exit_code::ok;
}

// Ties a subcommand name to its handler and the options it accepts, so that run_program can check
// them in one place and the handlers need not look for options that do not concern them.
struct ProgramSubcommand {
    QString name;
    int (*run)(CtlContext&, const QStringList&);
    // Names are written without dashes and must be spelled as in the list of given options in
    // run_program, or a valid option would be refused.
    QStringList options;
};

// The first entry with a matching name is used. Handlers must be defined above this table, and a
// new subcommand needs a line here as well as in the help text.
const ProgramSubcommand program_subcommands[] = {
    {QStringLiteral("show"), run_show, {}},
    {QStringLiteral("read"), run_read, {"o"}},
    {QStringLiteral("write"), run_write, {"flash", "no-verify", "force", "autorun"}},
    {QStringLiteral("run"), run_run, {}},
    {QStringLiteral("flash"), run_flash, {}},
};

// Finds the subcommand, refuses options that belong to another one, checks for a port and then
// hands over. A handler therefore starts with its options and port already checked.
int run_program(CtlContext& ctx, const QStringList& args) {
    if (args.isEmpty())
        throw CtlUsageError("program needs a subcommand");
    for (const ProgramSubcommand& sub : program_subcommands) {
        if (sub.name != args[0])
            continue;
        const CtlOptions& o = ctx.options();
        // Options with a value count as given when they hold one, so "--autorun off" is seen here
        // although its value is false.
        const std::pair<const char*, bool> given[] = {{"o", o.output.has_value()},
                                                      {"flash", o.flash},
                                                      {"no-verify", o.no_verify},
                                                      {"force", o.force},
                                                      {"autorun", o.autorun.has_value()}};
        // An option that would have no effect is refused, not ignored: "program run" with --flash
        // stops here instead of letting the user believe something was stored.
        for (const auto& [name, set] : given)
            if (set && !sub.options.contains(QLatin1String(name)))
                throw CtlUsageError(
                    QStringLiteral("program %1 does not take %2%3")
                        .arg(sub.name,
                             qstrlen(name) == 1 ? QStringLiteral("-") : QStringLiteral("--"),
                             QLatin1String(name)));
        // Only show works without a node, so the port is demanded here for each of the others.
        if (sub.name != u"show" && o.port.isEmpty())
            throw CtlUsageError("--port is required for this command");
        // The subcommand name is taken off, so each handler finds its own first argument at
        // args[0].
        return sub.run(ctx, args.mid(1));
    }
    throw CtlUsageError(QStringLiteral("unknown program subcommand '%1'").arg(escaped(args[0])));
}

} // namespace

// The program entry lists the options of all its subcommands together, and run_program narrows
// them down. A new option has to be added here, in the subcommand's own list and in the list of
// given options.
void register_program_commands(CtlRegistry& registry) {
    registry.push_back(
        {QStringLiteral("program"),
         QStringLiteral("show FILE.mcmds\n"
                        "  program read ADDR -o FILE.mcmds\n"
                        "  program write ADDR[,ADDR...] FILE.mcmds [--flash] [--no-verify] "
                        "[--force]\n"
                        "                [--autorun on|off]\n"
                        "  program run ADDR STEP\n"
                        "  program flash ADDR"),
         QStringLiteral("offline programs: list the steps of a command set file with the names "
                        "of the offline command catalogue; read a node's program into a file "
                        "(switching its auto-run off, as the offline page does); write a file "
                        "into one or more nodes, read it back, and with --flash store it in their "
                        "EEPROM; run one step of a node's buffer; store a node's buffer in its "
                        "EEPROM"),
         run_program,
         false,
         {"o", "flash", "no-verify", "force", "autorun"},
         QStringLiteral("program write refuses a file whose size does not match its step count "
                        "and steps not in the catalogue (unless --force), warns above the "
                        "catalogue's MaxCmdCount, needs a reply to every frame, then reads the "
                        "count and every step back and compares before --flash stores anything "
                        "(--no-verify skips the read-back).\n"
                        "Writing switches the node's auto-run off first, and leaves it off: the "
                        "result line says so. --autorun on|off switches it after the program "
                        "read back equal, before --flash, so that the store keeps it; a node "
                        "whose program differs keeps auto-run off. --autorun on is refused "
                        "with --no-verify.\n"
                        "program read switches auto-run off too, and writes only a regular "
                        "file, whole or not at all, in a folder checked before touching the "
                        "node.")});
    // Registered beside program and not as one of its subcommands, so it does not pass through
    // run_program and its table. The remaining fields of the entry keep their defaults.
    registry.push_back({QStringLiteral("autorun"), QStringLiteral("ADDR on|off"),
                        QStringLiteral("switch the node's automatic running of its stored "
                                       "program on or off"),
                        run_autorun});
}
