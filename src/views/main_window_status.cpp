// The status bar of MainWindowApp: port, baud rate, connection state, the
// current node with its exchange counts and the last failure; and the loss
// of the line.
#include "views/main_window.h"

#include "services/exchange_counters.h"
#include "services/port_open_error.h"
#include "services/value_checks.h"
#include "views/motor_control_window.h"
#include "views/station_info.h"
#include "views/status_message.h"

#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

namespace {

// Often enough to follow the line, seldom enough to cost nothing while the
// status monitor polls.
constexpr int counters_refresh_ms = 250;

// Made without a parent: addWidget() in build_status_bar() hands the label to the bar.
QLabel* status_label(const char* name) {
    auto* label = new QLabel;
    label->setObjectName(QString::fromLatin1(name));
    return label;
}

// One line: the status bar has room for nothing else.
QString one_line(QString text) {
    // A reason ending in a line break, or holding several, comes out as words with single spaces
    // between them and none at the ends.
    return text.replace(u'\r', u' ').replace(u'\n', u' ').simplified();
}

} // namespace

// The station list must exist before this runs, since the updates at the end walk its rows. Those
// updates also write to the labels, so they come after the labels are made.
void MainWindowApp::build_status_bar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("status_bar"));
    status_port_label = status_label("status_port_label");
    status_baud_label = status_label("status_baud_label");
    status_state_label = status_label("status_state_label");
    status_node_label = status_label("status_node_label");
    status_counters_label = status_label("status_counters_label");
    status_message = new StatusMessage;
    connect(status_message, &StatusMessage::whole_text_requested, this,
            &MainWindowApp::show_whole_message);
    for (QLabel* label : {status_port_label, status_baud_label, status_state_label,
                          status_node_label, status_counters_label})
        bar->addWidget(label);
    // The stretch of 1 gives the message the width that the labels leave over.
    bar->addWidget(status_message, 1);
    counters_refresh = new QTimer(this);
    // One start gives one refresh 250 ms later; the refresh does not rearm the timer.
    counters_refresh->setSingleShot(true);
    counters_refresh->setInterval(counters_refresh_ms);
    connect(counters_refresh, &QTimer::timeout, this, &MainWindowApp::update_counters_status);
    update_settings_status();
    update_node_status(nullptr);
    set_connection_state(ConnectionState::disconnected);
}

// Shows the settings chosen, with no round trip. Once a line opens, open_line() shows that line's
// own port and rate instead.
void MainWindowApp::update_settings_status() {
    show_port_settings(selected_port, selected_baudrate);
}

void MainWindowApp::show_port_settings(const std::optional<QString>& port,
                                       std::optional<int> baudrate,
                                       std::optional<qint64> round_trip_us) {
    status_port_label->setText(tr("串口:") + u' ' + (port ? *port : tr("未设置")));
    QString baud = tr("波特率:") + u' ' + (baudrate ? QString::number(*baudrate) : tr("未设置"));
    // Behind a network server every reply waits this much longer.
    if (round_trip_us)
        baud += QStringLiteral(" \u00B7 ") +
                tr("往返 {ms} ms")
                    .replace(QStringLiteral("{ms}"),
                             QString::number(double(*round_trip_us) / 1000.0, 'f', 1));
    // A round trip of 1530 us reads "1.5 ms". open_line() passes one for network names only, so a
    // local port shows just its rate.
    status_baud_label->setText(baud);
}

// Null means that no node is selected. The version is read during the call and its address is not
// kept.
void MainWindowApp::update_node_status(const KVX208_version* version_info) {
    status_node_number =
        version_info ? value_checks::node_number(version_info->node_id) : std::nullopt;
    // Must follow the assignment above, because the counts shown are those of status_node_number.
    update_counters_status();
    if (!version_info) {
        status_node_label->setText(tr("未选择站点"));
        return;
    }
    const std::optional<int> number = status_node_number;
    // An id that gives no node number is shown as it stands, and its counts stay blank. The
    // product goes in last, so a name containing "{index}" would not be altered.
    status_node_label->setText(
        tr("站点 {index}: {product}")
            .replace(QStringLiteral("{index}"),
                     number ? QString::number(*number) : version_info->node_id)
            .replace(QStringLiteral("{product}"), version_info->product_name));
}

void MainWindowApp::update_counters_status() {
    const ExchangeCounters& counters = request_service_.exchange_counters();
    status_counters_label->setText(
        status_node_number ? ExchangeCounters::describe(counters.snapshot(*status_node_number))
                           : QString());
    // Each listed station carries its own counts as a tooltip, whether or not it is the current
    // node.
    for (int row = 0; row < station_list->count(); ++row) {
        auto* station = dynamic_cast<StationInfo*>(station_list->item(row));
        if (!station)
            continue;
        const std::optional<int> number = value_checks::node_number(station->version_info.node_id);
        const QString tip =
            number ? ExchangeCounters::describe(counters.snapshot(*number)) : QString();
        // A new tip makes the list announce a changed item, so rows whose counts stood still are
        // left alone.
        if (station->toolTip() != tip)
            station->setToolTip(tip);
    }
}

