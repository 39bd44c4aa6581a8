#include "views/baud_search_dialog.h"

#include "model/serial_param.h"
#include "services/errors.h"
#include "services/stop_point.h"
#include "services/value_checks.h"
#include "views/main_window.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>

namespace {

constexpr int last_station = 15;
enum Column { station_column, product_column, rate_column, action_column, column_count };

// Worker to UI: runs `show` on the dialog, unless it is gone by then. The
// main window outlives every task, so it carries the call.
template <typename F>
void post(MainWindowApp* window, const QPointer<BaudSearchDialog>& dialog, F show) {
    QMetaObject::invokeMethod(
        window,
        [dialog, show = std::move(show)] {
            if (dialog)
                show(*dialog);
        },
        Qt::QueuedConnection);
}

// The check-mode memory of the connection: reopening the port (at another
// rate, or back at the user's) starts a device service that knows no node.
QHash<QString, bool> known_modes(RequestService& service) {
    QHash<QString, bool> modes;
    for (int n = 1; n <= last_station; ++n) {
        const QString address = value_checks::node_address(n);
        if (const std::optional<bool> checked = service.check_mode(address))
            modes.insert(address, *checked);
    }
    return modes;
}

// What was learnt since the snapshot wins; the rest of it is put back.
void restore_modes(RequestService& service, const QHash<QString, bool>& modes) {
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        if (!service.check_mode(it.key()))
            service.set_check_mode(it.key(), it.value());
    }
}

} // namespace

BaudSearchDialog::BaudSearchDialog(MainWindowApp* main_window)
    : QDialog(main_window), main_window_(main_window),
      own_rate_(main_window->serial_settings().baudrate), line_connected_(main_window->connected()) {
    setObjectName(QStringLiteral("baud_search_dialog"));
    connect(main_window, &MainWindowApp::connection_state_changed_signal, this,
            [this](MainWindowApp::ConnectionState state) {
                line_connected_ = state == MainWindowApp::ConnectionState::connected;
            });
    setWindowTitle(tr("全波特率扫描"));
    // Room for the outcome on two lines rather than three.
    setMinimumWidth(440);
    for (const Baudrate rate : all_baudrates)
        rates_ << int(rate);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    mode_combo_ = new QComboBox(this);
    mode_combo_->setObjectName(QStringLiteral("baud_search_mode_combo"));
    // One attempt per address instead of two when every node's mode is known.
    mode_combo_->addItem(tr("未知（两种都试）"));
    mode_combo_->addItem(tr("普通"));
    mode_combo_->addItem(tr("校验"));
    form->addRow(tr("节点模式："), mode_combo_);
    layout->addLayout(form);
    auto* start_row = new QHBoxLayout;
    estimate_label_ = new QLabel(this);
    estimate_label_->setObjectName(QStringLiteral("baud_search_estimate_label"));
    estimate_label_->setWordWrap(true);
    start_row->addWidget(estimate_label_, 1);
    start_button_ = new QPushButton(tr("开始"), this);
    start_button_->setObjectName(QStringLiteral("baud_search_start_button"));
    connect(start_button_, &QPushButton::clicked, this, &BaudSearchDialog::start);
    start_row->addWidget(start_button_);
    layout->addLayout(start_row);
    connect(mode_combo_, &QComboBox::currentIndexChanged, this, &BaudSearchDialog::show_estimate);

    status_label_ = new QLabel(tr("尚未开始。"), this);
    status_label_->setObjectName(QStringLiteral("baud_search_status_label"));
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("baud_search_progress"));
    progress_->setRange(0, int(rates_.size()) * last_station);
    progress_->setValue(0);
    layout->addWidget(progress_);

    table_ = new QTableWidget(0, column_count, this);
    table_->setObjectName(QStringLiteral("baud_search_table"));
    table_->setHorizontalHeaderLabels({tr("站点"), tr("产品"), tr("波特率"), tr("操作")});
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    for (int column = 0; column < action_column; ++column)
        table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(action_column, QHeaderView::Stretch);
    layout->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_button_ = new QPushButton(tr("取消"), this);
    cancel_button_->setObjectName(QStringLiteral("baud_search_cancel_button"));
    connect(cancel_button_, &QPushButton::clicked, this, &BaudSearchDialog::cancel);
    buttons->addWidget(cancel_button_);
    close_button_ = new QPushButton(tr("关闭"), this);
    close_button_->setObjectName(QStringLiteral("baud_search_close_button"));
    close_button_->setAutoDefault(false);
    connect(close_button_, &QPushButton::clicked, this, &BaudSearchDialog::reject);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
    cancel_button_->setEnabled(false);
    start_button_->setDefault(true);
    show_estimate();
    fit_table();
}

