#include "ctl_context.h"

#include "services/command_set_file.h"
#include "services/errors.h"
#include "services/offline_config_loader.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {

// The catalogue the desktop program would use: beside the working directory
// first, then beside this program (the build and install layout).
OfflineConfig load_catalogue() {
    QString path = offline_config_path();
    if (!QFileInfo::exists(path)) {
        const QString beside = QCoreApplication::applicationDirPath() + u'/' + path;
        if (QFileInfo::exists(beside))
            path = beside;
    }
    return load_offline_config(path);
}

// The data value as its editor would show it.
QString describe_value(const OfflineOption* option, int value) {
    if (!option)
        return QString::number(value);
    switch (option->value_type) {
    case 1:
        if (value < 0 || value > 3)
            return QStringLiteral("%1 (no axis)").arg(value);
        return QStringLiteral("%1 (axis %2)").arg(value).arg(value + 1);
    case 2: {
        QStringList axes;
        for (int bit = 0; bit < 4; ++bit)
            if (value & (1 << bit))
                axes << QString::number(bit + 1);
        return QStringLiteral("%1 (axes %2)")
            .arg(value)
            .arg(axes.isEmpty() ? QStringLiteral("none") : axes.join(u'+'));
    }
    case 3:
        if (value < 0 || (value >> 8) > 3)
            return QStringLiteral("%1 (no axis, %2)").arg(value).arg(value & 255);
        return QStringLiteral("%1 (axis %2, %3)").arg(value).arg((value >> 8) + 1).arg(value & 255);
    default:
        return QString::number(value);
    }
}

int run_show(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("program show takes one command set file");
    const OfflineConfig catalogue = load_catalogue();
    CommandSetFile file(args[0]);
    ctx.out(QStringLiteral("%1: %2 step(s)").arg(args[0]).arg(file.count()));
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
        if (!command || !option)
            ++unknown;
        const QString cmd_text = QStringLiteral("%1 %2").arg(
            step.cmd, command ? command->command_name : QStringLiteral("(unknown command)"));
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
    return 0;
}

// Node number as the user gives it.
QString node_label(const QString& address) {
    return QString::number(address[0].unicode() - 48);
}

int run_read(CtlContext& ctx, const QStringList& given) {
    QStringList args = given;
    const qsizetype option = args.indexOf(QStringLiteral("-o"));
    if (option < 0 || option + 1 >= args.size())
        throw CtlUsageError("program read needs -o FILE.mcmds");
    const QString path = args[option + 1];
    args.remove(option, 2);
    if (args.size() != 1)
        throw CtlUsageError("program read takes one node address and -o FILE.mcmds");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    RequestService& service = ctx.service();
    // As the offline page does: a node running its program does not hand it out.
    service.offline_auto_run(node, 0);
    const std::optional<int> count = service.get_offline_cmd_num(node);
    if (!count)
        throw ProtocolError(
            QStringLiteral("node %1 did not report its step count").arg(node_label(node)));
    QList<OfflineCmd> steps;
    for (int i = 0; i < *count; ++i) {
        const std::optional<OfflineCmd> step = service.get_offline_cmd(node, i);
        if (!step)
            throw ProtocolError(QStringLiteral("node %1 did not hand out step %2 of %3")
                                    .arg(node_label(node))
                                    .arg(i)
                                    .arg(*count));
        steps.append(*step);
    }
    CommandSetFile::write(path, steps);
    ctx.out(QStringLiteral("node %1: %2 step(s) read into %3; auto-run is now off")
                .arg(node_label(node))
                .arg(steps.size())
                .arg(path));
    return 0;
}

