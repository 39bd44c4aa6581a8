#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <unistd.h>

// The readers under test take a path: each input goes through one scratch file.
inline QString write_scratch_file(const uint8_t* data, size_t size) {
    static const QString path = QStringLiteral("/tmp/kvx208-fuzz-%1.bin").arg(::getpid());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}