BaudSearchDialog::~BaudSearchDialog() {
    // A search still running has no one left to show it to.
    *cancel_ = true;
}

BaudSearchDialog* BaudSearchDialog::open_for(MainWindowApp* main_window) {
    // One per window: it keeps the nodes it found for a later move.
    if (auto* dialog =
            main_window->findChild<BaudSearchDialog*>(QString(), Qt::FindDirectChildrenOnly)) {
        dialog->show();
        dialog->raise();
        dialog->activateWindow();
        return dialog;
    }
    if (!main_window->connected()) {
        main_window->log_message(tr("请先连接串口."));
        return nullptr;
    }
    auto* dialog = new BaudSearchDialog(main_window);
    dialog->show();
    return dialog;
}

void BaudSearchDialog::set_rates(const QList<int>& rates) {
    rates_ = rates;
    progress_->setRange(0, int(rates_.size()) * last_station);
    show_estimate();
}

void BaudSearchDialog::set_reply_timeout_ms(int ms) {
    reply_timeout_ms_ = ms;
    show_estimate();
}

std::optional<bool> BaudSearchDialog::chosen_mode() const {
    switch (mode_combo_->currentIndex()) {
    case 1:
        return false;
    case 2:
        return true;
    default:
        return std::nullopt;
    }
}

void BaudSearchDialog::show_estimate() {
    // Only the arithmetic of the search: nothing is sent from here.
    BaudSearch search(*main_window_->request_service(), settings());
    search.set_rates(rates_);
    search.set_mode(chosen_mode());
    if (reply_timeout_ms_ > 0)
        search.set_reply_timeout_ms(reply_timeout_ms_);
    estimate_label_->setText(tr("无节点时约需 {seconds} 秒。")
                                 .replace(QStringLiteral("{seconds}"),
                                          QString::number(std::ceil(search.empty_line_seconds()))));
}

BaudSearch::LineSettings BaudSearchDialog::settings() const {
    BaudSearch::LineSettings line;
    line.port = main_window_->serial_settings().port.value_or(QString());
    line.baudrate = own_rate_.value_or(0);
    line.parity = main_window_->serial_settings().parity_short.value_or(QStringLiteral("N"));
    line.bytesize = main_window_->serial_settings().databits.value_or(8);
    line.stopbits = main_window_->serial_settings().stopbits.value_or(1.0);
    return line;
}

