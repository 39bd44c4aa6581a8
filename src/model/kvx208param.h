#pragma once

#include <QtGlobal>

#include <optional>

// The parameters of one axis. Values come from the node, so they keep its
// full integer range.
struct MotorParam {
    qint64 motor_number = 0;
    qint64 work_current_ratio = 0;
    qint64 idle_current_ratio = 0;
    qint64 microstep = 0;
    qint64 motor_position = 0;
    qint64 motor_enable = 0; // set on the node directly, never transferred
    qint64 start_speed = 0;
    qint64 stop_speed = 0;
    qint64 max_speed = 0;
    qint64 acceleration = 0;
    qint64 exti_mode = 0; // set on the node directly, never transferred
    // Encoder settings exist on axes 1 and 2 only.
    qint64 encoder_ratio = 0;
    qint64 encoder_allow_error = 0;
    qint64 encoder_position = 0;
    qint64 retry_times = 0;

    bool operator==(const MotorParam&) const = default;
};

// Controller-wide settings; only ever written. The solenoid fields are left
// absent when motor 5 is enabled; the node then gets no solenoid word.
struct GlobalParam {
    std::optional<int> solenoid1_enable = 0;
    std::optional<int> solenoid1_value = 0;
    std::optional<int> solenoid2_enable = 0;
    std::optional<int> solenoid2_value = 0;
    std::optional<int> solenoid_dir = 0;
    int exti_enable = 0;
    int led_enable = 0;
    int exti_switch = 0;
    int exti_mode = 0;

    bool operator==(const GlobalParam&) const = default;
};
