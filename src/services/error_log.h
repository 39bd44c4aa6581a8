#pragma once

#include <QString>

// The error log file: ERROR records only, one line each, emptied at every start.
class ErrorLog {
public:
    // Opens and truncates the file; false when it cannot be written.
    static bool open(const QString& path);
    static void close();
    // Appends "date time,ms - ERROR - message". Safe from any thread; does
    // nothing while no file is open.
    static void error(const QString& message);
    static QString format_record(const QString& message);
};
