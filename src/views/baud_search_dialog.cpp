/*
 * Runs the dialog that looks for stations at a list of baud rates and moves a found one to the
 * rate of the user's own connection. start() and move_row() check the connection, set busy_ and
 * hand over to submit_search() and submit_move(). Progress and endings come in through
 * show_asking(), show_found(), show_ended() and show_moved(), and the last two clear busy_ again.
 * So a search and a move never overlap, and own_rate_, which start() takes afresh, stays fixed
 * while either is under way.
 */
#include "views/baud_search_dialog.h"

#include "model/serial_param.h"
#include "views/baud_search_results.h"
#include "views/cell_button_delegate.h"
#include "views/main_window.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>

// The main window becomes the parent: it owns the dialog, and open_for() finds it again among the
// window's children. It must not be null, as its settings are read already in the initialiser
// list.
BaudSearchDialog::BaudSearchDialog(MainWindowApp* main_window)
    : QDialog(main_window), main_window_(main_window),
      own_rate_(main_window->serial_settings().baudrate), line_connected_(main_window->connected()) {
    setObjectName(QStringLiteral("baud_search_dialog"));
    connect(main_window, &MainWindowApp::connection_state_changed_signal, this,
            [this](MainWindowApp::ConnectionState state) {
                line_connected_ = state == MainWindowApp::ConnectionState::connected;
                update_moves();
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
    // chosen_mode() goes by the position of these items: index 1 gives false and index 2 gives
    // true. A new or reordered item needs the same change there.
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
    // Connected only after the items are in and the label exists: adding the first item changes
    // the current index, and show_estimate() writes to the label.
    connect(mode_combo_, &QComboBox::currentIndexChanged, this, &BaudSearchDialog::show_estimate);

    status_label_ = new QLabel(tr("尚未开始。"), this);
    status_label_->setObjectName(QStringLiteral("baud_search_status_label"));
    status_label_->setWordWrap(true);
    layout->addWidget(status_label_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("baud_search_progress"));
    // One step for each station address at each rate, so two rates give a maximum of 2 *
    // last_station. set_rates() has to keep this in step with the list.
    progress_->setRange(0, int(rates_.size()) * last_station);
    progress_->setValue(0);
    layout->addWidget(progress_);

    results_ = new BaudSearchResults(this);
    table_ = new QTableView(this);
    table_->setObjectName(QStringLiteral("baud_search_table"));
    table_->setAccessibleName(tr("找到的站点"));
    table_->setModel(results_);
    auto* buttons_delegate = new CellButtonDelegate(BaudSearchResults::button_role, table_);
    table_->setItemDelegate(buttons_delegate);
    connect(buttons_delegate, &CellButtonDelegate::clicked, this,
            [this](const QModelIndex& index) { move_row(index.row()); });
    table_->verticalHeader()->hide();
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    // Tab leaves the table; the arrows move between its cells.
    table_->setTabKeyNavigation(false);
    // With no horizontal bar, a column outside the view could not be scrolled to, so fit_table()
    // sets a minimum width that holds them all.
    table_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Kept on so that the width fit_table() adds for the bar is right for few rows and for many.
    table_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    using Column = BaudSearchResults::Column;
    for (int column = 0; column < Column::action_column; ++column)
        table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table_->horizontalHeader()->setSectionResizeMode(Column::action_column, QHeaderView::Stretch);
    // New rows and new texts: columns and rows as wide and high as they need.
    connect(results_, &QAbstractItemModel::rowsInserted, this, &BaudSearchDialog::fit_table);
    connect(results_, &QAbstractItemModel::dataChanged, this, &BaudSearchDialog::fit_table);
    layout->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_button_ = new QPushButton(tr("取消"), this);
    cancel_button_->setObjectName(QStringLiteral("baud_search_cancel_button"));
    connect(cancel_button_, &QPushButton::clicked, this, &BaudSearchDialog::cancel);
    buttons->addWidget(cancel_button_);
    close_button_ = new QPushButton(tr("关闭"), this);
    close_button_->setObjectName(QStringLiteral("baud_search_close_button"));
    // Push buttons in a QDialog are auto-default, and the focused one takes Enter. Without this,
    // Enter on Close would close the dialog instead of pressing the default button.
    close_button_->setAutoDefault(false);
    connect(close_button_, &QPushButton::clicked, this, &BaudSearchDialog::reject);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
    cancel_button_->setEnabled(false);
    start_button_->setDefault(true);
    show_estimate();
    fit_table();
}

// Sets the flag whatever busy_ and outcome_ say, touches no widget and does not wait for the
// search to end.
BaudSearchDialog::~BaudSearchDialog() {
    // A search still running has no one left to show it to.
    *cancel_ = true;
}

// A dialog that exists is shown even without a connection, since start() makes its own check.
// Returns null only when there is neither a dialog nor a connection.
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

// No value means that both modes are tried; the default branch also covers a combo box with no
// current item.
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

// Builds a BaudSearch just to ask it for the time, with the same rates, mode and timeout the
// dialog holds. A timeout of zero or less leaves the search's own in place. Seconds are rounded
// up, so 12.2 is shown as 13.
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

// The rate comes from own_rate_, not from the window's current settings. Missing values fall back
// to 8 data bits, no parity and one stop bit; a missing port or rate becomes empty or 0, which
// start() rules out before a search but the estimate can meet.
BaudSearch::LineSettings BaudSearchDialog::settings() const {
    BaudSearch::LineSettings line;
    line.port = main_window_->serial_settings().port.value_or(QString());
    line.baudrate = own_rate_.value_or(0);
    line.parity = main_window_->serial_settings().parity_short.value_or(QStringLiteral("N"));
    line.bytesize = main_window_->serial_settings().databits.value_or(8);
    line.stopbits = main_window_->serial_settings().stopbits.value_or(1.0);
    return line;
}

// Returns true once the search is submitted, not when it has finished. It refuses while a move
// runs too, because busy_ covers both.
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
    // All state is reset before submit_search(), so that the first report finds outcome_ waiting,
    // the flag down and the table empty.
    busy_ = true;
    outcome_ = Outcome::waiting;
    *cancel_ = false;
    results_->clear();
    progress_->setValue(0);
    status_label_->setText(tr("等待当前操作结束…"));
    cancel_button_->setEnabled(true);
    start_button_->setEnabled(false);
    mode_combo_->setEnabled(false);
    update_moves();

    submit_search();
    return true;
}

// Only asks for the stop: busy_ stays set and Start stays disabled until show_ended(). The outcome
// test leaves a move alone, which also sets busy_ but keeps the outcome of the search before it.
void BaudSearchDialog::cancel() {
    if (outcome_ != Outcome::waiting && outcome_ != Outcome::running)
        return;
    if (!busy_ || *cancel_)
        return;
    *cancel_ = true;
    cancel_button_->setEnabled(false);
    status_label_->setText(tr("正在停止…"));
}

// Escape ends here as well as the Close button, so either way of closing also stops a running
// search.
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

// Unlike show_asking(), this has no cancel test: a station found before the stop took effect is
// still listed and counted. The last argument marks the user's own rate: with 9600 as own rate, a
// station found at 19200 gets false.
void BaudSearchDialog::show_found(const KVX208_version& version, int rate) {
    results_->add(version, rate, own_rate_ && rate == *own_rate_);
}

void BaudSearchDialog::show_ended(Outcome outcome, const QString& failure) {
    busy_ = false;
    outcome_ = outcome;
    cancel_button_->setEnabled(false);
    start_button_->setEnabled(true);
    mode_combo_->setEnabled(true);
    const QString count = QString::number(results_->size());
    const QString rate = own_rate_ ? QString::number(*own_rate_) : QString();
    switch (outcome) {
    case Outcome::done:
        // Fills the bar whatever step the last report gave; a stopped or failed search leaves it
        // where it was.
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
    // Has to follow busy_ = false, or the move buttons would stay disabled. The signal goes last,
    // so listeners find the dialog settled.
    update_moves();
    emit ended_signal(outcome);
}

void BaudSearchDialog::move_row(int row) {
    if (busy_ || row < 0 || row >= results_->size() || !own_rate_)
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
    update_moves();
    start_button_->setEnabled(false);
    results_->set_action(row, BaudSearchResults::Action::moving);

    submit_move(row);
}

// The row still means the same station, and own_rate_ still has a value: only start() clears the
// rows or changes the rate, and it refuses while busy_ is set. A station that gave no answer also
// leads to a rescan; only a failure does not.
void BaudSearchDialog::show_moved(int row, const std::optional<KVX208_version>& version,
                                  const QString& failure) {
    using Action = BaudSearchResults::Action;
    busy_ = false;
    if (!failure.isEmpty())
        results_->set_action(row, Action::failed, failure);
    else if (!version)
        results_->set_action(row, Action::no_answer);
    else
        results_->set_moved(row, *version, *own_rate_);
    update_moves();
    start_button_->setEnabled(true);
    // The station list learns of the node from a scan at the user's rate.
    if (failure.isEmpty())
        rescan();
    emit moved_signal(row);
}

// Call this after each change of line_connected_, busy_ or own_rate_, as the table does not follow
// them by itself.
void BaudSearchDialog::update_moves() {
    // Moves wait for the search's end; a move at a time.
    results_->set_moves_enabled(line_connected_ && !busy_ && own_rate_.has_value());
}

void BaudSearchDialog::fit_table() {
    // Now rather than at the header's next layout: the width below is
    // measured from the columns.
    for (int column = 0; column < BaudSearchResults::action_column; ++column)
        table_->resizeColumnToContents(column);
    table_->resizeRowsToContents();
    const QHeaderView* header = table_->horizontalHeader();
    // Seen as the base class because sizeHintForColumn() is public there but protected in
    // QTableView.
    const QAbstractItemView* view = table_; // the widest cell, buttons included
    int width = 2 * table_->frameWidth() + table_->verticalScrollBar()->sizeHint().width();
    // Each column counts with the wider of its cells and its header, so cells of 80 under a header
    // of 60 add 80. The action column is included here, though the stretch mode sets its real
    // width.
    for (int column = 0; column < BaudSearchResults::column_count; ++column)
        width += std::max(view->sizeHintForColumn(column), header->sectionSizeHint(column));
    table_->setMinimumWidth(width);
}

void BaudSearchDialog::rescan() {
    // A scan under way may have asked the address before the move.
    if (main_window_->scan_running()) {
        // The lambda needs its own connection to end it, but connect() returns that only after the
        // lambda is made; the shared pointer is filled in afterwards.
        auto once = std::make_shared<QMetaObject::Connection>();
        *once = connect(main_window_, &MainWindowApp::scan_finished_signal, this, [this, once] {
            // Disconnected before the new scan starts: otherwise the end of that scan would start
            // another, without end.
            disconnect(*once);
            main_window_->scan_stations();
        });
        return;
    }
    main_window_->scan_stations();
}
