#pragma once

#include <QMap>
#include <QMutex>
#include <QString>
#include <QStringList>

// The page tasks submitted and not ended yet, by name: the work a close of
// the window would cut short. Any thread.
class RunningTasks {
public:
    // Returns the id that remove() takes.
    int add(const QString& name);
    void remove(int id);
    QStringList names() const;
    bool empty() const;

private:
    mutable QMutex mutex_;
    int next_id_ = 0;
    QMap<int, QString> tasks_;
};
