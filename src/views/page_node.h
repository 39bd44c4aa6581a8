#pragma once

#include "model/atomic_node_id.h"

#include <QObject>

#include <memory>

// A page's current node that tells the page when it changes. Set and reset
// on the user-interface thread; the page's worker tasks read it.
class PageNode : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    std::optional<QString> get() const { return node_->get(); }
    bool has_value() const { return node_->has_value(); }
    // For a task that outlives its page: reads the node without the page.
    std::shared_ptr<const AtomicNodeId> shared() const { return node_; }
    // Emits changed_signal only when the node is another one.
    void set(const QString& node_id);
    void reset();

signals:
    void changed_signal();

private:
    std::shared_ptr<AtomicNodeId> node_ = std::make_shared<AtomicNodeId>();
};
