#pragma once

#include "model/offline_config.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

class Kvx208;

// Writing an offline program into a node's buffer so that the caller knows
// what the node took: every frame must be answered, the buffer can be read
// back and compared before it is stored.
class ProgramTransfer {
public:
    // Auto-run off, the step count, then every step from number 0. Throws
    // ProtocolError at the first frame that gets no reply, saying how far the
    // write got ("node 1: no reply to step 17 of 200 (/1F17H...R); the buffer
    // holds steps 0 to 16"). Steps must carry their numbers 0, 1, 2, ...
    // `progress`, when given, is called with 0 once auto-run off is answered,
    // then after each answered step frame with the steps the node has taken
    // so far; `total` is the step count.
    using Progress = std::function<void(int done, int total)>;
    static void write(Kvx208& device, const QString& node_id, const QList<OfflineCmd>& steps,
                      const Progress& progress = {});

    // Reads the count and every step back; one line per difference, empty
    // when the node holds exactly `steps`. A query without a reply is asked
    // again up to `retries` times, then listed as a difference.
    static QStringList compare(Kvx208& device, const QString& node_id,
                               const QList<OfflineCmd>& steps, int retries);

    // Stores the buffer in the node's EEPROM; throws ProtocolError when the
    // node does not answer.
    static void store(Kvx208& device, const QString& node_id);

    // The step as the node's buffer holds it: command, option and value.
    static QString describe(const OfflineCmd& step);
};
