#pragma once

#include "model/log_store.h"

#include <QMutex>
#include <QString>
#include <QWaitCondition>

#include <deque>
#include <functional>
#include <memory>

class QThread;

// The communication log's older lines on disk. The log hands over the lines
// it drops from memory; a thread of the archive's own appends them to FILE as
// a saved log reads ("<ISO 8601 time> text"). When FILE would grow past
// `max_bytes` it becomes FILE.1 (FILE.1 becomes FILE.2, ...) and the file
// beyond the `keep` newest goes, so the disk holds about keep x max_bytes at
// most whatever the station's running time.
class LogArchive {
public:
    static constexpr qint64 default_max_bytes = 64 * 1024 * 1024;
    static constexpr int default_keep = 8;
    // Lines handed over and not yet written, at most: on a disk too slow to
    // take the lines as they come, the log's memory stays bounded and the
    // lines beyond are lost, and said to be.
    static constexpr qint64 max_pending_lines = 1'000'000;

    explicit LogArchive(QString path, qint64 max_bytes = default_max_bytes,
                        int keep = default_keep);
    // Writes what it was handed, then ends its thread.
    ~LogArchive();
    LogArchive(const LogArchive&) = delete;
    LogArchive& operator=(const LogArchive&) = delete;

    const QString& path() const { return path_; }

    // Any thread; returns at once. False when the lines were not taken:
    // too many wait to be written already.
    bool append(std::shared_ptr<const LogStore> lines);
    // Waits until everything handed over has been written (or has failed).
    void flush();
    // Lines written so far, and lines lost: not taken, or failed to write.
    qint64 lines_written() const;
    qint64 lines_lost() const;

    // Called on the archive's thread with a sentence saying why lines could
    // not be written; those lines are lost.
    using FailureListener = std::function<void(const QString& reason)>;
    void set_failure_listener(FailureListener listener);

private:
    void run();
    void write(const LogStore& lines);
    void report(const QString& reason);
    // Turns the files; what went wrong, or nothing.
    QString rotate();

    const QString path_;
    const qint64 max_bytes_;
    const int keep_;
    mutable QMutex mutex_;
    QWaitCondition work_;
    QWaitCondition done_;
    std::deque<std::shared_ptr<const LogStore>> queue_;
    bool busy_ = false;
    bool stopping_ = false;
    qint64 pending_lines_ = 0;
    qint64 lines_written_ = 0;
    qint64 lines_lost_ = 0;
    FailureListener failure_listener_;
    QThread* thread_ = nullptr;
};
