#include "services/kvx208.h"

#include "services/errors.h"
#include "services/exchange_counters.h"
#include "services/reply_text.h"
#include "services/stop_point.h"

#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

Kvx208::Kvx208(LinePtr serial, LogSink* main_window)
    : serial(serial), main_window(main_window),
      watch(std::make_unique<PortWatch>(serial, main_window)) {}

Kvx208::~Kvx208() = default;

template <typename F> auto Kvx208::on_port_thread(F&& work) -> decltype(work()) {
    if (!serial || serial->thread() == QThread::currentThread())
        return work();
    // The port belongs to another thread: run the work there and wait.
    std::exception_ptr failure;
    std::optional<decltype(work())> result;
    QMetaObject::invokeMethod(
        serial.get(),
        [&] {
            try {
                result.emplace(work());
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

std::optional<int> Kvx208::get_node_id(const QString& str) {
    const qsizetype slash = str.indexOf(u'/');
    if (slash < 0 || slash + 1 >= str.size())
        return std::nullopt;
    const char16_t address = str.at(slash + 1).unicode();
    if (address < u'0' || address > u'?')
        return std::nullopt;
    return int(address) - 48;
}

QByteArray Kvx208::modbus_crc16(const QByteArray& data) {
    quint16 crc = 0xFFFF;
    for (const char ch : data) {
        crc ^= static_cast<unsigned char>(ch);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    QByteArray out(2, '\0');
    out[0] = char(crc & 0xFF);
    out[1] = char(crc >> 8);
    return out;
}

int Kvx208::get_return_version(const QByteArray& receive_data, bool checked) {
    const QByteArray& l = receive_data;
    if (l.size() < 3)
        return 0;
    if (checked)
        return 1;
    const bool header = quint8(l[0]) == 0xFF && l[1] == '/';
    if (header && l.back() == '\r')
        return 1;
    if (header && quint8(l.back()) == 0xFF)
        return 2;
    return 0;
}

QByteArray Kvx208::trimmed_reply_line(QByteArray receive_data, bool checked,
                                      std::optional<int> node_id) {
    QByteArray& l = receive_data;
    const auto drop_before_header = [&l](quint8 header) {
        for (qsizetype i = 0; i + 1 < l.size(); ++i) {
            if (quint8(l[i]) == header && l[i + 1] == '/') {
                l.remove(0, i);
                return;
            }
        }
    };
    if (checked && l.size() > 5)
        drop_before_header(quint8(0xF0 | (node_id.value_or(0) & 0x0F)));
    if (!checked && l.size() >= 3)
        drop_before_header(0xFF);
    if (!l.isEmpty() && l.back() == '\n')
        l.chop(1);
    if (l.size() > 2 && quint8(l[0]) == 0xFF && quint8(l[1]) == 0xFF)
        l.remove(0, 1);
    return l;
}

QByteArray Kvx208::deal_receive_data(QByteArray receive_data, bool checked,
                                     std::optional<int> node_id) {
    const QByteArray l = trimmed_reply_line(std::move(receive_data), checked, node_id);
    switch (get_return_version(l, checked)) {
    case 1:
        return l.size() > 5 ? l.mid(3, l.size() - 5) : QByteArray();
    case 2:
        return l.size() > 7 ? l.mid(3, l.size() - 7) : QByteArray();
    default:
        return QByteArrayLiteral("Error");
    }
}

std::optional<quint8> Kvx208::status_byte(QByteArray receive_data, bool checked,
                                          std::optional<int> node_id) {
    const QByteArray l = trimmed_reply_line(std::move(receive_data), checked, node_id);
    if (get_return_version(l, checked) == 0)
        return std::nullopt;
    return quint8(l[2]);
}

int Kvx208::node_error_in(std::optional<quint8> status, const QByteArray& payload) {
    const auto code_of = [](quint8 byte) { return (byte & 0xC0) == 0x40 ? byte & 0x0F : 0; };
    if (status && *status != '0')
        return code_of(*status);
    if (!payload.isEmpty() && (payload.size() == 1 || payload[1] == ' '))
        return code_of(quint8(payload[0]));
    return 0;
}

QString Kvx208::node_error_text(int code) {
    switch (code) {
    case 2:
        return QStringLiteral("error 2: bad command");
    case 3:
        return QStringLiteral("error 3: bad operand");
    case 5:
        return QStringLiteral("error 5: not ready");
    default:
        return QStringLiteral("error %1").arg(code);
    }
}

QString Kvx208::Answer::why() const {
    if (fault == Fault::refused)
        return QStringLiteral("refusal (%1)").arg(node_error_text(node_error));
    return fault_text(fault);
}

std::optional<bool> Kvx208::check_mode(const QString& node_id) const {
    const auto it = check_map.constFind(node_id);
    if (it == check_map.constEnd())
        return std::nullopt;
    return *it;
}

void Kvx208::log(const QString& line) const {
    if (main_window)
        main_window->log_message(line);
}

void Kvx208::require_open() const {
    if (!serial || !serial->is_open())
        throw SerialError(QStringLiteral("Attempting to use a port that is not open"));
}

qint64 Kvx208::line_time_ms(const LineFormat& format, qsizetype bytes) {
    const int baud = std::max(format.baud, 1);
    return qint64(std::ceil(double(bytes) * format.bits_per_char() * 1000.0 / baud));
}

int Kvx208::quiet_time_ms(const LineFormat& format) {
    const int baud = std::max(format.baud, 1);
    return std::max(min_quiet_ms, int(std::ceil(3.5 * format.bits_per_char() * 1000.0 / baud)));
}

qint64 Kvx208::round_trip_ms() const {
    // Rounded up: a round trip of 0.2 ms still needs its millisecond.
    return serial ? (serial->round_trip_us() + 999) / 1000 : 0;
}

bool Kvx208::check_form_ends_at(const QByteArray& line, qsizetype lf, quint8 header) {
    if (lf < 2 || lf >= line.size() || line[lf] != '\n')
        return false;
    const QByteArray check = line.mid(lf - 2, 2);
    const auto verifies = [&](qsizetype from) {
        return lf - 2 - from >= 3 && modbus_crc16(line.mid(from, lf - 2 - from)) == check;
    };
    // Bytes before the header are strays from earlier traffic.
    for (qsizetype i = 0; i + 1 < lf - 2; ++i) {
        if (quint8(line[i]) == header && line[i + 1] == '/' && verifies(i))
            return true;
    }
    return false;
}

void Kvx208::fail_io(const QString& what) {
    const QString path = serial->name();
    if (serial->is_lost()) {
        const QString reason = serial->loss_reason();
        watch->lose(reason);
        throw ConnectionLostError(reason);
    }
    const QString message =
        QStringLiteral("%1 on %2 failed: %3").arg(what, path, serial->error_string());
    serial->clear_error();
    throw SerialError(message);
}

void Kvx208::write_frame(const QByteArray& frame) {
    // The frame needs its line time to leave; a port that takes longer than
    // that plus a grace (flow control stuck, a driver that hangs) has failed.
    const QDeadlineTimer deadline(line_time_ms(serial->format(), frame.size()) + write_grace_ms);
    if (serial->write(frame) != frame.size())
        fail_io(QStringLiteral("write"));
    while (serial->bytes_to_write() > 0) {
        if (serial->wait_for_bytes_written(int(std::max<qint64>(deadline.remainingTime(), 0))))
            continue;
        const Line::Failure error = serial->failure();
        if (error == Line::Failure::timeout ||
            (error == Line::Failure::none && deadline.hasExpired())) {
            serial->clear_output();
            serial->clear_error();
            throw SerialError(QStringLiteral("write to %1 timed out after %2 ms")
                                  .arg(serial->name())
                                  .arg(line_time_ms(serial->format(), frame.size()) + write_grace_ms));
        }
        fail_io(QStringLiteral("write"));
    }
}

// Reads one reply line; an empty result means no usable reply.
//
// The wait for the first byte starts once the frame has left the wire: the
// frame's own line time, then the reply wait (read_timeout_ms unless set
// otherwise). After that the read ends at read_timeout_ms of silence between
// bytes. Whatever the line does, a read ends after max_reply_bytes, or the
// reply wait plus the line time of
// max_reply_bytes past the frame's end: a node stuck sending (or one talking
// at another baud rate) then costs a bounded time, the reply counts as none,
// and the input is cleared.
//
// Plain mode: the first line feed ends the line.
// Check mode: the two check bytes may themselves be 0x0A. A line feed ends
// the line at once only when the two bytes before it are the CRC-16/MODBUS of
// what precedes them from the reply header (0xF0 OR node, "/") on, which is
// the check form frames use; a chance match is 1 in 65,536. Any other line
// feed only marks a possible end: the read goes on while more bytes follow
// within the quiet time (3.5 character times, at least min_quiet_ms, so that
// a USB adapter's latency timer cannot split a reply), and once the line is
// quiet the line is taken up to its last line feed.
QByteArray Kvx208::read_reply_line(qsizetype frame_bytes, std::optional<quint8> check_header) {
    const qint64 frame_ms = line_time_ms(serial->format(), frame_bytes);
    // Behind a network server the frame reaches the serial side, and the
    // reply comes back, one round trip later than on a local port.
    const qint64 reply_ms = reply_timeout_ms_.load() + round_trip_ms();
    const QDeadlineTimer first_byte(frame_ms + reply_ms);
    const QDeadlineTimer bound(frame_ms + reply_ms +
                               line_time_ms(serial->format(), max_reply_bytes));
    const int quiet_ms = quiet_time_ms(serial->format());
    const auto no_reply = [this] {
        serial->clear_input();
        return QByteArray();
    };

    QByteArray line;
    qsizetype scanned = 0;
    bool open_line_feed = false; // check mode: a line feed whose CRC did not verify
    // Where the wait for more bytes ends; moved on by every byte that comes.
    QDeadlineTimer silence_end = first_byte;
    for (;;) {
        // A line that keeps sending never lets a wait time out: look here.
        if (stop_point::cancellable()) {
            try {
                stop_point::check_cancel();
            } catch (...) {
                serial->clear_input();
                throw;
            }
        }
        if (serial->bytes_available() > 0) {
            heard_ = true;
            if (!check_header) {
                // readLine's limit counts a terminating NUL.
                line += serial->read_line(max_reply_bytes + 2 - line.size());
                if (line.size() > max_reply_bytes)
                    return no_reply();
                if (line.endsWith('\n'))
                    return line;
                silence_end = QDeadlineTimer(read_timeout_ms);
                continue;
            }
            line += serial->read(max_reply_bytes + 1 - line.size());
            if (line.size() > max_reply_bytes)
                return no_reply();
            for (qsizetype lf = line.indexOf('\n', scanned); lf >= 0;
                 lf = line.indexOf('\n', lf + 1)) {
                if (check_form_ends_at(line, lf, *check_header)) {
                    after_reply_ = line.mid(lf + 1);
                    line.truncate(lf + 1);
                    return line;
                }
                open_line_feed = true;
            }
            scanned = line.size();
            silence_end = QDeadlineTimer(open_line_feed ? quiet_ms : read_timeout_ms);
            continue;
        }
        if (bound.hasExpired())
            return no_reply();
        const qint64 left = std::min(silence_end.remainingTime(), bound.remainingTime());
        // Work that can be cancelled looks at its flag between short waits.
        const qint64 wait = stop_point::cancellable() ? std::min(left, cancel_poll_ms) : left;
        if (serial->wait_for_ready_read(int(std::max<qint64>(wait, 0))))
            continue;
        const Line::Failure error = serial->failure();
        if (error != Line::Failure::timeout && error != Line::Failure::none)
            fail_io(QStringLiteral("read"));
        if (!serial->is_open())
            fail_io(QStringLiteral("read"));
        serial->clear_error();
        if (wait < left)
            continue;
        if (bound.deadline() < silence_end.deadline())
            return no_reply(); // still arriving at the bound
        if (open_line_feed) {
            after_reply_ = line.mid(line.lastIndexOf('\n') + 1);
            line.truncate(line.lastIndexOf('\n') + 1);
        }
        return line;
    }
}

qint64 Kvx208::hold_ms() const {
    // A late reply from behind a network server is a round trip later still.
    return 2 * qint64(reply_timeout_ms_.load()) + round_trip_ms();
}

QString Kvx208::fault_text(ReplyFault fault) {
    switch (fault) {
    case Answer::Fault::none:
        return QStringLiteral("reply");
    case Answer::Fault::no_reply:
        return QStringLiteral("no reply");
    case Answer::Fault::unreadable:
        return QStringLiteral("unreadable reply");
    case Answer::Fault::ambiguous:
        return QStringLiteral("ambiguous reply");
    case Answer::Fault::refused:
        return QStringLiteral("refusal");
    }
    return QString();
}

bool Kvx208::more_bytes_within(qint64 ms) {
    const QDeadlineTimer end(ms);
    for (;;) {
        if (serial->bytes_available() > 0)
            return true;
        if (stop_point::cancellable())
            stop_point::check_cancel();
        const qint64 left = end.remainingTime();
        const qint64 wait = stop_point::cancellable() ? std::min(left, cancel_poll_ms) : left;
        if (serial->wait_for_ready_read(int(std::max<qint64>(wait, 0))))
            continue;
        const Line::Failure error = serial->failure();
        if ((error != Line::Failure::timeout && error != Line::Failure::none) ||
            !serial->is_open())
            fail_io(QStringLiteral("read"));
        serial->clear_error();
        if (end.hasExpired())
            return serial->bytes_available() > 0;
    }
}

bool Kvx208::could_hold_reply(const QByteArray& bytes) {
    // Every reply line starts with a header byte (0xFF, or 0xF0 OR the node)
    // and "/"; a header byte at the very end may be a reply just starting.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if ((quint8(bytes[i]) & 0xF0) == 0xF0 && (i + 1 == bytes.size() || bytes[i + 1] == '/'))
            return true;
    }
    return false;
}

bool Kvx208::drain_stray() {
    if (!more_bytes_within(0))
        return false;
    const QByteArray stray = serial->read_all();
    const bool reply = could_hold_reply(stray);
    log(QStringLiteral("<<<") + reply_text::byte_literal(stray.left(max_reply_bytes)) +
        (reply ? QStringLiteral(" (between frames, discarded)")
               : QStringLiteral(" (line noise, discarded)")));
    return reply;
}

bool Kvx208::reply_follows(qint64 ms) {
    const QDeadlineTimer end(ms);
    // What came in the same read as the reply counts too.
    QByteArray after = std::exchange(after_reply_, QByteArray());
    while (more_bytes_within(std::max<qint64>(end.remainingTime(), 0))) {
        after += serial->read_all();
        if (could_hold_reply(after)) {
            log(QStringLiteral("<<<") + reply_text::byte_literal(after.left(max_reply_bytes)) +
                QStringLiteral(" (after the reply: it may answer an earlier frame)"));
            return true;
        }
        if (after.size() > max_reply_bytes)
            break;
    }
    if (!after.isEmpty())
        log(QStringLiteral("<<<") + reply_text::byte_literal(after.left(max_reply_bytes)) +
            QStringLiteral(" (line noise, discarded)"));
    return false;
}

void Kvx208::quiet_line(qint64 quiet_ms) {
    on_port_thread([&] {
        require_open();
        settle(quiet_ms);
        return true;
    });
}

void Kvx208::settle(qint64 quiet_ms) {
    // A line that never goes quiet (a babbling node) is given up on after a
    // bounded time; the next exchange then judges its own reply.
    const QDeadlineTimer ceiling(2 * quiet_ms + line_time_ms(serial->format(), max_reply_bytes));
    QByteArray discarded;
    while (!ceiling.hasExpired()) {
        if (!more_bytes_within(std::min(quiet_ms, ceiling.remainingTime())))
            break;
        discarded += serial->read_all();
    }
    if (!discarded.isEmpty())
        log(QStringLiteral("<<<") + reply_text::byte_literal(discarded.left(max_reply_bytes)) +
            QStringLiteral(" (late, discarded)"));
}

Kvx208::Answer Kvx208::exchange(const QString& data, std::optional<bool> checked,
                                ReplyShape shape, bool hold) {
    const stop_point::ExchangeScope under_way;
    const std::optional<int> node_number = get_node_id(data);
    QByteArray frame = data.toUtf8();
    bool check = false;
    if (node_number) {
        if (checked)
            check = *checked;
        else
            check = check_mode(data.mid(data.indexOf(u'/') + 1, 1)).value_or(false);
    }
    if (check)
        frame += modbus_crc16(frame);
    frame += '\r';

    if (!serial || !serial->is_open())
        log(QStringLiteral(">>>") + data); // the failure below follows its frame
    require_open();
    watch->set_exchanging(true);
    const auto idle_again = qScopeGuard([this] { watch->set_exchanging(false); });
    // Nodes send no echo of the frame, so a reply is only taken when it can
    // belong to this frame: bytes that came since the last reply make the
    // line suspect, and after a fault the line must be quiet before the frame
    // goes out, so that a late reply cannot land in this frame's wait.
    if (drain_stray())
        suspect_ = true;
    if (suspect_ && hold)
        settle(hold_ms());
    const bool was_suspect = suspect_;
    log(QStringLiteral(">>>") + data);
    serial->clear_input();
    write_frame(frame);

    const std::optional<quint8> header =
        check ? std::optional<quint8>(quint8(0xF0 | (*node_number & 0x0F))) : std::nullopt;
    heard_ = false;
    after_reply_.clear();
    QByteArray line = read_reply_line(frame.size(), header);
    // A check-mode line counts only in its check form: a plain reply arriving
    // late, or a line cut short, is no reply rather than a shortened value.
    if (header && !check_form_ends_at(line, line.size() - 1, *header))
        line.clear();
    const QByteArray payload = deal_receive_data(line, check, node_number);
    log(QStringLiteral("<<<") + reply_text::byte_literal(payload));

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(payload);
    if (decoder.hasError()) {
        suspect_ = true;
        record_exchange(data, node_number, false);
        throw ProtocolError(QStringLiteral("'utf-8' codec can't decode reply %1")
                                .arg(reply_text::byte_literal(payload)));
    }

    Answer answer;
    // A refusal carries no value, so it is judged before the reply's shape.
    const int node_error =
        payload == "Error" ? 0 : node_error_in(status_byte(line, check, node_number), payload);
    if (payload == "Error") {
        answer.fault = heard_ ? Answer::Fault::unreadable : Answer::Fault::no_reply;
    } else if (node_error == 0 && !shape.fits(text)) {
        answer.fault = Answer::Fault::unreadable;
        log(QStringLiteral("(not %1: no reply to this frame)").arg(shape.describe()));
    } else if (reply_follows(was_suspect ? reply_timeout_ms_.load() : 0)) {
        // On a line that just misbehaved, wait one reply time for a reply
        // that is still to come; on a clean line only look at what is there.
        answer.fault = Answer::Fault::ambiguous;
    } else if (node_error != 0) {
        answer.fault = Answer::Fault::refused;
        answer.node_error = node_error;
    }
    // A refusal is a clean reply: the line is not suspect after it.
    suspect_ = !answer.ok() && answer.fault != Answer::Fault::refused;
    if (!answer.ok())
        text = QStringLiteral("Error");
    answer.text = text;
    record_exchange(data, node_number, answer.ok());
    return answer;
}

Kvx208::Answer Kvx208::ask(const QString& data, ReplyShape shape, std::optional<bool> checked,
                           bool hold) {
    return on_port_thread([&] { return exchange(data, checked, shape, hold); });
}

QString Kvx208::transmit(const QString& data, std::optional<bool> checked) {
    return ask(data, ReplyShape::any(), checked).text;
}

QString Kvx208::no_answer_message(const QString& frame, const Answer& answer) {
    const ReplyFault fault = answer.fault;
    const std::optional<int> node = get_node_id(frame);
    const QString number = node ? QString::number(*node) : QStringLiteral("?");
    if (fault == ReplyFault::refused)
        return QStringLiteral("node %1 refused %2 (%3)")
            .arg(number, frame, node_error_text(answer.node_error));
    QString message = QStringLiteral("node %1: %2 to %3").arg(number, fault_text(fault), frame);
    if (fault == ReplyFault::ambiguous)
        message += QStringLiteral(" (more bytes followed it: it may answer an earlier frame)");
    return message;
}

NoAnswerError Kvx208::failure(const QString& frame, const Answer& answer) {
    return NoAnswerError(no_answer_message(frame, answer), answer.fault, frame, answer.node_error);
}

void Kvx208::command(const QString& frame) {
    const Answer answer = ask(frame, ReplyShape::acknowledgement());
    if (!answer.ok())
        throw failure(frame, answer);
}

void Kvx208::select(const QString& frame) {
    query(frame, ReplyShape::acknowledgement());
}

Kvx208::Answer Kvx208::try_query(const QString& frame, ReplyShape shape) {
    const int retries = query_retries_.load();
    bool asked_again_after_ambiguity = false;
    for (int attempt = 0;; ++attempt) {
        const Answer answer = ask(frame, shape);
        // A node that refused would refuse again.
        if (answer.ok() || answer.fault == ReplyFault::refused)
            return answer;
        // Line dirt is not the node's fault: an ambiguous reply is asked
        // again once even without retries.
        const bool again_for_ambiguity =
            answer.fault == ReplyFault::ambiguous && !asked_again_after_ambiguity;
        if (attempt >= retries && !again_for_ambiguity)
            return answer;
        if (attempt >= retries)
            asked_again_after_ambiguity = true;
    }
}

QString Kvx208::query(const QString& frame, ReplyShape shape) {
    const Answer answer = try_query(frame, shape);
    if (!answer.ok())
        throw failure(frame, answer);
    return answer.text;
}

void Kvx208::set_query_retries(int retries) {
    query_retries_ = std::max(retries, 0);
}

std::optional<KVX208_version> Kvx208::version_from_reply(const QString& node_id,
                                                         const QString& reply, bool checked) {
    const QStringList f = reply_text::fields(reply);
    if (reply == u"Error" || f.size() < 9)
        return std::nullopt;
    KVX208_version found;
    found.node_id = node_id;
    found.product_name = f[1];
    found.version = QStringList{f[1], f[2], f[3], f[4]}.join(u' ');
    qsizetype offset = 0;
    for (int i = 0; i <= 4; ++i)
        offset += f[i].size() + 1;
    found.timestamp = reply.mid(offset - 1);
    found.checked = checked;
    return found;
}

std::optional<KVX208_version> Kvx208::get_version(const QString& node_id,
                                                  std::optional<bool> only_mode, bool hold) {
    return identify(node_id, only_mode, hold).version;
}

Kvx208::Identification Kvx208::identify(const QString& node_id, std::optional<bool> only_mode,
                                        bool hold) {
    return on_port_thread([&]() -> Identification {
        const QString frame = QStringLiteral("/%1&").arg(node_id);
        const QList<bool> modes = only_mode ? QList<bool>{*only_mode} : QList<bool>{false, true};
        Identification result;
        for (const bool checked : modes) {
            const Answer answer = exchange(frame, checked, ReplyShape::identification(), hold);
            if (answer.ok()) {
                result.version = version_from_reply(node_id, answer.text, checked);
                result.fault = ReplyFault::none;
                check_map.insert(node_id, checked);
                return result;
            }
            if (answer.fault != ReplyFault::no_reply)
                result.fault = answer.fault;
        }
        return result;
    });
}

void Kvx208::record_exchange(const QString& data, std::optional<int> node_number, bool answered) {
    ExchangeCounters* const counters = counters_.load();
    if (counters && node_number)
        counters->record(*node_number, answered);
    if (answered)
        return;
    QMutexLocker lock(&unanswered_mutex_);
    ++unanswered_.count;
    unanswered_.last_frame = data;
}

Kvx208::Unanswered Kvx208::unanswered() const {
    QMutexLocker lock(&unanswered_mutex_);
    return unanswered_;
}

void Kvx208::set_exchange_counters(ExchangeCounters* counters) {
    counters_.store(counters);
}

void Kvx208::set_reply_timeout_ms(int ms) {
    reply_timeout_ms_ = ms;
}

void Kvx208::set_check_mode(const QString& node_id, bool checked) {
    on_port_thread([&] {
        check_map.insert(node_id, checked);
        return true;
    });
}
