/*
 * Appends batches of log lines to a file on a low-priority thread and turns the files when the
 * size limit is reached. append() queues a batch, run() takes them one by one in order, and
 * write() puts each on disk. mutex_ guards the queue, flags and counters; it is released during
 * disk work, so append() does not wait for the disk.
 */
#include "services/log_archive.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QThread>

// Limits below 1 are raised to 1. The thread starts last, because run() uses the other members at
// once.
LogArchive::LogArchive(QString path, qint64 max_bytes, int keep)
    : path_(std::move(path)), max_bytes_(std::max<qint64>(1, max_bytes)),
      keep_(std::max(1, keep)) {
    thread_ = QThread::create([this] { run(); });
    thread_->setObjectName(QStringLiteral("LogArchive"));
    thread_->start(QThread::LowPriority);
}

LogArchive::~LogArchive() {
    {
        QMutexLocker lock(&mutex_);
        // Set under the mutex: otherwise the wake could fall between run()'s check and its wait,
        // and the thread would sleep on.
        stopping_ = true;
        work_.wakeAll();
    }
    thread_->wait();
    delete thread_;
}

bool LogArchive::append(std::shared_ptr<const LogStore> lines) {
    if (!lines || lines->empty())
        return true;
    {
        QMutexLocker lock(&mutex_);
        // Batches are taken whole or not at all, and the one being written still counts. With
        // 999,990 lines pending, 10 more are taken but 20 are refused.
        if (pending_lines_ + lines->size() <= max_pending_lines) {
            pending_lines_ += lines->size();
            queue_.push_back(std::move(lines));
            work_.wakeOne();
            return true;
        }
        lines_lost_ += lines->size();
    }
    // Called after the lock is released, as report() takes the same mutex. The listener then runs
    // on the thread that called append().
    report(QStringLiteral("%1: the disk takes the lines slower than they come; %2 lines were "
                          "not written")
               .arg(path_)
               .arg(lines->size()));
    return false;
}

void LogArchive::flush() {
    QMutexLocker lock(&mutex_);
    // busy_ is needed because the queue is already empty while its last batch is still being
    // written.
    while (!queue_.empty() || busy_)
        done_.wait(&mutex_);
}

qint64 LogArchive::lines_written() const {
    QMutexLocker lock(&mutex_);
    return lines_written_;
}

qint64 LogArchive::lines_lost() const {
    QMutexLocker lock(&mutex_);
    return lines_lost_;
}

void LogArchive::set_failure_listener(FailureListener listener) {
    QMutexLocker lock(&mutex_);
    failure_listener_ = std::move(listener);
}

void LogArchive::run() {
    QMutexLocker lock(&mutex_);
    for (;;) {
        while (queue_.empty() && !stopping_)
            work_.wait(&mutex_);
        // An empty queue here means stopping_ is set; batches still queued are written first.
        if (queue_.empty())
            return;
        const std::shared_ptr<const LogStore> lines = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        lock.unlock();
        write(*lines);
        lock.relock();
        pending_lines_ -= lines->size();
        busy_ = false;
        done_.wakeAll();
    }
}

void LogArchive::write(const LogStore& lines) {
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    lines.write_to(buffer);
    const QByteArray& bytes = buffer.data();
    QString error;
    const qint64 size = QFileInfo(path_).size();
    // A file is never cut in the middle of a hand-over: it goes whole into
    // the file it starts in, which may end a little past the limit. When the
    // files cannot be turned, the lines still go on the end of FILE.
    if (size > 0 && size + bytes.size() > max_bytes_)
        error = rotate();
    QFile file(path_);
    const bool written = file.open(QIODevice::WriteOnly | QIODevice::Append) &&
                         file.write(bytes) == bytes.size() && file.flush();
    {
        QMutexLocker lock(&mutex_);
        (written ? lines_written_ : lines_lost_) += lines.size();
    }
    // A write error replaces a rotation error. After a failed rotation alone, the listener is
    // called although the lines were written.
    if (!written)
        error = QStringLiteral("%1: %2").arg(path_, file.errorString());
    if (!error.isEmpty())
        report(error);
}

void LogArchive::report(const QString& reason) {
    FailureListener listener;
    {
        QMutexLocker lock(&mutex_);
        // Copied so that it is called without the lock and may use the counters. It must not call
        // flush() from the archive's thread, where busy_ is still set.
        listener = failure_listener_;
    }
    if (listener)
        listener(reason);
}

QString LogArchive::rotate() {
    const auto numbered = [this](int n) { return QStringLiteral("%1.%2").arg(path_).arg(n); };
    // FILE.(keep - 1) is the oldest kept: it goes to make room.
    const QString oldest = keep_ > 1 ? numbered(keep_ - 1) : path_;
    if (QFileInfo::exists(oldest) && !QFile::remove(oldest))
        return QStringLiteral("cannot remove %1").arg(oldest);
    // Goes from the oldest down so that each new name is free. With keep_ 4: .3 is removed, .2
    // becomes .3, .1 becomes .2, then FILE becomes .1. With keep_ 1, FILE itself was removed
    // above.
    for (int n = keep_ - 2; n >= 1; --n) {
        if (QFileInfo::exists(numbered(n)) && !QFile::rename(numbered(n), numbered(n + 1)))
            return QStringLiteral("cannot rename %1").arg(numbered(n));
    }
    if (keep_ > 1 && !QFile::rename(path_, numbered(1)))
        return QStringLiteral("cannot rename %1").arg(path_);
    return {};
}