int run_write(CtlContext& ctx, const QStringList& given) {
    QStringList args = given;
    const bool flash = args.removeAll(QStringLiteral("--flash")) > 0;
    if (args.size() != 2)
        throw CtlUsageError("program write takes ADDR[,ADDR...], a command set file and "
                            "optionally --flash");
    QStringList addresses;
    for (const QString& part : args[0].split(u',')) {
        const QString address = CtlContext::parse_address(part.trimmed());
        if (addresses.contains(address))
            throw CtlUsageError(
                QStringLiteral("node %1 is given twice").arg(part.trimmed()).toStdString());
        addresses << address;
    }
    // The whole file, every step, and every node are checked before any node
    // is written: on a production line a node is done wholly or not at all.
    QList<OfflineCmd> steps = CommandSetFile::read_all(args[1]);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        steps[i].number = int(i);
        Kvx208::pack_offline_cmd(steps[i]);
    }
    QStringList nodes;
    for (const QString& address : addresses)
        nodes << ctx.identify(address).node_id;

    RequestService& service = ctx.service();
    for (const QString& node : nodes) {
        service.offline_auto_run(node, 0);
        service.write_offline_cmd_num(node, int(steps.size()));
        for (const OfflineCmd& step : steps)
            service.write_offline_cmd_to_buffer(node, step);
        if (flash)
            service.write_offline_cmd_to_flash(node);
        ctx.out(QStringLiteral("node %1: %2 step(s) written%3")
                    .arg(node_label(node))
                    .arg(steps.size())
                    .arg(flash ? QStringLiteral(" and stored in EEPROM") : QString()));
    }
    return 0;
}

int run_run(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2)
        throw CtlUsageError("program run takes a node address and a step number");
    bool ok = false;
    const int step = args[1].toInt(&ok);
    if (!ok || step < 0)
        throw CtlUsageError(QStringLiteral("not a step number: '%1'").arg(args[1]).toStdString());
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    ctx.service().run_current_command(node, step);
    return 0;
}

int run_flash(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 1)
        throw CtlUsageError("program flash takes one node address");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    ctx.service().write_offline_cmd_to_flash(node);
    return 0;
}

int run_autorun(CtlContext& ctx, const QStringList& args) {
    if (args.size() != 2 || (args[1] != u"on" && args[1] != u"off"))
        throw CtlUsageError("autorun takes a node address and on or off");
    const QString node = ctx.identify(CtlContext::parse_address(args[0])).node_id;
    ctx.service().offline_auto_run(node, args[1] == u"on" ? 1 : 0);
    return 0;
}

struct ProgramSubcommand {
    QString name;
    int (*run)(CtlContext&, const QStringList&);
};

const ProgramSubcommand program_subcommands[] = {
    {QStringLiteral("show"), run_show},   {QStringLiteral("read"), run_read},
    {QStringLiteral("write"), run_write}, {QStringLiteral("run"), run_run},
    {QStringLiteral("flash"), run_flash},
};

int run_program(CtlContext& ctx, const QStringList& args) {
    if (args.isEmpty())
        throw CtlUsageError("program needs a subcommand");
    for (const ProgramSubcommand& sub : program_subcommands)
        if (sub.name == args[0])
            return sub.run(ctx, args.mid(1));
    throw CtlUsageError(
        QStringLiteral("unknown program subcommand '%1'").arg(args[0]).toStdString());
}

} // namespace

void register_program_commands(CtlRegistry& registry) {
    registry.push_back(
        {QStringLiteral("program"),
         QStringLiteral("show FILE.mcmds\n"
                        "  program read ADDR -o FILE.mcmds\n"
                        "  program write ADDR[,ADDR...] FILE.mcmds [--flash]\n"
                        "  program run ADDR STEP\n"
                        "  program flash ADDR"),
         QStringLiteral("offline programs: list the steps of a command set file with the names "
                        "of the offline command catalogue; read a node's program into a file "
                        "(switching its auto-run off, as the offline page does); write a file "
                        "into one or more nodes, and with --flash store it in their EEPROM; run "
                        "one step of a node's buffer; store a node's buffer in its EEPROM"),
         run_program, false});
    registry.push_back({QStringLiteral("autorun"), QStringLiteral("ADDR on|off"),
                        QStringLiteral("switch the node's automatic running of its stored "
                                       "program on or off"),
                        run_autorun});
}
