#pragma once

#include "model/kvx208param.h"
#include "model/offline_config.h"
#include "model/version.h"
#include "services/errors.h"
#include "services/log_sink.h"
#include "services/port_watch.h"
#include "services/reply_shape.h"
#include "services/serial_connect_service.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>
#include <utility>

// The device service: turns command texts into bytes on the line and replies
// back into text, remembers which nodes use check mode, identifies nodes.
// Every exchange runs on the port's thread; calls from another thread are
// handed to it and wait, so exchanges never overlap.
class ExchangeCounters;

class Kvx208 {
public:
    // Silence between reply bytes that ends a read; also the wait for the
    // first byte once the frame has left the wire.
    static constexpr int read_timeout_ms = 200;
    // How often a cancellable read looks at its cancel flag.
    static constexpr qint64 cancel_poll_ms = 20;
    // A longer reply, or one still arriving after the read time-out plus the
    // line time of this many bytes, is no reply.
    static constexpr int max_reply_bytes = 512;
    // A write may take the frame's line time plus this.
    static constexpr int write_grace_ms = 1000;
    // Shortest quiet time that closes a check-mode reply (see read_reply_line).
    static constexpr int min_quiet_ms = 20;

    Kvx208(LinePtr serial, LogSink* main_window);
    ~Kvx208();
    Kvx208(const Kvx208&) = delete;
    Kvx208& operator=(const Kvx208&) = delete;

    // The outcome of one exchange: the reply text, or why there is none.
    struct Answer {
        using Fault = ReplyFault;
        Fault fault = Fault::none;
        QString text;       // "Error" unless fault is none
        int node_error = 0; // the code the node gave with a refusal
        bool ok() const { return fault == Fault::none; }
        // fault_text(), with the node's code for a refusal.
        QString why() const;
    };
    // "no reply", "unreadable reply", "ambiguous reply", "refusal" for messages.
    static QString fault_text(ReplyFault fault);
    // "error 2: bad command": a node's error code in words.
    static QString node_error_text(int code);
    // The error code a reply line carries, 0 for none. The status byte takes
    // the form 0x40 | flags | code; without an echo it follows a "0" and
    // stands as field 0 of the reply text (`payload`).
    static int node_error_in(std::optional<quint8> status, const QByteArray& payload);
    // The byte after "/" of a reply line as read, when it is one.
    static std::optional<quint8> status_byte(QByteArray receive_data, bool checked,
                                             std::optional<int> node_id);

    // One exchange whose reply must have `shape`. `checked` overrides the
    // check-mode memory when given. With `hold` false the frame goes out
    // without the quiet time that follows a fault (for callers that confirm
    // what they find some other way, such as the scan).
    Answer ask(const QString& data, ReplyShape shape, std::optional<bool> checked = std::nullopt,
               bool hold = true);
    // One exchange taking any reply; "Error" when there is none.
    QString transmit(const QString& data, std::optional<bool> checked = std::nullopt);

    // The rule for "done", the same for every caller. A command (an
    // acknowledgement expected) is sent once, never again: a move sent twice
    // moves twice. It is done when its frame got a reply; otherwise it throws
    // NoAnswerError. A query is asked again up to query_retries() times
    // without a usable reply, and at least once more after an ambiguous one.
    void command(const QString& frame);
    // A selection (an axis, a step) changes nothing but what later queries
    // answer for: sent again like a query when its reply is missing.
    void select(const QString& frame);
    QString query(const QString& frame, ReplyShape shape);
    // The same query, giving the last answer instead of throwing.
    Answer try_query(const QString& frame, ReplyShape shape);
    // Waits until the line has been quiet for `quiet_ms`, discarding what
    // comes (bounded: a babbling line is given up on).
    void quiet_line(qint64 quiet_ms);
    // "node 1: no reply to /1TR", "node 1 refused /1Q9R (error 2: bad command)".
    static QString no_answer_message(const QString& frame, const Answer& answer);
    static QString no_answer_message(const QString& frame, ReplyFault fault) {
        return no_answer_message(frame, Answer{fault, QString(), 0});
    }
    // The exception a caller throws for an answer that is not ok.
    static NoAnswerError failure(const QString& frame, const Answer& answer);
    void set_query_retries(int retries);
    int query_retries() const { return query_retries_.load(); }

    // Identifies the node at `node_id`: plain first, then with CRC, or only
    // in `only_mode` (true: CRC) when the caller knows the mode. Records the
    // mode that was answered; records nothing when no attempt was. `hold`
    // as for ask().
    std::optional<KVX208_version> get_version(const QString& node_id,
                                              std::optional<bool> only_mode = std::nullopt,
                                              bool hold = true);
    // The same, also saying why nothing was found: the fault of the attempt
    // that heard most (an unreadable reply over none).
    struct Identification {
        std::optional<KVX208_version> version;
        ReplyFault fault = ReplyFault::no_reply;
    };
    Identification identify(const QString& node_id, std::optional<bool> only_mode = std::nullopt,
                            bool hold = true);
    // The fields of an identification reply ("&"); nothing for "Error" or a
    // reply with too few fields.
    static std::optional<KVX208_version> version_from_reply(const QString& node_id,
                                                            const QString& reply, bool checked);

