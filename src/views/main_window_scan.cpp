// The station scan and node selection of MainWindowApp.
#include "views/main_window.h"

#include "services/app_paths.h"
#include "services/station_scan.h"
#include "services/stop_point.h"
#include "services/value_checks.h"
#include "views/motor_control_window.h"
#include "views/node_config_window.h"
#include "views/offline_program_window.h"
#include "views/page_tasks.h"
#include "views/station_info.h"

#include <QComboBox>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QProgressDialog>
#include <QPushButton>

#include <utility>

namespace {

constexpr int last_station = 15;

} // namespace

// The scan is a worker task like any other: it waits its turn behind the task
// that holds the line, asks one address at a time and reports each by a
// queued signal, so this thread never waits for the worker. It gives way to
// the tasks queued meanwhile (log lines first) after every address. A cancel
// ends it at once, inside the reply wait under way.
void MainWindowApp::scan_stations() {
    if (!is_connected) {
        log_message(tr("请先连接串口."));
        return;
    }
    if (scan_running_)
        return;
    station_list->clear();
    // The node found before may not answer on this scan.
    node_config->reset_node();
    scan_stop_requested = false;

    if (scan_progress_dialog)
        scan_progress_dialog->deleteLater();
    auto* dialog = new QProgressDialog(this);
    scan_progress_dialog = dialog;
    dialog->setObjectName(QStringLiteral("scan_progress_dialog"));
    dialog->setWindowModality(Qt::WindowModal);
    // Until the task starts, the line belongs to the task before it.
    dialog->setWindowTitle(tr("等待当前操作结束…"));
    const QPixmap search(AppPaths::data_file(QStringLiteral("icons/search.png")));
    if (!search.isNull())
        dialog->setWindowIcon(
            QIcon(search.scaled(200, 200, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    dialog->setCancelButton(nullptr);
    dialog->setMinimumWidth(400);
    // Stay open on the last address too: the scan closes it when it ends.
    dialog->setAutoClose(false);
    dialog->setAutoReset(false);
    dialog->setRange(0, last_station);
    dialog->setValue(0);
    auto* tip = new QLabel(tr("提示：双击此窗口空白处取消扫描"));
    tip->setObjectName(QStringLiteral("scan_tip_label"));
    tip->setStyleSheet(QStringLiteral("color: #666666; font-size: 12px; margin-top: 8px;"));
    tip->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    tip->setWordWrap(true);
    // As the dialog's own label it is laid out above the bar, not over it.
    dialog->setLabel(tip);
    dialog->installEventFilter(this);
    // Escape rejects the dialog; its close button cancels it.
    connect(dialog, &QDialog::rejected, this, &MainWindowApp::on_scan_dialog_closed);
    connect(dialog, &QProgressDialog::canceled, this, &MainWindowApp::on_scan_dialog_closed);
    scan_running_ = true;
    dialog->show();

    auto scanned = std::make_shared<std::atomic_bool>(false);
    AsyncLoop::TaskFn task = [this, scanning = tr("正在扫描站点 {index}..."),
                              stopped = tr("扫描已停止."), refused = tr("请先连接串口."),
                              scanned] { return scan_task(scanning, stopped, refused, scanned); };
    on_task_done(loop_->submit(std::move(task)), [this, scanned](TaskHandle done) {
        // A line failing under the scan (adapter pulled) ends it like a
        // failed task; what was found stays listed.
        request_service_.handle_async_exception(done);
        emit scan_finished_signal(*scanned);
    });
}

QCoro::Task<> MainWindowApp::scan_task(QString scanning_text, QString stopped_text,
                                       QString refused_text,
                                       std::shared_ptr<std::atomic_bool> scanned) {
    // A disconnect, or a lost line, may have come first in the queue.
    if (!is_connected) {
        log_message(refused_text);
        co_return;
    }
    *scanned = true;
    StationScan scan(request_service_);
    for (int n = 1; n <= last_station; ++n) {
        if (scan_stop_requested) {
            log_message(stopped_text);
            break;
        }
        if (!is_connected)
            break;
        emit scan_address_signal(n);
        log_message(QString(scanning_text).replace(QStringLiteral("{index}"), QString::number(n)));
        StationScan::Probe probe;
        try {
            // A cancel ends the scan inside a reply's wait, not only between
            // addresses: a babbling line holds each wait for up to a second.
            const stop_point::CancelScope cancel(scan_stop_requested);
            probe = scan.probe(n);
        } catch (const stop_point::TaskStopped&) {
            // Cancelled by the user, or overtaken by a stop: either way the
            // scan ends here, and what it found stays listed.
            log_message(stopped_text);
            break;
        }
        const QString index = QString::number(n);
        switch (probe.verdict) {
        case StationScan::Probe::Verdict::node:
            emit station_found_signal(*probe.version);
            if (probe.same_as != 0)
                log_message(
                    tr("站点 {index}：与站点 {other} 的标识相同（同一固件的两个节点，"
                       "或一个节点替两个地址回复）。")
                        .replace(QStringLiteral("{index}"), index)
                        .replace(QStringLiteral("{other}"), QString::number(probe.same_as)));
            break;
        case StationScan::Probe::Verdict::nothing:
            break;
        case StationScan::Probe::Verdict::unreadable:
            log_message(
                tr("站点 {index}：回复无法识别。").replace(QStringLiteral("{index}"), index));
            break;
        case StationScan::Probe::Verdict::unconfirmed:
            log_message(tr("站点 {index}：标识只来了一次，再次询问时没有相同的回复，未列出。")
                            .replace(QStringLiteral("{index}"), index));
            break;
        }
        co_await AsyncLoop::yield();
    }
}

void MainWindowApp::on_scan_address(int index) {
    QProgressDialog* dialog = scan_progress_dialog;
    // After a cancel the dialog stays closed: setValue may show it again.
    if (!dialog || !scan_running_ || scan_stop_requested || !dialog->isVisible())
        return;
    dialog->setWindowTitle(
        tr("正在扫描站点 {index}").replace(QStringLiteral("{index}"), QString::number(index)));
    // Last: a modal progress dialog processes events inside setValue.
    dialog->setValue(index);
}

void MainWindowApp::on_station_found(const KVX208_version& version_info) {
    station_list->addItem(new StationInfo(version_info));
}

void MainWindowApp::on_scan_finished(bool scanned) {
    scan_running_ = false;
    if (scan_progress_dialog)
        scan_progress_dialog->close();
    if (scanned)
        log_message(
            tr("发现{count}个站点.")
                .replace(QStringLiteral("{count}"), QString::number(station_list->count())));
    // Back after a lost line: the user's node again, and with it the pages'
    // reads and the status monitor where it was on.
    const std::optional<QString> reselect = std::exchange(reselect_node_, std::nullopt);
    if (!scanned || !reselect || !is_connected)
        return;
    for (int row = 0; row < station_list->count(); ++row) {
        auto* station = dynamic_cast<StationInfo*>(station_list->item(row));
        if (station && station->version_info.node_id == *reselect) {
            station_list->setCurrentItem(station);
            on_station_clicked(station);
            return;
        }
    }
}

bool MainWindowApp::eventFilter(QObject* obj, QEvent* event) {
    if (obj == scan_progress_dialog && event->type() == QEvent::MouseButtonDblClick) {
        stop_scan();
        return true;
    }
    return QMainWindow::eventFilter(obj, event);
}

void MainWindowApp::stop_scan() {
    // The line first: the task may see the flag at once and log its own.
    log_message(tr("用户取消了扫描."));
    scan_stop_requested = true;
    if (scan_progress_dialog)
        scan_progress_dialog->close();
}

void MainWindowApp::on_scan_dialog_closed() {
    if (scan_running_ && !scan_stop_requested)
        stop_scan();
}

void MainWindowApp::on_station_clicked(QListWidgetItem* item) {
    auto* station = dynamic_cast<StationInfo*>(item);
    if (!station)
        return;
    const std::optional<QString> current = motor_control->node().get();
    if (current && *current != station->version_info.node_id &&
        motor_control->has_unsaved_edits() &&
        !leave_unsaved_edits(*current, station->version_info.node_id)) {
        select_station_item(*current);
        return;
    }
    // A node the user picks while a reconnect's scan runs stays picked.
    reselect_node_.reset();
    item->setSelected(true);
    const KVX208_version& info = station->version_info;
    motor_control->node().set(info.node_id);
    offline_prog->node_id.set(info.node_id);
    fill_device_info(info);
    update_node_status(&info);

    // Only the product variant with "B4" in its name has PP and PV modes and
    // offline programs.
    const bool b4 = info.product_name.contains(u"B4", Qt::CaseSensitive);
    const QString why =
        b4 ? QString()
           : tr("{product} 没有 PP、PV 模式和离线编程：只有型号名含“B4”的节点有。")
                 .replace(QStringLiteral("{product}"), info.product_name);
    offline_prog->setEnabled(b4);
    offline_prog->setToolTip(why);
    offline_prog->setAccessibleDescription(why);
    motor_control->set_profile_modes_enabled(b4, why);
}

bool MainWindowApp::leave_unsaved_edits(const QString& from, const QString& to) {
    const QString old_node = PageTasks::node_name(from);
    QMessageBox ask(QMessageBox::Question, tr("未写入的更改"),
                    tr("{old} 的轴参数有更改尚未写入节点。切换到{new} 会清空这些字段。")
                        .replace(QStringLiteral("{old}"), old_node)
                        .replace(QStringLiteral("{new}"), PageTasks::node_name(to)),
                    QMessageBox::NoButton, this);
    ask.setObjectName(QStringLiteral("unsaved_edits_box"));
    QPushButton* write = ask.addButton(
        tr("写入{old} 后切换").replace(QStringLiteral("{old}"), old_node), QMessageBox::AcceptRole);
    QPushButton* discard = ask.addButton(tr("放弃更改"), QMessageBox::DestructiveRole);
    QPushButton* stay =
        ask.addButton(tr("留在{old}").replace(QStringLiteral("{old}"), old_node),
                      QMessageBox::RejectRole);
    // A stray Enter or Escape loses nothing.
    ask.setDefaultButton(stay);
    ask.setEscapeButton(stay);
    ask.exec();
    if (ask.clickedButton() == discard)
        return true;
    // The write goes out before the new node's read; refused (a field
    // that holds no value, say), the page stays so the user can mend it.
    return ask.clickedButton() == write && motor_control->write_unsaved_edits();
}

void MainWindowApp::select_station_item(const QString& node_id) {
    for (int row = 0; row < station_list->count(); ++row) {
        auto* station = dynamic_cast<StationInfo*>(station_list->item(row));
        if (station && station->version_info.node_id == node_id) {
            station_list->setCurrentItem(station);
            return;
        }
    }
}

void MainWindowApp::fill_device_info(const KVX208_version& version_info) {
    node_config->show_node(version_info, selected_baudrate);
}

void MainWindowApp::clear_station_list() {
    station_list->clear();
    node_config->reset_node();
    motor_control->node().reset();
    offline_prog->node_id.reset();
    update_node_status(nullptr);
}
