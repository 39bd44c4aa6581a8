#pragma once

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
