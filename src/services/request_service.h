#pragma once

#include "model/version.h"
#include "services/exchange_counters.h"
#include "services/kvx208.h"
#include "services/log_sink.h"
#include "services/param_transfer.h"
#include "services/position_reader.h"
#include "services/program_transfer.h"
#include "services/serial_connect_service.h"
#include "services/task_handle.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The one way from the pages, the dialogs and kvx208ctl to the line: owns the
// serial link, makes a fresh device service at each opening and forwards
// every operation to it. Every operation follows the device's one rule for
// "done" (Kvx208::command, Kvx208::query): a command whose frame got no
// usable reply throws NoAnswerError, a query without one gives nothing.
class RequestService {
public:
    explicit RequestService(LogSink* main_window);

    QStringList list_serial_ports() const;
    // A failure to open throws PortOpenError, which says why. The exchange
    // counts start again: a new connection.
    void connect_serial(const QString& port, int baudrate, const QString& parity, int bytesize,
                        double stopbits);
    // The same line opened again (by the all-baud search, by a reconnection
    // of a lost line): the exchange counts go on. With `counted` false the
    // exchanges on it are nobody's: a node silent at a rate it does not
    // listen at has not missed a reply.
    void reopen_serial(const QString& port, int baudrate, const QString& parity, int bytesize,
                       double stopbits, bool counted = true);
    void disconnect_serial();
    // The open line's round trip to its serial side in microseconds (0 for a
    // local port or without a line); line's thread.
    qint64 round_trip_us() const;
    // Empty when the open line can set the serial rate; else why not (a raw
    // TCP server fixes it at its end).
    QString why_rate_fixed() const;

    // A frame typed by the user: any reply line, or why there is none.
    Kvx208::Answer send_code(const QString& code);
    std::optional<KVX208_version> get_version(const QString& node_id);
    // As Kvx208::identify; `hold` false for callers that confirm what they find.
    Kvx208::Identification identify(const QString& node_id,
                                    std::optional<bool> only_mode = std::nullopt,
                                    bool hold = true) {
        return device().identify(node_id, only_mode, hold);
    }
    std::optional<bool> check_mode(const QString& node_id) { return device().check_mode(node_id); }
    void quiet_line(qint64 quiet_ms) { device().quiet_line(quiet_ms); }
    // The reply wait in force on the current connection.
    int effective_reply_timeout_ms() const {
        const int ms = reply_timeout_ms_.load();
        return ms > 0 ? ms : Kvx208::read_timeout_ms;
    }
    void set_check_mode(const QString& node_id, bool checked) {
        device().set_check_mode(node_id, checked);
    }
    std::optional<qint64> query_decimal(const QString& node_id, const QString& query_text) {
        return device().query_decimal(node_id, query_text);
    }
    // As Kvx208::try_query: the answer, or why there is none, for callers
    // that say which fault kept a value from them.
    Kvx208::Answer try_query(const QString& frame, ReplyShape shape) {
        return device().try_query(frame, shape);
    }

    // Transfers: done means every frame answered (and, for the comparisons,
    // read back equal); see ParamTransfer and ProgramTransfer.
    void write_param_frames(const QString& node_id, const QList<ParamTransfer::Frame>& frames) {
        ParamTransfer::write(device(), node_id, frames);
    }
    QStringList compare_params(const QString& node_id, const QList<MotorParam>& params,
                               bool positions, int retries) {
        return ParamTransfer::compare(device(), node_id, params, positions, retries);
    }
    void write_program(const QString& node_id, const QList<OfflineCmd>& steps,
                       const ProgramTransfer::Progress& progress = {}) {
        ProgramTransfer::write(device(), node_id, steps, progress);
    }
    QStringList compare_program(const QString& node_id, const QList<OfflineCmd>& steps,
                                int retries) {
        return ProgramTransfer::compare(device(), node_id, steps, retries);
    }
    void store_program(const QString& node_id) { ProgramTransfer::store(device(), node_id); }
    std::optional<QList<qint64>> read_positions(const QString& node_id) {
        return position_reader::read_positions(device(), node_id);
    }