bool BaudSearchDialog::start() {
    if (busy_)
        return false;
    const QString refused = tr("请先连接串口.");
    // The rate of the connection as it is now: the user may have connected
    // again since the dialog opened.
    own_rate_ = main_window_->serial_settings().baudrate;
    if (!main_window_->connected() || !own_rate_ || !main_window_->serial_settings().port) {
        main_window_->log_message(refused);
        status_label_->setText(refused);
        return false;
    }
    busy_ = true;
    outcome_ = Outcome::waiting;
    *cancel_ = false;
    rows_.clear();
    table_->setRowCount(0);
    progress_->setValue(0);
    status_label_->setText(tr("等待当前操作结束…"));
    cancel_button_->setEnabled(true);
    start_button_->setEnabled(false);
    mode_combo_->setEnabled(false);

    MainWindowApp* window = main_window_;
    const QPointer<BaudSearchDialog> self(this);
    const BaudSearch::LineSettings line = settings();
    const QList<int> rates = rates_;
    const int reply_ms = reply_timeout_ms_;
    const std::optional<bool> mode = chosen_mode();
    const QString problem_text = tr("{rate} 波特：{what}");
    auto outcome = std::make_shared<std::atomic<Outcome>>(Outcome::done);
    auto failure = std::make_shared<QString>();
    TaskHandle handle = window->loop()->submit([=, cancel = cancel_] {
        // Cancelled while it waited: the line was never touched.
        if (*cancel) {
            *outcome = Outcome::stopped;
            return;
        }
        // A disconnect, or a lost line, may have come first in the queue.
        if (!window->connected()) {
            window->log_message(refused);
            *outcome = Outcome::failed;
            *failure = refused;
            return;
        }
        RequestService& service = *window->request_service();
        const QHash<QString, bool> modes = known_modes(service);
        BaudSearch search(service, line);
        search.set_rates(rates);
        search.set_mode(mode);
        if (reply_ms > 0)
            search.set_reply_timeout_ms(reply_ms);
        search.on_progress([&](int rate, const QString& address) {
            const int number = value_checks::node_number(address).value_or(0);
            const int step = int(rates.indexOf(rate)) * last_station + number - 1;
            post(window, self, [=](BaudSearchDialog& d) { d.show_asking(rate, number, step); });
            return !*cancel;
        });
        search.on_found([&](const BaudSearch::Found& f) {
            post(window, self, [f](BaudSearchDialog& d) { d.show_found(f.version, f.baudrate); });
        });
        search.on_problem([&](int rate, const QString& address, const QString& what) {
            Q_UNUSED(address);
            window->log_message(QString(problem_text)
                                    .replace(QStringLiteral("{rate}"), QString::number(rate))
                                    .replace(QStringLiteral("{what}"), what));
        });
        const auto put_back = qScopeGuard([&] {
            if (search.back_at_own_rate())
                restore_modes(service, modes);
        });
        bool stopped = false;
        try {
            // The cancel ends the reply wait under way, not only the search
            // between addresses.
            const stop_point::CancelScope cancel_scope(*cancel);
            search.run();
        } catch (const stop_point::TaskStopped&) {
            // The user's cancel, or a stop of every axis overtaking the search.
            stopped = true;
        } catch (const ConnectionLostError&) {
            throw; // the device layer has told the window
        } catch (...) {
            if (!search.back_at_own_rate())
                window->connection_lost(QStringLiteral("%1 could not be reopened at %2 baud")
                                            .arg(line.port)
                                            .arg(line.baudrate));
            throw;
        }
        if (!search.back_at_own_rate()) {
            const QString why = QStringLiteral("%1 could not be reopened at %2 baud")
                                    .arg(line.port)
                                    .arg(line.baudrate);
            window->connection_lost(why);
            throw SerialError(why);
        }
        *outcome = stopped || search.cancelled() ? Outcome::stopped : Outcome::done;
    });
    on_task_done(handle, [=](TaskHandle done) {
        window->request_service()->handle_async_exception(done);
        Outcome ended = *outcome;
        QString why = *failure;
        try {
            done.result();
        } catch (...) {
            ended = Outcome::failed;
            why = MainWindowApp::failure_text(std::current_exception());
        }
        post(window, self, [=](BaudSearchDialog& d) { d.show_ended(ended, why); });
    });
    return true;
}

void BaudSearchDialog::cancel() {
    if (outcome_ != Outcome::waiting && outcome_ != Outcome::running)
        return;
    if (!busy_ || *cancel_)
        return;
    *cancel_ = true;
    cancel_button_->setEnabled(false);
    status_label_->setText(tr("正在停止…"));
}

