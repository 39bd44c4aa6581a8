/*
 * Plays a node that reads each command, updates its state and replies, with a fault picked by
 * frame prefix applied around that. script() returns a function bound to this object, so the
 * object must outlive the peer's use of it. The peer's thread runs answer(), which holds the mutex
 * through reply_payload(), while the test reads the state through getters that take the same
 * mutex.
 */
#include "support/faulty_node.h"

#include <QRegularExpression>

#include <thread>

FaultyNode::FaultyNode() = default;

// A second call with the same prefix replaces the earlier fault.
void FaultyNode::set_fault(const QByteArray& prefix, Fault fault, int late_ms) {
    std::lock_guard lock(mutex_);
    faults_.insert(prefix, {fault, late_ms});
}

PtyPeer::Script FaultyNode::script() {
    return [this](const QByteArray& frame) { return answer(frame); };
}

QByteArray FaultyNode::identification() {
    return "` KVX208-B4 V2.1.3 HW1.2 SN20800001 Build 2024-05-10 10:32:17 +0800";
}

// The length follows the step count the node was told, not the number of steps written; a step
// never written reads as 0.
QList<quint32> FaultyNode::buffer() const {
    std::lock_guard lock(mutex_);
    QList<quint32> out;
    for (int i = 0; i < count_; ++i)
        out << buffer_.value(i);
    return out;
}

int FaultyNode::step_count() const {
    std::lock_guard lock(mutex_);
    return count_;
}

bool FaultyNode::stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

bool FaultyNode::auto_run() const {
    std::lock_guard lock(mutex_);
    return auto_run_;
}

int FaultyNode::baud() const {
    std::lock_guard lock(mutex_);
    return baud_;
}

QByteArray FaultyNode::reply_payload(const QByteArray& command) {
    static const QRegularExpression step(QStringLiteral("^F(\\d+)H(\\d+)R$"));
    static const QRegularExpression select(QStringLiteral("^F(\\d+)R$"));
    const QString text = QString::fromLatin1(command);
    if (command == "&")
        return identification();
    if (command == "?4")
        return "` 327680";
    if (command == "?aS" || command == "?aL")
        return "` 0";
    if (command == "?aN")
        return "` 1";
    if (command == "?aA")
        return "` 10,20,30,40,50";
    if (command == "?b2")
        return "` " + QByteArray::number(count_);
    // The step is written in decimal but read back in hexadecimal: after F3H255R and F3R, this
    // answers with ff.
    if (command == "?b1")
        return "` " + QByteArray::number(buffer_.value(selected_), 16);
    if (const auto m = step.match(text); m.hasMatch()) {
        buffer_.insert(m.captured(1).toInt(), m.captured(2).toUInt());
    } else if (const auto s = select.match(text); s.hasMatch()) {
        selected_ = s.captured(1).toInt();
    } else if (command.startsWith('i') && command.endsWith('R')) {
        // Drops the first letter and the closing R: i12R has 4 characters, so the 2 from position
        // 1 give 12.
        count_ = command.mid(1, command.size() - 2).toInt();
    } else if (command == "t0R" || command == "t1R") {
        auto_run_ = command == "t1R";
    } else if (command == "S0R" || command == "!") {
        stored_ = true;
    } else if (command.startsWith('b') && command.endsWith("!R")) {
        baud_ = command.mid(1, command.size() - 3).toInt();
    }
    return "`";
}

PtyPeer::Reply FaultyNode::answer(const QByteArray& frame) {
    if (!frame.startsWith("/1"))
        return {};
    // Sleeps before taking the lock, so the getters are not held up by the pacing.
    if (frame_ms_ > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(frame_ms_));
    std::lock_guard lock(mutex_);
    Fault fault = Fault::none;
    int late_ms = 0;
    // The last match wins. The map is sorted and a longer prefix comes after a shorter one it
    // starts with, so /1F3H overrides /1F for frame /1F3H100R.
    for (auto it = faults_.cbegin(); it != faults_.cend(); ++it) {
        if (frame.startsWith(it.key())) {
            fault = it.value().first;
            late_ms = it.value().second;
        }
    }
    // Must return before reply_payload(), which changes the state: an ignored command leaves no
    // trace, while a lost one takes effect and only its reply is dropped.
    if (fault == Fault::ignored)
        return {};
    const QByteArray line = PtyPeer::plain_reply(reply_payload(frame.mid(2)));
    switch (fault) {
    case Fault::none:
        return {line};
    case Fault::lost:
    case Fault::ignored:
        return {};
    case Fault::late:
        return {line, late_ms};
    case Fault::doubled:
        return {line, 0, 0, false, line, 30};
    case Fault::identification:
        return {PtyPeer::plain_reply(identification())};
    case Fault::cut:
        return {line.left(line.size() / 2)};
    }
    return {};
}
