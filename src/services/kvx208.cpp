#include "services/kvx208.h"

#include "services/errors.h"
#include "services/reply_text.h"
#include "services/stop_point.h"

#include <QStringDecoder>
#include <QThread>

#include <exception>

Kvx208::Kvx208(SerialPortPtr serial, LogSink* main_window)
    : serial(std::move(serial)), main_window(main_window) {}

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

QByteArray Kvx208::deal_receive_data(QByteArray receive_data, bool checked,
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
    switch (get_return_version(l, checked)) {
    case 1:
        return l.size() > 5 ? l.mid(3, l.size() - 5) : QByteArray();
    case 2:
        return l.size() > 7 ? l.mid(3, l.size() - 7) : QByteArray();
    default:
        return QByteArrayLiteral("Error");
    }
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
    if (!serial || !serial->isOpen())
        throw SerialError(QStringLiteral("Attempting to use a port that is not open"));
}

QByteArray Kvx208::read_reply_line() {
    QByteArray line;
    while (line.size() < max_line_bytes) {
        if (serial->bytesAvailable() > 0) {
            // readLine's limit counts a terminating NUL.
            line += serial->readLine(max_line_bytes - line.size() + 1);
            if (line.endsWith('\n'))
                break;
            continue;
        }
        // The time-out bounds the silence between bytes, not the whole line:
        // at low baud rates a reply takes longer than that to arrive.
        if (!serial->waitForReadyRead(read_timeout_ms)) {
            const QSerialPort::SerialPortError error = serial->error();
            if (error == QSerialPort::TimeoutError || error == QSerialPort::NoError) {
                serial->clearError();
                break;
            }
            throw SerialError(QStringLiteral("read failed: %1").arg(serial->errorString()));
        }
    }
    return line;
}

QString Kvx208::exchange(const QString& data, std::optional<bool> checked) {
    stop_point::check();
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

    log(QStringLiteral(">>>") + data);
    require_open();
    // A reply that came too late for an earlier frame must not be taken as
    // this frame's reply.
    serial->clear(QSerialPort::Input);
    if (serial->write(frame) != frame.size())
        throw SerialError(QStringLiteral("write failed: %1").arg(serial->errorString()));
    while (serial->bytesToWrite() > 0) {
        if (!serial->waitForBytesWritten(-1))
            throw SerialError(QStringLiteral("write failed: %1").arg(serial->errorString()));
    }

    const QByteArray payload = deal_receive_data(read_reply_line(), check, node_number);
    log(QStringLiteral("<<<") + reply_text::byte_literal(payload));

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(payload);
    if (decoder.hasError())
        throw ProtocolError(QStringLiteral("'utf-8' codec can't decode reply %1")
                                .arg(reply_text::byte_literal(payload)));
    return text;
}

QString Kvx208::transmit(const QString& data, std::optional<bool> checked) {
    return on_port_thread([&] { return exchange(data, checked); });
}

std::optional<KVX208_version> Kvx208::get_version(const QString& node_id) {
    return on_port_thread([&]() -> std::optional<KVX208_version> {
        const QString frame = QStringLiteral("/%1&").arg(node_id);
        for (const bool checked : {false, true}) {
            const QString reply = exchange(frame, checked);
            const QStringList f = reply_text::fields(reply);
            if (reply == u"Error" || f.size() < 9)
                continue;
            KVX208_version found;
            found.node_id = node_id;
            found.product_name = f[1];
            found.version = QStringList{f[1], f[2], f[3], f[4]}.join(u' ');
            qsizetype offset = 0;
            for (int i = 0; i <= 4; ++i)
                offset += f[i].size() + 1;
            found.timestamp = reply.mid(offset - 1);
            found.checked = checked;
            check_map.insert(node_id, checked);
            return found;
        }
        return std::nullopt;
    });
}
