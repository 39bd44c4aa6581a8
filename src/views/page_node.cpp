/*
 * Stores a page's node and signals a change by comparing what get returns before and after.
 */
#include "views/page_node.h"

void PageNode::set(const QString& node_id) {
    const std::optional<QString> before = node_->get();
    node_->set(node_id);
    if (node_->get() != before)
        emit changed_signal();
}

void PageNode::reset() {
    if (!node_->has_value())
        return;
    node_->reset();
    emit changed_signal();
}
