// The serial settings, connect and disconnect of MainWindowApp, and the
// reconnection when a lost line's adapter comes back.
#include "views/main_window.h"
#include "views/status_message.h"

#include "services/line.h"
#include "services/port_open_error.h"
#include "views/serial_settings_dialog.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

namespace {

QString parity_letter(const QString& parity) {
    if (parity == u"Even")
        return QStringLiteral("E");
    if (parity == u"Odd")
        return QStringLiteral("O");
    if (parity == u"Mark")
        return QStringLiteral("M");
    if (parity == u"Space")
        return QStringLiteral("S");
    return QStringLiteral("N");
}

// The device a port name stands for, as QSerialPort opens it.
QString device_path(const QString& port) {
    if (port.startsWith(u'/') || port.startsWith(QStringLiteral("./")) ||
        port.startsWith(QStringLiteral("../")))
        return port;
    return QStringLiteral("/dev/") + port;
}

} // namespace

QString MainWindowApp::default_by_id_folder() {
    const QString folder = qEnvironmentVariable("KVX208_BY_ID_FOLDER");
    return folder.isEmpty() ? PortCatalog::default_by_id_folder() : folder;
}

void MainWindowApp::select_serial_port() {
    SerialSettingsDialog dialog(auto_reconnect_, this);
    serial_dialog_ = &dialog;
    // What is in use, or what waits for the next connect: never the defaults
    // over settings the user made.
    if (pending_settings_)
        dialog.show_settings(pending_settings_->port, pending_settings_->baudrate,
                             pending_settings_->parity, pending_settings_->databits,
                             pending_settings_->stopbits);
    else if (selected_port && selected_baudrate && selected_parity && selected_databits &&
             selected_stopbits)
        dialog.show_settings(*selected_port, *selected_baudrate, *selected_parity,
                             *selected_databits, QString::number(*selected_stopbits));
    const bool connected_now = is_connected;
    if (connected_now)
        dialog.note_connected();
    // Listing asks the system about every port: not on the UI thread.
    loop_->submit([this, folder = by_id_folder_] {
        const QList<PortRecord> ports = PortCatalog(folder).ports();
        QMetaObject::invokeMethod(
            this,
            [this, ports] {
                if (ports.isEmpty())
                    fill_serial_port({});
                else if (serial_dialog_)
                    serial_dialog_->add_ports(ports);
            },
            Qt::QueuedConnection);
    });
    if (dialog.exec() != QDialog::Accepted)
        return;
    set_auto_reconnect(dialog.auto_reconnect());
    if (connected_now && is_connected) {
        pending_settings_ = PendingSettings{dialog.port(), dialog.baudrate(), dialog.parity(),
                                            dialog.databits(), dialog.stopbits()};
        log_message(tr("新的串口设置在下次连接时生效：{port}，{baud} 波特。")
                        .replace(QStringLiteral("{port}"), pending_settings_->port)
                        .replace(QStringLiteral("{baud}"),
                                 QString::number(pending_settings_->baudrate)));
        return;
    }
    // New settings: the user has taken over from a wait for the old adapter.
    stop_reconnect_watch(true);
    pending_settings_.reset();
    confirm_serial_settings(dialog.port(), dialog.baudrate(), dialog.parity(), dialog.databits(),
                            dialog.stopbits());
}

void MainWindowApp::confirm_serial_settings(const QString& port, int baudrate,
                                            const QString& parity, int databits,
                                            const QString& stopbits) {
    pending_settings_.reset();
    selected_port = port;
    selected_baudrate = baudrate;
    selected_parity = parity;
    selected_parity_short = parity_letter(parity);
    selected_databits = databits;
    selected_stopbits = stopbits.toDouble();
    log_message(QStringLiteral("Selected port: %1, Baudrate: %2, Parity: %3, Data Bits: %4, "
                               "Stop Bits: %5")
                    .arg(port, QString::number(baudrate), *selected_parity_short,
                         QString::number(databits), stopbits));
    update_settings_status();
    emit serial_settings_changed_signal();
}

