// The serial settings dialog, connect and disconnect of MainWindowApp.
#include "views/main_window.h"

#include "services/port_open_error.h"

#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char* const dialog_style = R"(
QDialog { background-color: #ffffff; border: 1px solid #cccccc; border-radius: 8px; }
QComboBox, QPushButton { background-color: #f0f0f0; border: 1px solid #cccccc; border-radius: 4px; padding: 5px; font-size: 14px; }
QPushButton { background-color: #2196F3; color: white; font-weight: bold; }
QPushButton:hover { background-color: #1976D2; }
QPushButton:pressed { background-color: #1565C0; }
QLabel { color: #333333; font-size: 14px; }
)";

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

QComboBox* list_box(const char* name, const QStringList& items) {
    auto* combo = new QComboBox;
    combo->setObjectName(QString::fromLatin1(name));
    combo->addItems(items);
    return combo;
}

} // namespace

void MainWindowApp::select_serial_port() {
    if (is_connected) {
        QMessageBox::information(this, tr("提示"), tr("串口已连接。"));
        return;
    }
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("serial_settings_dialog"));
    dialog.setWindowTitle(tr("串口设置"));
    dialog.setStyleSheet(QString::fromLatin1(dialog_style));
    auto* form = new QFormLayout(&dialog);

    // Editable: the user may name a port the system does not list.
    auto* port = list_box("port_combo", {});
    port->setEditable(true);
    port->setInsertPolicy(QComboBox::NoInsert);
    auto* baudrate = list_box("baudrate_combo", {});
    fill_baudrate(baudrate);
    baudrate->setCurrentText(QStringLiteral("9600"));
    auto* parity = list_box("parity_combo",
                            {QStringLiteral("None"), QStringLiteral("Even"), QStringLiteral("Odd"),
                             QStringLiteral("Mark"), QStringLiteral("Space")});
    auto* databits = list_box("databits_combo", {QStringLiteral("8"), QStringLiteral("5"),
                                                 QStringLiteral("6"), QStringLiteral("7")});
    auto* stopbits = list_box("stopbits_combo",
                              {QStringLiteral("1"), QStringLiteral("1.5"), QStringLiteral("2")});
    form->addRow(tr("串口:"), port);
    form->addRow(tr("波特率:"), baudrate);
    form->addRow(tr("校验:"), parity);
    form->addRow(tr("数据位:"), databits);
    form->addRow(tr("停止位:"), stopbits);

    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(tr("确定"));
    ok->setObjectName(QStringLiteral("ok_button"));
    auto* cancel = new QPushButton(tr("取消"));
    cancel->setObjectName(QStringLiteral("cancel_button"));
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    form->addRow(buttons);

    connect(ok, &QPushButton::clicked, &dialog, [&] {
        confirm_serial_settings(port->currentText(), baudrate->currentText().toInt(),
                                parity->currentText(), databits->currentText().toInt(),
                                stopbits->currentText());
        dialog.accept();
    });
    connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    port_combo = port;
    loop_->submit([this] { emit fill_serial_port_signal(request_service_.list_serial_ports()); });
    dialog.exec();
}

void MainWindowApp::confirm_serial_settings(const QString& port, int baudrate,
                                            const QString& parity, int databits,
                                            const QString& stopbits) {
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
}

void MainWindowApp::fill_serial_port(const QStringList& ports) {
    // The list of a dialog closed meanwhile goes nowhere.
    if (!port_combo)
        return;
    if (ports.isEmpty()) {
        // Logged, not a modal box over the settings dialog.
        log_message(tr("未检测到串口."));
        return;
    }
    // Keep a path the user typed before the list arrived.
    const QString typed = port_combo->currentText();
    port_combo->addItems(ports);
    if (!typed.isEmpty())
        port_combo->setEditText(typed);
}

void MainWindowApp::connect_serial() {
    if (is_connected) {
        QMessageBox::information(this, tr("提示"), tr("串口已连接。"));
        return;
    }
    const QString connected_text = tr("串口已连接");
    on_task_done(loop_->submit([this, connected_text, port = selected_port,
                                baudrate = selected_baudrate, parity = selected_parity_short,
                                databits = selected_databits, stopbits = selected_stopbits] {
        if (!port || !baudrate || !parity || !databits || !stopbits)
            throw PortOpenError(QString(), PortOpenError::Cause::no_port,
                                QStringLiteral("No serial port settings have been confirmed"));
        // A lost line leaves its port behind: close it, so that the same
        // device can be opened again without a "断开" first.
        if (line_lost_.exchange(false))
            request_service_.disconnect_serial();
        request_service_.connect_serial(*port, *baudrate, *parity, *databits, *stopbits);
        log_message(connected_text);
        is_connected = true;
        QMetaObject::invokeMethod(
            this,
            [this, port, baudrate] {
                show_port_settings(port, baudrate);
                // A failure from before this connection no longer applies.
                status_failure_label->clear();
                status_failure_label->setToolTip(QString());
                set_connection_state(ConnectionState::connected);
            },
            Qt::QueuedConnection);
        emit add_stations_signal();
    }),
                 [this](TaskHandle done) { request_service_.handle_async_exception(done); });
}

void MainWindowApp::disconnect_serial() {
    const QString disconnected_text = tr("串口已断开");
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
