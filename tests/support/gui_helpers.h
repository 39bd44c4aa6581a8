#pragma once

// Helpers shared by the tests that drive the real main window.
#include "services/async_loop.h"
#include "views/log_view.h"
#include "views/main_window.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>

// Lets every task submitted so far, and the log tasks they submit in turn,
// end and deliver their signals.
inline void settle_tasks(AsyncLoop& loop) {
    for (int round = 0; round < 4; ++round) {
        loop.submit([] {}).result();
        QCoreApplication::processEvents();
    }
}

inline QStringList shown_log_lines(const MainWindowApp& window) {
    QStringList lines;
    for (qsizetype i = 0; i < window.log_viewer->line_count(); ++i)
        lines << window.log_viewer->line_text(i);
    return lines;
}

// The records of an error log file, one per line.
inline QStringList error_log_records(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}
