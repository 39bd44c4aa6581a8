#pragma once

#include <QString>

#include <optional>

// How one virtual node is set up: its address and what it reports about
// itself. Parsed from the simulator's --node option, e.g.
// "1:product=KVX208-B4,motor5" or "10:check,baud=19200".
struct NodeSetup {
    int address = 1; // node number 1..15
    QString product = QStringLiteral("KVX208-B4");
    bool checked = false; // answers only frames with a right CRC
    bool motor5_present = false;
    bool motor5_enabled = false;
    int baud = 9600;
    int max_speed = 1000; // steps per second, every axis
    std::optional<qint64> travel_min;
    std::optional<qint64> travel_max;
    quint32 limit_inputs = 0; // bits of "?4" held by the wiring
    bool limit5_flag = false;
    QString ident;    // whole identification text after "& ", when given
    int steps = 1000; // room in the offline command buffer

    // The address character the tool puts after "/".
    QChar address_char() const { return QChar(48 + address); }

    // Throws UsageError with a readable message on a bad spec.
    static NodeSetup parse(const QString& text);
    // The keys parse() understands, for the program's help text.
    static QString help_text();
};