void MainWindowApp::fill_serial_port(const QStringList& ports) {
    // The list of a dialog closed meanwhile goes nowhere.
    if (!serial_dialog_)
        return;
    if (ports.isEmpty()) {
        // Logged, not a modal box over the settings dialog.
        log_message(tr("未检测到串口。"));
        return;
    }
    QList<PortRecord> records;
    for (const QString& port : ports)
        records.append(PortRecord{port, {}, {}, {}, {}});
    serial_dialog_->add_ports(records);
}

void MainWindowApp::connect_serial() {
    if (is_connected) {
        QMessageBox::information(this, tr("提示"), tr("串口已连接。"));
        return;
    }
    // The user connects by hand: no more waiting for the old adapter, and
    // the user picks the node.
    stop_reconnect_watch(false);
    reselect_node_.reset();
    if (const std::optional<PendingSettings> chosen = std::exchange(pending_settings_, {}))
        confirm_serial_settings(chosen->port, chosen->baudrate, chosen->parity, chosen->databits,
                                chosen->stopbits);
    on_task_done(loop_->submit([this, port = selected_port, baudrate = selected_baudrate,
                                parity = selected_parity_short, databits = selected_databits,
                                stopbits = selected_stopbits, folder = by_id_folder_] {
        if (!port || !baudrate || !parity || !databits || !stopbits)
            throw PortOpenError(QString(), PortOpenError::Cause::no_port,
                                QStringLiteral("No serial port settings have been confirmed"));
        // An automatic reconnect queued before this click has opened it.
        if (is_connected)
            return;
        open_line({*port, *baudrate, *parity, *databits, *stopbits}, folder, true);
    }),
                 [this](TaskHandle done) { request_service_.handle_async_exception(done); });
}

void MainWindowApp::open_line(const LineSettings& line, const QString& by_id_folder, bool by_user) {
    const QString connected_text = tr("串口已连接");
    // A lost line leaves its port behind: close it, so that the same device
    // can be opened again without a "断开" first.
    if (line_lost_.exchange(false))
        request_service_.disconnect_serial();
    if (by_user)
        request_service_.connect_serial(line.port, line.baudrate, line.parity, line.databits,
                                        line.stopbits);
    else
        request_service_.reopen_serial(line.port, line.baudrate, line.parity, line.databits,
                                       line.stopbits);
    // Remembered now, while the adapter is there to be asked. A server is
    // found again by its host and port: no identity of its own.
    const bool network = Line::is_network_name(line.port);
    const PortIdentity identity =
        network ? PortIdentity{} : PortCatalog(by_id_folder).identity_of(device_path(line.port));
    const std::optional<qint64> round_trip =
        network ? std::optional<qint64>(request_service_.round_trip_us()) : std::nullopt;
    log_message(connected_text);
    is_connected = true;
    QMetaObject::invokeMethod(
        this,
        [this, line, identity, round_trip] {
            stop_reconnect_watch(false);
            last_line_ = line;
            last_identity_ = identity;
            show_port_settings(line.port, line.baudrate, round_trip);
            // A failure from before this connection no longer applies.
            status_message->clear_message();
            set_connection_state(ConnectionState::connected);
        },
        Qt::QueuedConnection);
    emit add_stations_signal();
}

void MainWindowApp::disconnect_serial() {
    const QString disconnected_text = tr("串口已断开");
    stop_reconnect_watch(true);
    reselect_node_.reset();
    // No completion handler: a disconnect before any connect ends silently.
    loop_->submit([this, disconnected_text] {
        request_service_.disconnect_serial();
        line_lost_ = false;
        log_message(disconnected_text);
        is_connected = false;
        QMetaObject::invokeMethod(
            this, [this] { set_connection_state(ConnectionState::disconnected); },
            Qt::QueuedConnection);
        emit clear_station_list_signal();
    });
}

void MainWindowApp::set_auto_reconnect(bool on) {
    auto_reconnect_ = on;
    if (!on)
        stop_reconnect_watch(true);
}

void MainWindowApp::set_reconnect_timing(const ReconnectTiming& timing) {
    reconnect_timing_ = timing;
    if (reconnect_timer_)
        reconnect_timer_->setInterval(timing.tick_ms);
}

bool MainWindowApp::waiting_for_adapter() const {
    return reconnect_timer_ && reconnect_timer_->isActive();
}

