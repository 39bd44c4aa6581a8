#pragma once

#include "node_setup.h"
#include "node_state.h"

#include <QByteArray>
#include <QList>

#include <chrono>
#include <optional>

// One virtual controller: interprets the commands of a frame, keeps the axis
// parameters, the controller settings, the offline command buffer and the
// node's non-volatile memory, and moves its axes over time. Not thread-safe:
// the bus simulator serialises every call.
class SimNode {
public:
    using Clock = std::chrono::steady_clock;

    // The byte after "/" in a reply: bit 6 always set so it stays printable,
    // bit 5 ready (no axis moving), bits 0-3 an error code. Bit 4 carries
    // nothing.
    enum Error : quint8 { no_error = 0, bad_command = 2, bad_operand = 3, not_ready = 5 };

    struct Answer {
        quint8 status = 0x60;
        QByteArray payload; // the query's name, a space, the value ("?aS 0"); empty for a command
        QByteArray value;   // the value alone ("0")
    };

    // Powers the node on: settings, program and auto-run come from `memory`
    // when it holds them, from its setup otherwise.
    SimNode(const NodeSetup& spec, const NodeMemory& memory, Clock::time_point now);

    const NodeSetup& spec() const { return spec_; }
    int baud() const { return settings_.baud; }
    const NodeMemory& memory() const { return memory_; }
    // True once after each command that wrote the non-volatile memory.
    bool take_memory_written();

    // Runs the commands of one frame (the text after the address, no CRC,
    // no carriage return) and returns what the node answers.
    Answer handle(const QByteArray& commands, Clock::time_point now);

    NodeSnapshot snapshot(Clock::time_point now);

    void set_limit_inputs(quint32 bits) { limit_inputs_ = bits; }
    void set_limit5_flag(bool on) { limit5_flag_ = on; }

private:
    struct Token {
        QByteArray name; // "aM", "B", "?aA", "&", "R"...
        QByteArray arg;
    };
    static std::optional<QList<Token>> tokenize(const QByteArray& commands);
    static bool known(const QByteArray& name);

    quint8 run(const Token& token, QByteArray& payload, Clock::time_point now);
    quint8 query(const QByteArray& name, QByteArray& value);
    quint8 set_axis_values(const Token& token, const QList<qint64>& values);
    quint8 move(const Token& token, const QList<qint64>& values);
    quint8 profile(const Token& token, qint64 value);

    int axis_count() const; // 4, or 5 while motor 5 is enabled
    bool axis_usable(int axis) const;
    void start_move(int axis, double target, double speed);
    void start_run(int axis, int direction, double speed);
    void stop(int axis);
    void advance(Clock::time_point now);
    bool at_upper(int axis) const;
    bool at_lower(int axis) const;
    quint32 port_status() const;
    quint32 run_status() const;
    QByteArray list(qint64 AxisParams::*field) const;
    QByteArray identification() const;

    NodeSetup spec_;
    NodeSettings settings_;
    NodeMemory memory_;
    bool memory_written_ = false;
    std::array<AxisMotion, 5> motion_{};
    Clock::time_point last_advance_;
    int selected_axis_ = 1;
    quint32 limit_inputs_ = 0;
    bool limit5_flag_ = false;
    QList<quint32> buffer_;
    int selected_step_ = 0;
    int run_count_ = 0;
    std::optional<int> last_run_step_;
    QList<QByteArray> frames_;
};