    // Device operations, forwarded unchanged to the device service.
    // Refused (UsageError) on a line whose rate the tool cannot follow: the
    // node would move where the line cannot reach it.
    void edit_baudrate(const QString& node_id, const QString& baudrate);
    void stop_stepping(const QString& node_id, int motor_id) {
        device().stop_stepping(node_id, motor_id);
    }
    void stop_stepping_all(const QString& node_id) { device().stop_stepping_all(node_id); }
    std::pair<std::optional<qint64>, std::optional<qint64>> read_status(const QString& node_id) {
        return device().read_status(node_id);
    }
    std::optional<qint64> read_limit_flag(const QString& node_id) {
        return device().read_limit_flag(node_id);
    }
    std::optional<bool> is_motor5_enable(const QString& node_id) {
        return device().is_motor5_enable(node_id);
    }
    void to_zero_position_all(const QString& node_id, const QString& position) {
        device().to_zero_position_all(node_id, position);
    }
    void to_zero_position(const QString& node_id, int motor_number, const QString& position) {
        device().to_zero_position(node_id, motor_number, position);
    }
    void start_stepping_absolute_all(const QString& node_id, const QString& position,
                                     bool motor5_enable) {
        device().start_stepping_absolute_all(node_id, position, motor5_enable);
    }
    void start_stepping_absolute(const QString& node_id, int motor_number,
                                 const QString& position) {
        device().start_stepping_absolute(node_id, motor_number, position);
    }
    void start_stepping_relative_all(const QString& node_id, int dir, const QString& position,
                                     bool motor5_enable) {
        device().start_stepping_relative_all(node_id, dir, position, motor5_enable);
    }
    void start_stepping_relative(const QString& node_id, int motor_number, int dir,
                                 const QString& position) {
        device().start_stepping_relative(node_id, motor_number, dir, position);
    }
    void set_motor_enable(const QString& node_id, int motor_number, int enable) {
        device().set_motor_enable(node_id, motor_number, enable);
    }
    std::optional<bool> set_motor5_enable(const QString& node_id, int enable) {
        return device().set_motor5_enable(node_id, enable);
    }
    std::optional<qint64> read_motor_position(const QString& node_id, int motor_number) {
        return device().read_motor_position(node_id, motor_number);
    }
    void start_stepping_pp_absolute_all(const QString& node_id, const QString& acc,
                                        const QString& speed, const QString& position, int control,
                                        bool motor5_enable) {
        device().start_stepping_pp_absolute_all(node_id, acc, speed, position, control,
                                                motor5_enable);
    }
    void start_stepping_pp_absolute(const QString& node_id, int motor_number, const QString& acc,
                                    const QString& speed, const QString& position, int control) {
        device().start_stepping_pp_absolute(node_id, motor_number, acc, speed, position, control);
    }
    void start_stepping_pp_relative_all(const QString& node_id, int dir, const QString& acc,
                                        const QString& speed, const QString& position, int control,
                                        bool motor5_enable) {
        device().start_stepping_pp_relative_all(node_id, dir, acc, speed, position, control,
                                                motor5_enable);
    }
    void start_stepping_pp_relative(const QString& node_id, int motor_number, int dir,
                                    const QString& acc, const QString& speed,
                                    const QString& position, int control) {
        device().start_stepping_pp_relative(node_id, motor_number, dir, acc, speed, position,
                                            control);
    }
    void update_pv_target_speed_all(const QString& node_id, const QString& pv_target_speed) {
        device().update_pv_target_speed_all(node_id, pv_target_speed);
    }
    void update_pv_target_speed(const QString& node_id, int motor_number,
                                const QString& pv_target_speed) {
        device().update_pv_target_speed(node_id, motor_number, pv_target_speed);
    }
    void edit_motor_limit(const QString& node_id, int motor_number, int f_value) {
        device().edit_motor_limit(node_id, motor_number, f_value);
    }
    void clear_limit5(const QString& node_id) { device().clear_limit5(node_id); }
    void save_param_power_down(const QString& node_id) { device().save_param_power_down(node_id); }
    QList<MotorParam> read_all_param(const QString& node_id) {
        return device().read_all_param(node_id);
    }
    void write_all_motor_param(const QString& node_id, const QList<MotorParam>& motor_params) {
        device().write_all_motor_param(node_id, motor_params);
    }
    void write_global_param(const QString& node_id, const GlobalParam& global_param) {
        device().write_global_param(node_id, global_param);
    }
    void offline_auto_run(const QString& node_id, int auto_run) {
        device().offline_auto_run(node_id, auto_run);
    }
    std::optional<int> get_offline_cmd_num(const QString& node_id) {
        return device().get_offline_cmd_num(node_id);
    }
    std::optional<OfflineCmd> get_offline_cmd(const QString& node_id, int cmd_num) {
        return device().get_offline_cmd(node_id, cmd_num);
    }
    void write_offline_cmd_num(const QString& node_id, int cmd_num) {
        device().write_offline_cmd_num(node_id, cmd_num);
    }
    void write_offline_cmd_to_buffer(const QString& node_id, const OfflineCmd& offline_cmd) {
        device().write_offline_cmd_to_buffer(node_id, offline_cmd);
    }
    void run_current_command(const QString& node_id, int cmd_num) {
        device().run_current_command(node_id, cmd_num);
    }
    void write_offline_cmd_to_flash(const QString& node_id) {
        device().write_offline_cmd_to_flash(node_id);
    }

    // Completion handler of worker tasks: logs a failure, tells the failure
    // listener, lets nothing escape.
    void handle_async_exception(const TaskHandle& future) const;

    // Called with every failure that reaches handle_async_exception, on the
    // thread that ends the task; must not wait. Set once, before tasks run.
    using FailureListener = std::function<void(std::exception_ptr)>;
    void set_failure_listener(FailureListener listener) { failure_listener = std::move(listener); }

    // Exchanges and missing replies per node since the last connect_serial.
    const ExchangeCounters& exchange_counters() const { return exchange_counters_; }

    // The reply wait of every exchange on this connection and the next ones;
    // 0 (the default) keeps the device's own, Kvx208::read_timeout_ms. Long
    // cables or slow gateways may need more; a test of something other than
    // timing may take less against a simulator that answers at once.
    void set_reply_timeout_ms(int ms);
    int reply_timeout_ms() const { return reply_timeout_ms_.load(); }
    // How often a query without a usable reply is asked again, on this
    // connection and the next ones (0 by default).
    void set_query_retries(int retries);

    // The device service of the current connection; throws before the first opening.
    Kvx208& device();
    bool has_device() const { return device_ != nullptr; }

private:
    SerialConnectService serial_connect_service;
    LogSink* main_window;
    std::unique_ptr<Kvx208> device_;
    ExchangeCounters exchange_counters_;
    FailureListener failure_listener;
    std::atomic<int> reply_timeout_ms_{0};
    std::atomic<int> query_retries_{0};
};
