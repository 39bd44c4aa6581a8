#include "ctl_context.h"

#include "services/command_set_file.h"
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

struct ProgramSubcommand {
    QString name;
    int (*run)(CtlContext&, const QStringList&);
};

const ProgramSubcommand program_subcommands[] = {
    {QStringLiteral("show"), run_show},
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
    registry.push_back({QStringLiteral("program"), QStringLiteral("show FILE.mcmds"),
                        QStringLiteral("list the steps of a command set file with the names of "
                                       "the offline command catalogue"),
                        run_program, false});
}
