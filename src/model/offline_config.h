#pragma once

#include <QList>
#include <QString>

// One step of an offline program. Only number, cmd, option and value travel
// to the node; the names stay on the program side.
struct OfflineCmd {
    int number = 0;
    QString cmd;
    QString cmd_name;
    int option = 0;
    QString option_name;
    int value = 0;

    bool operator==(const OfflineCmd&) const = default;
};

// One option of an offline command: how the step's data is coded and entered.
struct OfflineOption {
    int value = 0; // option code, second byte of the command word
    QString name;
    int value_type = 0; // 0 number, 1 single axis, 2 axis set, 3 axis and number
    int default_value = 0;
    int min = 0;
    int max = 0; // -1: the number of rows in the program
    QString description;

    bool operator==(const OfflineOption&) const = default;
};

// One command of the node's offline command set.
struct SubCommand {
    QString command; // the command character, low byte of the command word
    QString command_name;
    QList<OfflineOption> offline_options;

    bool operator==(const SubCommand&) const = default;
};

// The offline command catalogue, loaded once at start-up.
struct OfflineConfig {
    int max_cmd_count = 0;
    QList<SubCommand> subcommands;

    bool operator==(const OfflineConfig&) const = default;
};

// Lookups return the first match in catalogue order, or nullptr. The pointers
// stay valid as long as the record searched is not changed.

// The option of `subcommand` whose code is `code`.
const OfflineOption* get_option_by_subindex(const SubCommand& subcommand, int code);
// The only option of a single-option command whatever `name` is, otherwise
// the option called `name`.
const OfflineOption* get_offline_option_by_name(const SubCommand& subcommand, const QString& name);
const SubCommand* get_subcommand_by_command_name(const OfflineConfig& config,
                                                 const QString& command_name);
const SubCommand* get_subcommand_by_cmd(const OfflineConfig& config, const QString& cmd);