    static QByteArray modbus_crc16(const QByteArray& data);
    static std::optional<int> get_node_id(const QString& str);
    static QByteArray deal_receive_data(QByteArray receive_data, bool checked,
                                        std::optional<int> node_id);
    // The reply line without what came before its header and its line feed.
    static QByteArray trimmed_reply_line(QByteArray receive_data, bool checked,
                                         std::optional<int> node_id);
    static int get_return_version(const QByteArray& receive_data, bool checked);

    // The check-mode memory for one address; nothing when never identified.
    std::optional<bool> check_mode(const QString& node_id) const;

    // Exchanges that got no usable reply (extracted as "Error") under this
    // connection, and the last such frame as sent (without check bytes). A
    // caller compares the count before and after its work; any thread may ask.
    struct Unanswered {
        quint64 count = 0;
        QString last_frame;
    };
    Unanswered unanswered() const;
    // Also records every exchange, answered or not, per node in `counters`
    // (which must outlive this service); nullptr stops it.
    void set_exchange_counters(ExchangeCounters* counters);

    // True once the line has vanished under this connection (the port is
    // then closed); may be read from any thread.
    bool connection_lost() const { return watch->lost(); }

    // Time `bytes` characters take on the wire at the port's settings
    // (start, data, parity and stop bits), in milliseconds, rounded up.
    static qint64 line_time_ms(const LineFormat& format, qsizetype bytes);
    static qint64 line_time_ms(const QSerialPort& port, qsizetype bytes) {
        return line_time_ms(LineFormat::of(port), bytes);
    }
    // Quiet time that closes a check-mode reply: 3.5 character times, and
    // at least min_quiet_ms.
    static int quiet_time_ms(const LineFormat& format);
    static int quiet_time_ms(const QSerialPort& port) { return quiet_time_ms(LineFormat::of(port)); }
    // The line's round trip to its serial side (0 for a local port), in
    // whole milliseconds; added to every reply wait.
    qint64 round_trip_ms() const;
    // The line under this connection.
    const LinePtr& line() const { return serial; }
    // True when the two bytes before the line feed at `lf` are the CRC of
    // what precedes them from a reply header: `header`, "/".
    static bool check_form_ends_at(const QByteArray& line, qsizetype lf, quint8 header);

    // "/", the address, then a query answered by one decimal ("?4", "?aS",
    // "?aL", "?b2"...); absent without a usable reply.
    std::optional<qint64> query_decimal(const QString& node_id, const QString& query_text);
    // A position or parameter list names at least this many axes.
    static constexpr int motor_count_min = 4;

    // Motion and status. Positions, speeds, accelerations and the baud rate
    // are decimal text and go into the frame unchanged. `dir` 1 is one
    // direction, anything else the other; `control` and `enable` are 1 or 0.
    // Commands throw NoAnswerError unless their frame was answered; queries
    // give nothing (or throw, for the parameter read) without a usable reply.
    void edit_baudrate(const QString& node_id, const QString& baudrate);
    void stop_stepping(const QString& node_id, int motor_id);
    void stop_stepping_all(const QString& node_id);
    // (port status, run status); both queries go out; a value without a
    // usable reply is absent.
    std::pair<std::optional<qint64>, std::optional<qint64>> read_status(const QString& node_id);
    std::optional<qint64> read_limit_flag(const QString& node_id);
    // The node's 1 or 0 for motor 5; absent without a usable reply.
    std::optional<bool> is_motor5_enable(const QString& node_id);
    void to_zero_position_all(const QString& node_id, const QString& position);
    void to_zero_position(const QString& node_id, int motor_number, const QString& position);
    void start_stepping_absolute_all(const QString& node_id, const QString& position,
                                     bool motor5_enable);
    void start_stepping_absolute(const QString& node_id, int motor_number, const QString& position);
    void start_stepping_relative_all(const QString& node_id, int dir, const QString& position,
                                     bool motor5_enable);
    void start_stepping_relative(const QString& node_id, int motor_number, int dir,
                                 const QString& position);
    void set_motor_enable(const QString& node_id, int motor_number, int enable);
    // Returns the state read back from the node, absent when unread.
    std::optional<bool> set_motor5_enable(const QString& node_id, int enable);
    // Absent without a usable reply.
    std::optional<qint64> read_motor_position(const QString& node_id, int motor_number);
    void start_stepping_pp_absolute_all(const QString& node_id, const QString& acc,
                                        const QString& speed, const QString& position, int control,
                                        bool motor5_enable);
    void start_stepping_pp_absolute(const QString& node_id, int motor_number, const QString& acc,
                                    const QString& speed, const QString& position, int control);
    void start_stepping_pp_relative_all(const QString& node_id, int dir, const QString& acc,
                                        const QString& speed, const QString& position, int control,
                                        bool motor5_enable);
    void start_stepping_pp_relative(const QString& node_id, int motor_number, int dir,
                                    const QString& acc, const QString& speed,
                                    const QString& position, int control);
    void update_pv_target_speed_all(const QString& node_id, const QString& pv_target_speed);
    void update_pv_target_speed(const QString& node_id, int motor_number,
                                const QString& pv_target_speed);
    void edit_motor_limit(const QString& node_id, int motor_number, int f_value);
    void clear_limit5(const QString& node_id);
    void save_param_power_down(const QString& node_id);

