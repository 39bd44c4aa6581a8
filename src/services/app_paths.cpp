/*
 * Works out folders from the executable's location, the environment and the home folder, afresh on
 * each call. The one stored value is the data folder override, which a mutex guards. Only
 * make_state_dir() creates anything on disk.
 */
#include "services/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex data_mutex;
QString data_override;

} // namespace

QString AppPaths::proposed_folder(const QString& last_used) {
    if (!last_used.isEmpty() && QFileInfo(last_used).isDir())
        return last_used;
    return QDir::homePath();
}

QString AppPaths::executable_dir() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    // Before the application object exists (or in a program without one).
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString AppPaths::data_dir() {
    {
        // The returned copy is made before the lock is released; the disk check below runs without
        // the lock.
        QMutexLocker lock(&data_mutex);
        if (!data_override.isEmpty())
            return data_override;
    }
    const QString bin = executable_dir();
    const QString build_tree = bin + QStringLiteral("/resources");
    if (QFileInfo(build_tree).isDir())
        return build_tree;
    // With the executable in /usr/bin, cleanPath turns /usr/bin/../share/kvx208 into
    // /usr/share/kvx208, working on the text alone.
    return QDir::cleanPath(bin + QStringLiteral("/../share/kvx208"));
}

QString AppPaths::data_file(const QString& relative) {
    return data_dir() + u'/' + relative;
}

void AppPaths::set_data_dir(const QString& dir) {
    QMutexLocker lock(&data_mutex);
    data_override = dir;
}

QString AppPaths::state_dir() {
    // The XDG rule: an unset, empty or relative value means the default.
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    if (base.isEmpty() || QDir::isRelativePath(base))
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(base + QStringLiteral("/kvx208"));
}

bool AppPaths::make_state_dir(QString* error) {
    const QString dir = state_dir();
    if (QFileInfo(dir).isDir())
        return true;
    // mkpath also creates missing parents, such as ~/.local on a new account.
    if (QDir().mkpath(dir))
        return true;
    // `error` may be null: the caller then learns only that it failed.
    if (error)
        *error = QStringLiteral("cannot create %1").arg(dir);
    return false;
}