void BaudSearchDialog::reject() {
    cancel();
    QDialog::reject();
}

void BaudSearchDialog::show_asking(int rate, int number, int step) {
    // After a cancel the reports still on their way change nothing.
    if (*cancel_ || (outcome_ != Outcome::waiting && outcome_ != Outcome::running))
        return;
    outcome_ = Outcome::running;
    status_label_->setText(tr("正在询问 {rate} 波特下的站点 {index}…")
                               .replace(QStringLiteral("{rate}"), QString::number(rate))
                               .replace(QStringLiteral("{index}"), QString::number(number)));
    progress_->setValue(step);
    emit asking_signal(rate, number);
}

void BaudSearchDialog::show_found(const KVX208_version& version, int rate) {
    const int row = int(rows_.size());
    rows_.append({version, rate});
    table_->insertRow(row);
    const auto cell = [&](int column, const QString& text) {
        auto* item = new QTableWidgetItem(text);
        item->setTextAlignment(Qt::AlignCenter);
        table_->setItem(row, column, item);
    };
    cell(station_column, QString::number(value_checks::node_number(version.node_id).value_or(0)));
    cell(product_column, version.product_name);
    cell(rate_column, QString::number(rate));
    if (own_rate_ && rate == *own_rate_) {
        set_action_cell(row, tr("当前波特率"));
    } else {
        auto* button = new QPushButton(tr("改为当前波特率"), table_);
        button->setObjectName(QStringLiteral("baud_search_move_button"));
        button->setAutoDefault(false);
        // Moves wait for the search's end; a move at a time.
        button->setEnabled(!busy_ && own_rate_.has_value());
        connect(button, &QPushButton::clicked, this, [this, row] { move_row(row); });
        table_->setCellWidget(row, action_column, button);
    }
    fit_table();
}

void BaudSearchDialog::show_ended(Outcome outcome, const QString& failure) {
    busy_ = false;
    outcome_ = outcome;
    cancel_button_->setEnabled(false);
    start_button_->setEnabled(true);
    mode_combo_->setEnabled(true);
    const QString count = QString::number(rows_.size());
    const QString rate = own_rate_ ? QString::number(*own_rate_) : QString();
    switch (outcome) {
    case Outcome::done:
        progress_->setValue(progress_->maximum());
        status_label_->setText(tr("搜索完成：找到 {count} 个站点，串口已回到 {rate} 波特。")
                                   .replace(QStringLiteral("{count}"), count)
                                   .replace(QStringLiteral("{rate}"), rate));
        break;
    case Outcome::stopped:
        status_label_->setText(tr("搜索已停止：找到 {count} 个站点，串口已回到 {rate} 波特。")
                                   .replace(QStringLiteral("{count}"), count)
                                   .replace(QStringLiteral("{rate}"), rate));
        break;
    default:
        status_label_->setText(
            tr("搜索失败：{reason}").replace(QStringLiteral("{reason}"), failure));
        break;
    }
    enable_moves(line_connected_);
    emit ended_signal(outcome);
}

