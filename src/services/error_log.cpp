/*
 * Keeps one log file for the whole process behind a mutex: error() appends to whatever open() last
 * installed, until close() drops it.
 */
#include "services/error_log.h"

#include <QDateTime>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <memory>

namespace {
QMutex log_mutex;
std::unique_ptr<QFile> log_file;
} // namespace

bool ErrorLog::open(const QString& path) {
    QMutexLocker lock(&log_mutex);
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
        return false;
    // Replace the previous file only once the new one is open, so a failed open leaves the old log
    // in use.
    log_file = std::move(file);
    return true;
}

void ErrorLog::close() {
    QMutexLocker lock(&log_mutex);
    log_file.reset();
}

QString ErrorLog::format_record(const QString& message) {
    return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss,zzz")) +
           QStringLiteral(" - ERROR - ") + message;
}

void ErrorLog::error(const QString& message) {
    QMutexLocker lock(&log_mutex);
    if (!log_file)
        return;
    log_file->write((format_record(message) + u'\n').toLocal8Bit());
    // Hand each record to the system at once, so a later crash cannot lose it in Qt's buffer.
    log_file->flush();
}
