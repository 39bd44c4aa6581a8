#pragma once

#include "node_setup.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// What a node keeps per axis; "!" stores it, power-on restores it.
struct AxisParams {
    qint64 work_current_ratio = 50;  // "m", "?6"
    qint64 idle_current_ratio = 20;  // "h", "?5"
    qint64 decay = 2;                // "?7"
    qint64 microstep = 16;           // "j", "?a8"
    qint64 start_speed = 100;        // "v", "?1"
    qint64 stop_speed = 100;         // "c", "?3"
    qint64 max_speed = 1000;         // "V", "?aV"
    qint64 acceleration = 10;        // "L", "?9"
    qint64 encoder_ratio = 4;        // "aE", "?aE"
    qint64 encoder_allow_error = 10; // "aC", "?aC"
    qint64 retry_times = 3;          // "au"
    qint64 limit_mode = 0;           // "f"
    bool enabled = true;             // "O"

    bool operator==(const AxisParams&) const = default;
};

// The node's settings: everything "!" stores.
struct NodeSettings {
    std::array<AxisParams, 5> axes{};
    bool motor5_enabled = false;                    // "N", "?aN"
    int baud = 9600;                                // "b"
    qint64 led_limit_word = 1;                      // "n": LED in bit 0, limits in bit 1
    QString limit_mode_text = QStringLiteral("00"); // "I": switch digit, mode digit
    qint64 solenoid_word = 0;                       // "J"
    qint64 solenoid_dir = 0;                        // "K"

    bool operator==(const NodeSettings&) const = default;
};

// The node's non-volatile memory.
struct NodeMemory {
    std::optional<NodeSettings> settings;  // written by "!" (and "b...!")
    std::optional<QList<quint32>> program; // written by "S0"
    bool auto_run = false;                 // written by "t"

    bool operator==(const NodeMemory&) const = default;
};

// Where an axis is and how it moves.
struct AxisMotion {
    double position = 0;
    bool moving = false;
    bool velocity_mode = false; // runs until stopped
    int direction = 1;
    double speed = 0; // steps per second
    double target = 0;
    qint64 pp_acceleration = 10; // "dL"
    qint64 pp_speed = 1000;      // "dV"
    qint64 pp_control = 0;       // "dM"
};

// A copy of one node's state, taken under the simulator's lock.
struct NodeSnapshot {
    NodeSetup spec;
    NodeSettings settings;
    NodeMemory memory;
    std::array<AxisMotion, 5> motion{};
    int selected_axis = 1;
    quint32 port_status = 0;       // "?4"
    quint32 run_status = 0;        // "?aS"
    quint32 limit_flag = 0;        // "?aL"
    QList<quint32> offline_buffer; // its size is the command count
    int selected_step = 0;
    int run_count = 0; // steps run with "r"
    std::optional<int> last_run_step;
    QList<QByteArray> frames; // commands received (text after the address, no CRC)

    qint64 position(int axis) const;
};
