/*
 * Files each task name under a fresh id, with one mutex around every access, so tasks of equal
 * name can be removed separately.
 */
#include "views/running_tasks.h"

#include <QMutexLocker>

int RunningTasks::add(const QString& name) {
    const QMutexLocker lock(&mutex_);
    const int id = next_id_++;
    tasks_.insert(id, name);
    return id;
}

void RunningTasks::remove(int id) {
    const QMutexLocker lock(&mutex_);
    tasks_.remove(id);
}

QStringList RunningTasks::names() const {
    const QMutexLocker lock(&mutex_);
    // QMap sorts by id, so names come in the order added.
    return tasks_.values();
}

bool RunningTasks::empty() const {
    const QMutexLocker lock(&mutex_);
    return tasks_.isEmpty();
}