// Touches widgets, so it belongs on the window's thread; worker tasks reach it through queued
// calls. The state is stored first and the signal sent last, so a directly connected receiver
// finds both the state and the label up to date.
void MainWindowApp::set_connection_state(ConnectionState state) {
    connection_state_ = state;
    // A new connection starts its counts from nothing.
    update_counters_status();
    // Coloured by the window's style sheet, which selects on this property.
    switch (state) {
    case ConnectionState::connected:
        status_state_label->setText(tr("已连接"));
        status_state_label->setProperty("connection", QStringLiteral("connected"));
        break;
    case ConnectionState::disconnected:
        status_state_label->setText(tr("未连接"));
        status_state_label->setProperty("connection", QStringLiteral("disconnected"));
        break;
    case ConnectionState::lost:
        status_state_label->setText(tr("连接已丢失"));
        status_state_label->setProperty("connection", QStringLiteral("lost"));
        break;
    }
    // A changed property does not restyle a widget by itself; unpolish and polish make the style
    // sheet's selectors apply again.
    status_state_label->style()->unpolish(status_state_label);
    status_state_label->style()->polish(status_state_label);
    emit connection_state_changed_signal(state);
}

// May be called from the worker: the message is queued to the window's thread. Even a call from
// that thread returns before the bar changes. Unlike show_result(), it writes nothing to the log.
void MainWindowApp::show_failure(const QString& line) {
    QMetaObject::invokeMethod(
        this,
        [this, line] { status_message->show_message(StatusMessage::Kind::failure, line); },
        Qt::QueuedConnection);
}

void MainWindowApp::show_result(const QString& line) {
    log_message(line);
    QMetaObject::invokeMethod(
        this, [this, line] { status_message->show_message(StatusMessage::Kind::result, line); },
        Qt::QueuedConnection);
}

// open() returns at once, so the box lives on the heap and deletes itself when closed. Its icon
// follows the kind of message the bar holds at this moment.
void MainWindowApp::show_whole_message(const QString& text) {
    auto* box = new QMessageBox(status_message->kind() == StatusMessage::Kind::failure
                                    ? QMessageBox::Warning
                                    : QMessageBox::Information,
                                tr("消息"), text, QMessageBox::Close, this);
    box->setObjectName(QStringLiteral("status_message_box"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Runs in the failing task and leaves the widgets to a queued call. If three tasks fail on one
// pulled adapter, the first finds line_lost_ false and reports; the other two find it true and
// return. The flag stays set until open_line() or a disconnect clears it.
void MainWindowApp::connection_lost(const QString& reason) {
    // Before anything queued behind this task asks for it.
    is_connected = false;
    // One loss is shown once, whoever noticed it first.
    if (line_lost_.exchange(true))
        return;
    const QString line =
        tr("连接已丢失：{reason}").replace(QStringLiteral("{reason}"), one_line(reason));
    QMetaObject::invokeMethod(
        this,
        [this] {
            set_connection_state(ConnectionState::lost);
            // Read before clear_station_list() resets it. After a reconnect, on_scan_finished()
            // looks for this node and selects it again.
            reselect_node_ = motor_control->node().get();
            // As after a disconnect: the nodes of the lost line are gone, and
            // the status monitor, finding no current node, ends before its
            // next poll instead of logging a frame per poll to a closed port.
            clear_station_list();
            // Unless turned off: open it again when its adapter is back.
            start_reconnect_watch();
        },
        Qt::QueuedConnection);
    // Queued after the call above, so the failure text arrives once the state and the list have
    // changed.
    show_failure(line);
}

// Turns an exception into one line for the user. The pointer must hold an exception: rethrowing a
// null one is undefined. Rethrowing is how the handlers below get at its type.
QString MainWindowApp::failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const PortOpenError& e) {
        QString text;
        switch (e.cause()) {
        case PortOpenError::Cause::no_port:
            // Returns directly, as there is no port to name: connect_serial() throws this cause
            // with an empty one.
            return tr("未选择串口：请先在“串口设置”中选择一个串口。");
        case PortOpenError::Cause::not_found:
            text = tr("无法打开 {port}：设备不存在；适配器是否已插好？");
            break;
        case PortOpenError::Cause::permission:
            text = tr("无法打开 {port}：没有权限；当前用户是否在 dialout 组中？");
            break;
        case PortOpenError::Cause::in_use:
            text = tr("无法打开 {port}：它正被另一个程序使用。");
            break;
        case PortOpenError::Cause::other:
            text = tr("无法打开 {port}：{reason}")
                       .replace(QStringLiteral("{reason}"), one_line(QString::fromUtf8(e.what())));
            break;
        }
        // Fills in the port for each cause that reaches here.
        return text.replace(QStringLiteral("{port}"), e.port());
    } catch (const std::exception& e) {
        return tr("操作失败：{reason}")
            .replace(QStringLiteral("{reason}"), one_line(QString::fromUtf8(e.what())));
    } catch (...) {
        // Things thrown that are not std::exception still give a text, so callers need no case of
        // their own.
        return tr("操作失败：{reason}").replace(QStringLiteral("{reason}"), tr("未知错误"));
    }
}