void MainWindowApp::start_reconnect_watch() {
    if (!auto_reconnect_ || !last_line_ || waiting_for_adapter())
        return;
    if (!reconnect_timer_) {
        reconnect_timer_ = new QTimer(this);
        reconnect_timer_->setObjectName(QStringLiteral("reconnect_timer"));
        // The system has no word for "plugged in" that Qt passes on: look.
        reconnect_timer_->setInterval(reconnect_timing_.tick_ms);
        connect(reconnect_timer_, &QTimer::timeout, this, &MainWindowApp::look_for_adapter);
    }
    // Without a serial number or a by-id name (a plain pseudo-terminal, a
    // link), the adapter is whatever appears again under the same path.
    const QString adapter = !last_identity_.by_id_name.isEmpty()      ? last_identity_.by_id_name
                            : !last_identity_.serial_number.isEmpty() ? last_identity_.serial_number
                                                                      : last_line_->port;
    if (Line::is_network_name(last_line_->port))
        log_message(tr("等待服务器 {server} 重新接受连接…")
                        .replace(QStringLiteral("{server}"), last_line_->port));
    else
        log_message(
            tr("等待适配器 {adapter} 重新出现…").replace(QStringLiteral("{adapter}"), adapter));
    retry_delay_ms_ = reconnect_timing_.first_retry_ms;
    next_attempt_ms_ = 0;
    reconnect_timer_->start();
}

void MainWindowApp::stop_reconnect_watch(bool log_it) {
    if (!waiting_for_adapter())
        return;
    reconnect_timer_->stop();
    if (log_it)
        log_message(tr("已停止等待适配器。"));
}

void MainWindowApp::look_for_adapter() {
    // Not while the user is choosing settings: the choice may be another port.
    if (reconnect_running_ || !last_line_ || serial_dialog_ ||
        QDeadlineTimer::current().deadline() < next_attempt_ms_)
        return;
    std::optional<QString> found;
    const bool network = Line::is_network_name(last_line_->port);
    if (network) {
        // Nothing to see from here: only a connection tells whether the
        // server is back. Failed attempts space themselves out below.
        found = last_line_->port;
    } else if (last_identity_.empty()) {
        const QFileInfo path(device_path(last_line_->port));
        if (path.exists())
            found = path.canonicalFilePath();
    } else {
        found = PortCatalog(by_id_folder_).find(last_identity_);
    }
    if (!found)
        return;
    // The name the user chose (a by-id link, say) while it still leads to
    // the adapter; else the adapter's new path, which becomes the setting.
    LineSettings line = *last_line_;
    if (!network && QFileInfo(device_path(line.port)).canonicalFilePath() != *found) {
        line.port = *found;
        selected_port = *found;
    }
    if (network)
        log_message(tr("正在重新连接服务器 {server}").replace(QStringLiteral("{server}"), *found));
    else
        log_message(
            tr("适配器已在 {path} 出现：正在重新连接").replace(QStringLiteral("{path}"), *found));
    reconnect_running_ = true;
    loop_->submit([this, line, folder = by_id_folder_] {
        QString failure;
        // The user connected by hand meanwhile.
        if (!is_connected) {
            try {
                open_line(line, folder, false);
            } catch (const std::exception&) {
                // Part of waiting, not a failed task: logged, tried again later.
                failure = failure_text(std::current_exception());
            }
        }
        QMetaObject::invokeMethod(
            this,
            [this, failure] {
                reconnect_running_ = false;
                if (!failure.isEmpty())
                    reconnect_failed(failure);
            },
            Qt::QueuedConnection);
    });
}

void MainWindowApp::reconnect_failed(const QString& reason) {
    show_failure(reason);
    if (!waiting_for_adapter())
        return;
    // Never a tight loop: a failed attempt waits 1, 2, 4, ... up to 30 s.
    log_message(
        tr("重新连接失败（{seconds} 秒后再试）：{reason}")
            .replace(QStringLiteral("{reason}"), reason)
            .replace(QStringLiteral("{seconds}"), QString::number(retry_delay_ms_ / 1000.0)));
    next_attempt_ms_ = QDeadlineTimer::current().deadline() + retry_delay_ms_;
    retry_delay_ms_ = qMin(retry_delay_ms_ * 2, reconnect_timing_.longest_retry_ms);
}
