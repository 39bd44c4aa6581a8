#pragma once

#include <QString>

#include <atomic>
#include <optional>

// A page's current node: set on the user-interface thread, read there and by
// the page's worker tasks. Node addresses are single ASCII characters, so one
// atomic character holds it; 0 means no node.
class AtomicNodeId {
public:
    std::optional<QString> get() const {
        const char16_t address = address_.load();
        if (address == 0)
            return std::nullopt;
        return QString(QChar(address));
    }
    void set(const QString& node_id) {
        address_.store(node_id.isEmpty() ? 0 : node_id.at(0).unicode());
    }
    void reset() { address_.store(0); }
    bool has_value() const { return address_.load() != 0; }

private:
    std::atomic<char16_t> address_{0};
};
