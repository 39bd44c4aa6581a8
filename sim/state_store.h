#pragma once

#include "node_state.h"

#include <QHash>
#include <QString>

// Keeps what nodes stored in their non-volatile memory across runs of the
// simulator, in a JSON file keyed by node number.
class StateStore {
public:
    // A missing file holds nothing; an unreadable one throws FileFormatError.
    static QHash<int, NodeMemory> load(const QString& path);
    // Replaces the file as a whole; throws FileFormatError when it cannot.
    static void save(const QString& path, const QHash<int, NodeMemory>& memories);
};
