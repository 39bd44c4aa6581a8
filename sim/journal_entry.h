#pragma once

#include <QByteArray>
#include <QString>

// One frame the bus received, decoded.
struct JournalEntry {
    enum class Crc { none, right, wrong };

    qint64 time_us = 0; // since the simulator started
    QByteArray bytes;   // as received, without the closing carriage return
    QByteArray text;    // the frame text, without CRC
    int node = -1;      // node number of the address, -1 when there is none
    Crc crc = Crc::none;
    int line_baud = 0; // the rate the line was set to
    bool answered = false;
    QByteArray reply; // the reply line as composed, before any fault
    QString note;     // why there was no reply, or which fault was applied

    // One line for the -v output.
    QString describe() const;
};