    // Parameters. The read fails as a whole (ProtocolError) on any unreadable
    // or missing reply, an axis selection included.
    QList<MotorParam> read_all_param(const QString& node_id);
    void write_all_motor_param(const QString& node_id, const QList<MotorParam>& motor_params);
    void write_global_param(const QString& node_id, const GlobalParam& global_param);

    // Offline program buffer on the node.
    void offline_auto_run(const QString& node_id, int auto_run);
    // Absent without a usable reply.
    std::optional<int> get_offline_cmd_num(const QString& node_id);
    // Absent when the step's selection or the query got no usable reply;
    // the name fields stay empty.
    std::optional<OfflineCmd> get_offline_cmd(const QString& node_id, int cmd_num);
    void write_offline_cmd_num(const QString& node_id, int cmd_num);
    // Refuses a step whose fields do not fit their places in the command word.
    void write_offline_cmd_to_buffer(const QString& node_id, const OfflineCmd& offline_cmd);
    void run_current_command(const QString& node_id, int cmd_num);
    void write_offline_cmd_to_flash(const QString& node_id);

    // The command word of a step as the node stores it.
    static quint32 pack_offline_cmd(const OfflineCmd& offline_cmd);
    static OfflineCmd unpack_offline_cmd(int cmd_num, quint64 word);

private:
    Answer exchange(const QString& data, std::optional<bool> checked, ReplyShape shape, bool hold);
    // Bytes that came after the last reply was taken: discarded and logged;
    // true when they could hold a reply.
    bool drain_stray();
    // Waits until the line has been quiet for hold_ms() (bounded), throwing
    // away what arrives: a late reply must not land in the next frame's wait.
    void settle(qint64 quiet_ms);
    // True when bytes are there or come within `ms`.
    bool more_bytes_within(qint64 ms);
    // After a reply was taken: true when bytes that could hold another reply
    // follow within `ms`; other bytes are line noise, discarded.
    bool reply_follows(qint64 ms);
    static bool could_hold_reply(const QByteArray& bytes);
    qint64 hold_ms() const;
    void write_frame(const QByteArray& frame);
    QByteArray read_reply_line(qsizetype frame_bytes, std::optional<quint8> check_header);
    [[noreturn]] void fail_io(const QString& what);
    void require_open() const;
    void log(const QString& line) const;

    template <typename F> auto on_port_thread(F&& work) -> decltype(work());

    LinePtr serial;
    LogSink* main_window;
    QHash<QString, bool> check_map;
    std::unique_ptr<PortWatch> watch;

    // "/", the address, then the text: a command.
    void send_command(const QString& node_id, const QString& command_text);

public:
    // How long an exchange waits for the first byte of a reply (default
    // read_timeout_ms); slow nodes or long cables may need more.
    void set_reply_timeout_ms(int ms);
    // Records the mode of a node the caller already knows, as a successful
    // identification would, so a script can skip the attempt in the wrong mode.
    void set_check_mode(const QString& node_id, bool checked);

private:
    void record_exchange(const QString& data, std::optional<int> node_number, bool answered);

    // Set from any thread; read by exchanges on the port's thread.
    std::atomic<int> reply_timeout_ms_{read_timeout_ms};
    std::atomic<int> query_retries_{0};
    // Port thread only. The line is suspect after an exchange without a clean
    // reply, or when bytes came between frames: the next frame waits for a
    // quiet line, and its reply is listened past for more bytes.
    bool suspect_ = false;
    // Set by read_reply_line: whether any byte came during the read, and what
    // came after the reply line in the same read.
    bool heard_ = false;
    QByteArray after_reply_;
    mutable QMutex unanswered_mutex_;
    Unanswered unanswered_;
    std::atomic<ExchangeCounters*> counters_{nullptr};
};
