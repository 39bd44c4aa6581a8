/*
 * Converts between a list of offline steps and the bytes of a command set file. Reading goes
 * through an object: the constructor checks the header and takes the count, then next() consumes
 * one record at a time from the same open file until at_end() holds. Writing needs no object:
 * encode() checks the steps and builds the whole image in memory, and write() puts it on disk.
 * Failures in both directions are thrown.
 */
#include "services/command_set_file.h"

#include "services/errors.h"

#include <QCoreApplication>
#include <QSaveFile>
#include <QtEndian>

const QByteArray CommandSetFile::magic = QByteArrayLiteral("tavo command set file");

namespace {

// Little-endian from the bytes there are; a field the file ends before reads 0.
quint32 little_endian(const QByteArray& bytes) {
    quint32 n = 0;
    // Going from the last byte down leaves the first byte lowest: 34 12 in hex gives 0x12, then
    // 0x1234.
    for (qsizetype i = bytes.size() - 1; i >= 0; --i)
        n = (n << 8) | quint8(bytes[i]);
    return n;
}

QString check_step(const OfflineCmd& step) {
    if (step.cmd.size() != 1 || step.cmd[0].unicode() > 127)
        return QStringLiteral("command '%1' is not a single ASCII character").arg(step.cmd);
    // The record has one byte for the option, so 256 would be stored as 0 if it got past here.
    if (step.option < 0 || step.option > 255)
        return QStringLiteral("option code %1 is outside 0 to 255").arg(step.option);
    if (step.value < 0 || step.value > 65535)
        return QStringLiteral("data value %1 is outside 0 to 65535").arg(step.value);
    return {};
}

} // namespace

CommandSetFile::CommandSetFile(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::ReadOnly))
        throw FileFormatError(QStringLiteral("cannot open %1: %2").arg(path, file_.errorString()));
    QByteArray head = file_.read(header_size);
    // Strip the zero padding so that the header can be compared with the bare magic.
    while (head.endsWith('\0'))
        head.chop(1);
    if (head != magic)
        throw FileFormatError(QCoreApplication::translate(
            "OfflineProgramWindow", "文件头不匹配，可能不是有效的cmds文件。"));
    count_ = little_endian(file_.read(4));
}

OfflineCmd CommandSetFile::next() {
    const QByteArray command = file_.read(1);
    if (command.isEmpty())
        throw FileFormatError(QStringLiteral("%1 ends after %2 of its %3 steps")
                                  .arg(file_.fileName())
                                  .arg(read_)
                                  .arg(count_));
    OfflineCmd step;
    // Read before it is incremented, so the first step gets number 0 and read_ then counts the
    // records consumed.
    step.number = int(read_++);
    step.cmd = QString(QChar(quint8(command[0])));
    step.option = int(little_endian(file_.read(1)));
    step.value = int(little_endian(file_.read(2)));
    return step;
}

QList<OfflineCmd> CommandSetFile::read_all(const QString& path) {
    CommandSetFile file(path);
    QList<OfflineCmd> steps;
    while (!file.at_end())
        steps.append(file.next());
    return steps;
}

QByteArray CommandSetFile::encode(const QList<OfflineCmd>& steps) {
    // Checking comes first because the record loop below takes cmd[0] and narrows the numbers
    // without looking at them again.
    for (qsizetype i = 0; i < steps.size(); ++i)
        if (const QString fault = check_step(steps[i]); !fault.isEmpty())
            throw UsageError(QStringLiteral("step %1 cannot be saved: %2").arg(i).arg(fault));
    QByteArray bytes = magic.leftJustified(header_size, '\0');
    bytes.reserve(header_size + 4 + steps.size() * record_size);
    char count[4];
    qToLittleEndian<quint32>(quint32(steps.size()), count);
    bytes.append(count, 4);
    for (const OfflineCmd& step : steps) {
        char record[record_size];
        record[0] = char(step.cmd[0].unicode());
        record[1] = char(step.option);
        // A value of 4660 (0x1234) is stored as the bytes 34 12, whatever the byte order of the
        // host.
        qToLittleEndian<quint16>(quint16(step.value), record + 2);
        bytes.append(record, record_size);
    }
    return bytes;
}

void CommandSetFile::write(const QString& path, const QList<OfflineCmd>& steps) {
    const QByteArray bytes = encode(steps);
    // QSaveFile writes to a temporary file and replaces the target in commit(); leaving this
    // function without a commit discards the new data.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileFormatError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileFormatError(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
}
