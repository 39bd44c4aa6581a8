#pragma once

#include "model/atomic_node_id.h"

#include <QObject>

// A page's current node that tells the page when it changes. Set and reset
// on the user-interface thread; the page's worker tasks read it.
class PageNode : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    std::optional<QString> get() const { return node_.get(); }
    bool has_value() const { return node_.has_value(); }
    // Emits changed_signal only when the node is another one.
    void set(const QString& node_id);
    void reset();

signals:
    void changed_signal();

private:
    AtomicNodeId node_;
};
