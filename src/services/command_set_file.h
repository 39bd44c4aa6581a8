#pragma once

#include "model/offline_config.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

// A command set file (".mcmds"): a 64-byte magic, the step count as 4 bytes
// little-endian, then per step the command byte, the option byte and the
// data value as 2 bytes little-endian.
//
// Reading is incremental so a caller can give way to other work between
// records; the file stays open for the life of the object.
class CommandSetFile {
public:
    static constexpr qsizetype header_size = 64;
    static constexpr qsizetype record_size = 4;
    static const QByteArray magic; // "tavo command set file", without the padding

    // Opens `path` and reads magic and count. Throws FileFormatError when the
    // file cannot be opened or its magic is wrong.
    explicit CommandSetFile(const QString& path);

    // The count the file claims; the records may end before it.
    quint32 count() const { return count_; }
    bool at_end() const { return read_ >= count_; }
    // The next record, `number` counted from 0 and the names left empty.
    // Throws FileFormatError when the file ends before its command byte.
    OfflineCmd next();

    // Every step, in order; the first missing record throws.
    static QList<OfflineCmd> read_all(const QString& path);

    // Replaces `path` with the steps in list order (their `number` is not
    // stored). Every step is checked before anything is written, and the old
    // file stays as it was when writing fails. Throws UsageError for a step
    // the format cannot hold, FileFormatError when the file cannot be written.
    static void write(const QString& path, const QList<OfflineCmd>& steps);

    // The bytes `write` puts in the file.
    static QByteArray encode(const QList<OfflineCmd>& steps);

private:
    QFile file_;
    quint32 count_ = 0;
    quint32 read_ = 0;
};