void BaudSearchDialog::move_row(int row) {
    if (busy_ || row < 0 || row >= rows_.size() || !own_rate_)
        return;
    const QString refused = tr("请先连接串口.");
    if (!main_window_->connected()) {
        main_window_->log_message(refused);
        status_label_->setText(refused);
        return;
    }
    // The rows say which rate was the user's when they were found; moving
    // to it now would change the connection's rate behind the window.
    if (main_window_->serial_settings().baudrate != own_rate_) {
        status_label_->setText(tr("连接的波特率已改变，请重新搜索。"));
        return;
    }
    busy_ = true;
    enable_moves(false);
    start_button_->setEnabled(false);
    set_action_cell(row, tr("正在修改…"));

    MainWindowApp* window = main_window_;
    const QPointer<BaudSearchDialog> self(this);
    const BaudSearch::LineSettings line = settings();
    const QString address = rows_[row].version.node_id;
    const int from_rate = rows_[row].rate;
    auto moved = std::make_shared<std::optional<KVX208_version>>();
    TaskHandle handle = window->loop()->submit([=] {
        if (!window->connected())
            throw UsageError(QStringLiteral("No serial port is connected"));
        RequestService& service = *window->request_service();
        // A node that answers at the user's rate on this address would share
        // it with the one moved there: both would answer every frame.
        if (const std::optional<KVX208_version> there = service.get_version(address))
            throw UsageError(QStringLiteral("node %1 (%2) already answers at %3 baud; moving "
                                            "another node to that address and rate would put "
                                            "two nodes on one address")
                                 .arg(value_checks::node_number(address).value_or(0))
                                 .arg(there->product_name)
                                 .arg(line.baudrate));
        const QHash<QString, bool> modes = known_modes(service);
        BaudSearch search(service, line);
        const auto put_back = qScopeGuard([&] {
            if (search.back_at_own_rate())
                restore_modes(service, modes);
        });
        try {
            *moved = search.move_to_own_rate(address, from_rate);
        } catch (const ConnectionLostError&) {
            throw;
        } catch (...) {
            if (!search.back_at_own_rate())
                window->connection_lost(QStringLiteral("%1 could not be reopened at %2 baud")
                                            .arg(line.port)
                                            .arg(line.baudrate));
            throw;
        }
    });
    on_task_done(handle, [=](TaskHandle done) {
        window->request_service()->handle_async_exception(done);
        QString failure;
        try {
            done.result();
        } catch (...) {
            failure = MainWindowApp::failure_text(std::current_exception());
        }
        post(window, self, [=](BaudSearchDialog& d) { d.show_moved(row, *moved, failure); });
    });
}

void BaudSearchDialog::show_moved(int row, const std::optional<KVX208_version>& version,
                                  const QString& failure) {
    busy_ = false;
    if (row >= 0 && row < rows_.size()) {
        if (!failure.isEmpty()) {
            set_action_cell(row, tr("修改失败"), failure);
        } else if (!version) {
            // The rate was sent; the node says nothing at the new one.
            set_action_cell(row, tr("修改后无应答"));
        } else {
            rows_[row] = {*version, *own_rate_};
            table_->item(row, rate_column)->setText(QString::number(*own_rate_));
            set_action_cell(row, tr("当前波特率"));
        }
    }
    enable_moves(line_connected_);
    start_button_->setEnabled(true);
    // The station list learns of the node from a scan at the user's rate.
    if (failure.isEmpty())
        rescan();
    emit moved_signal(row);
}

void BaudSearchDialog::set_action_cell(int row, const QString& text, const QString& tip) {
    table_->removeCellWidget(row, action_column);
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    item->setToolTip(tip);
    table_->setItem(row, action_column, item);
    fit_table();
}

void BaudSearchDialog::enable_moves(bool enabled) {
    for (auto* button :
         table_->findChildren<QPushButton*>(QStringLiteral("baud_search_move_button")))
        button->setEnabled(enabled && !busy_);
}

void BaudSearchDialog::fit_table() {
    table_->resizeRowsToContents();
    const QHeaderView* header = table_->horizontalHeader();
    const QAbstractItemView* view = table_; // the widest cell, editors included
    int width = 2 * table_->frameWidth() + table_->verticalScrollBar()->sizeHint().width();
    for (int column = 0; column < column_count; ++column)
        width += std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
    table_->setMinimumWidth(width);
}

void BaudSearchDialog::rescan() {
    // A scan under way may have asked the address before the move.
    if (main_window_->scan_running()) {
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(main_window_, &MainWindowApp::scan_finished_signal, this, [this, once] {
            disconnect(*once);
            main_window_->scan_stations();
        });
        return;
    }
    main_window_->scan_stations();
}
