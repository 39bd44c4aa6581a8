#include "views/main_window.h"

#include "services/app_paths.h"
#include "services/error_log.h"
#include "services/log_archive.h"
#include "services/stop_point.h"
#include "views/baud_search_dialog.h"
#include "views/log_view.h"
#include "views/main_window_accessible.h"
#include "views/motor_control_window.h"
#include "views/node_config_window.h"
#include "views/offline_program_window.h"
#include "views/page_widgets.h"
#include "views/station_info.h"

#include <QAction>
#include <QCloseEvent>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHBoxLayout>
#include <QIcon>
#include <QInputDialog>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScopeGuard>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <functional>

namespace {

// The whole window's look, set once: a sheet set on a widget of its own
// costs a style of its own and a restyle of its subtree. Rules for a part of
// the window name it by object name (which also ranks them above the general
// rules, as the part's own sheet did); the pages keep sheets of their own.
const char* const window_style = R"(
QMainWindow { background-color: #f0f0f0; }
QListWidget { background-color: white; border: 1px solid #cccccc; border-radius: 4px; padding: 5px; font-size: 14px; }
QListWidget::item { padding: 10px; border-bottom: 1px solid #f0f0f0; }
QListWidget::item:selected { background-color: #2196F3; color: white; }
QListWidget::item:hover { background-color: #f0f0f0; }
QListWidget::item:selected:hover { background-color: #2196F3; color: white; }
QPushButton { background-color: #EAEAEA; color: #555555; border: none; padding: 8px 16px; border-radius: 4px; min-width: 100px; }
QPushButton:hover { background-color: #DADADA; }
QPushButton:checked { background-color: #A5D6A7; }
QLabel { color: #333333; font-size: 14px; }
#page_button_row, #page_button_row QWidget { background-color: #f5f5f5; border-radius: 4px; }
#page_button_row QPushButton { background-color: #dcdcdc; color: #333333; border: none; padding: 8px 16px; border-radius: 4px; min-width: 120px; font-size: 14px; }
#page_button_row QPushButton:hover { background-color: #c0c0c0; }
#page_button_row QPushButton:checked { background-color: #4CAF50; color: white; }
#content_area, #content_area QWidget { background-color: white; border-radius: 8px; }
QLabel#status_message_label[kind="failure"] { color: #C62828; }
QLabel#status_state_label[connection="connected"] { color: #2E7D32; }
QLabel#status_state_label[connection="lost"] { color: #C62828; font-weight: bold; }
)";

// How many PollScopes this thread is inside.
thread_local int poll_scope_depth = 0;

} // namespace

MainWindowApp::MainWindowApp(AsyncLoop* loop, std::shared_ptr<std::atomic_bool> loop_running,
                             QWidget* parent)
    : QMainWindow(parent), loop_(loop), loop_running_(std::move(loop_running)),
      request_service_(this) {
    MainWindowAccessible::install();
    log_viewer = new LogView;
    log_viewer->setObjectName(QStringLiteral("log_viewer"));
    // Translated, so that a Chinese interface is Chinese throughout.
    log_viewer->set_placeholder_text(tr("日志将显示在这里..."));
    log_viewer->setMinimumWidth(200);
    log_viewer->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(log_viewer, &LogView::customContextMenuRequested, this,
            &MainWindowApp::show_log_viewer_context_menu);
    // Reported as every other failure is, without a modal box.
    connect(log_viewer, &LogView::save_failed_signal, this, &MainWindowApp::show_failure);

    // Emitted by worker tasks; the slots always run later on this thread.
    connect(this, &MainWindowApp::log_signal, this, &MainWindowApp::append_log_message,
            Qt::QueuedConnection);
    connect(this, &MainWindowApp::fill_serial_port_signal, this, &MainWindowApp::fill_serial_port,
            Qt::QueuedConnection);
    connect(this, &MainWindowApp::add_stations_signal, this, &MainWindowApp::scan_stations,
            Qt::QueuedConnection);
    connect(this, &MainWindowApp::clear_station_list_signal, this,
            &MainWindowApp::clear_station_list, Qt::QueuedConnection);
    connect(this, &MainWindowApp::scan_address_signal, this, &MainWindowApp::on_scan_address,
            Qt::QueuedConnection);
    connect(this, &MainWindowApp::station_found_signal, this, &MainWindowApp::on_station_found,
            Qt::QueuedConnection);
    connect(this, &MainWindowApp::scan_finished_signal, this, &MainWindowApp::on_scan_finished,
            Qt::QueuedConnection);
    // Every failure a completion handler records also reaches the status bar.
    request_service_.set_failure_listener(
        [this](std::exception_ptr failure) { show_failure(failure_text(failure)); });

    init_ui();
}

MainWindowApp::~MainWindowApp() {
    // A scan still queued or running ends before its next address.
    scan_stop_requested = true;
    // The log's file is written to the end while the window can still show
    // a failure.
    log_viewer->set_archive(nullptr);
}

void MainWindowApp::closeEvent(QCloseEvent* event) {
    if (stopping_) {
        // Already stopping: the close that asked for it closes the window.
        event->ignore();
        return;
    }
    const QStringList names = running_tasks_.names();
    if (stopped_ || names.isEmpty()) {
        QMainWindow::closeEvent(event);
        return;
    }
    QMessageBox box(QMessageBox::Question, tr("任务进行中"),
                    tr("任务仍在使用串口：{tasks}。\n"
                       "停止后，节点只保留已经写入的部分；日志会写明保留了什么。")
                        .replace(QStringLiteral("{tasks}"), names.join(tr("、"))),
                    QMessageBox::NoButton, this);
    box.setObjectName(QStringLiteral("leave_question"));
    QPushButton* stop = box.addButton(tr("停止并退出"), QMessageBox::AcceptRole);
    stop->setObjectName(QStringLiteral("leave_stop_button"));
    QPushButton* keep = box.addButton(tr("继续运行"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("leave_keep_button"));
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() != stop) {
        event->ignore();
        return;
    }
    stop_tasks_for_leaving();
    QMainWindow::closeEvent(event);
}

void MainWindowApp::leave_without_asking() {
    if (stopping_)
        return;
    stop_tasks_for_leaving();
    close();
}

void MainWindowApp::stop_tasks_for_leaving() {
    stopping_ = true;
    const auto stopped = qScopeGuard([this] {
        stopping_ = false;
        stopped_ = true;
    });
    stop_point::request_leave();
    statusBar()->showMessage(tr("正在停止任务…"));
    const QDeadlineTimer ceiling(leave_wait_ms);
    const auto wait_for = [&ceiling](const std::function<bool()>& ready) {
        if (ready())
            return true;
        QEventLoop wait;
        QTimer tick;
        tick.setInterval(10);
        QObject::connect(&tick, &QTimer::timeout, &wait, [&] {
            if (ready() || ceiling.hasExpired())
                wait.quit();
        });
        tick.start();
        wait.exec();
        return ready();
    };
    // Each task ends at its next exchange, after logging what it left; the
    // lines it logged are on the worker's queue before this mark.
    const bool ended = wait_for([this] { return running_tasks_.empty(); });
    if (ended) {
        const TaskHandle mark = loop_->submit([] {});
        wait_for([&mark] { return mark.is_finished(); });
        QCoreApplication::processEvents();
    } else {
        const QString line =
            tr("任务在 {seconds} 秒内没有结束：{tasks}")
                .replace(QStringLiteral("{seconds}"), QString::number(leave_wait_ms / 1000))
                .replace(QStringLiteral("{tasks}"), running_tasks_.names().join(tr("、")));
        append_log_message(line);
        ErrorLog::error(QStringLiteral("Tasks still running when the window closed: %1")
                            .arg(running_tasks_.names().join(QStringLiteral(", "))));
    }
}

void MainWindowApp::init_ui() {
    setWindowTitle(QStringLiteral("KVX208"));
    setWindowIcon(QIcon(AppPaths::data_file(QStringLiteral("icons/logo.png"))));
    setGeometry(10, 10, 1000, 600);
    setMinimumSize(1000, 650);
    setStyleSheet(QString::fromLatin1(window_style));

    // Parents first: a widget attached to a styled parent is styled again
    // with all its children, so the tree is built from the top down.
    auto* central = new QWidget;
    setCentralWidget(central);
    auto* layout = new QHBoxLayout(central);
    // Narrow margins: the pages need the width at the start size.
    layout->setContentsMargins(4, 4, 4, 4);
    layout->setSpacing(4);
    station_list = new QListWidget;
    station_list->setObjectName(QStringLiteral("station_list"));
    station_list->setAccessibleName(tr("站点列表"));
    station_list->setMinimumWidth(80);
    station_list->setMaximumWidth(120);
    // Wide enough for its entries: "#1" and "#:" are what tell the nodes apart.
    const auto fit_station_list = [this] {
        int widest = 0;
        for (int row = 0; row < station_list->count(); ++row)
            widest =
                qMax(widest,
                     station_list->sizeHintForIndex(station_list->model()->index(row, 0)).width());
        const int frame = station_list->width() - station_list->viewport()->width();
        const int needed = widest > 0 ? widest + frame : 0;
        station_list->setMinimumWidth(qMax(80, needed));
        station_list->setMaximumWidth(qMax(120, needed));
    };
    connect(station_list->model(), &QAbstractItemModel::rowsInserted, this, fit_station_list);
    connect(station_list, &QListWidget::itemClicked, this, &MainWindowApp::on_station_clicked);
    layout->addWidget(station_list);
    layout->addWidget(build_center_panel(), 2);
    // The log takes a share of a wide window; its rows never wrap, so a frame
    // is never broken in the middle.
    layout->addWidget(log_viewer, 1);

    node_config_btn->setChecked(true);
    stacked_widget->setCurrentIndex(0);

    create_menu();
    build_status_bar();
}

QWidget* MainWindowApp::build_center_panel() {
    auto* panel = new QWidget(centralWidget());
    panel->setObjectName(QStringLiteral("center_panel"));
    panel->setMaximumWidth(1800);
    auto* layout = new QVBoxLayout(panel);
    // Tight: the motor page needs the height at the start size, with tall
    // CJK fonts too.
    layout->setSpacing(4);
    layout->setContentsMargins(2, 2, 2, 2);

    auto* button_row = new QWidget(panel);
    button_row->setObjectName(QStringLiteral("page_button_row"));
    auto* buttons = new QHBoxLayout(button_row);
    buttons->setSpacing(10);
    buttons->setContentsMargins(5, 1, 5, 1);
    const auto page_button = [&](const QString& text, const char* name, int index) {
        auto* button = new QPushButton(text, button_row);
        button->setObjectName(QString::fromLatin1(name));
        button->setCheckable(true);
        page_widgets::give_key(button, QKeySequence(Qt::CTRL | (Qt::Key_1 + index)));
        // At least 30 px, and never less than its text and padding need.
        button->ensurePolished();
        button->setMinimumHeight(qMax(30, button->sizeHint().height()));
        connect(button, &QPushButton::clicked, this, [this, index] { switch_window(index); });
        buttons->addWidget(button);
        return button;
    };
    node_config_btn = page_button(tr("节点配置"), "node_config_btn", 0);
    motor_control_btn = page_button(tr("控制设置"), "motor_control_btn", 1);
    offline_prog_btn = page_button(tr("离线编程"), "offline_prog_btn", 2);
    layout->addWidget(button_row);

    auto* content = new QWidget(panel);
    content->setObjectName(QStringLiteral("content_area"));
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(2, 1, 2, 1);
    stacked_widget = new QStackedWidget(content);
    stacked_widget->setObjectName(QStringLiteral("stacked_widget"));
    content_layout->addWidget(stacked_widget);
    layout->addWidget(content, 1);

    build_pages();
    return panel;
}

void MainWindowApp::build_pages() {
    node_config = new NodeConfigWindow(&request_service_, this, stacked_widget);
    node_config->setObjectName(QStringLiteral("node_config"));
    motor_control = new MotorControlWindow(&request_service_, this, stacked_widget);
    motor_control->setObjectName(QStringLiteral("motor_control"));
    offline_prog = new OfflineProgramWindow(&request_service_, this, stacked_widget);
    offline_prog->setObjectName(QStringLiteral("offline_prog"));
    stacked_widget->addWidget(node_config);
    stacked_widget->addWidget(motor_control);
    stacked_widget->addWidget(offline_prog);
}

void MainWindowApp::create_menu() {
    // Keys of their own: Tab does not reach the menu bar. None of them is a
    // key a field or the log's find uses (F3 finds the next match).
    const auto add = [this](const QString& text, const char* name, void (MainWindowApp::*slot)(),
                            QKeySequence key) {
        auto* action = new QAction(text, this);
        action->setObjectName(QString::fromLatin1(name));
        action->setShortcut(key);
        connect(action, &QAction::triggered, this, slot);
        menuBar()->addAction(action);
    };
    add(tr("串口设置"), "select_serial_port_action", &MainWindowApp::select_serial_port,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    add(tr("连接"), "connect_serial_action", &MainWindowApp::connect_serial,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    add(tr("断开"), "disconnect_serial_action", &MainWindowApp::disconnect_serial,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D));
    add(tr("扫描"), "scan_stations_action", &MainWindowApp::scan_stations,
        QKeySequence(Qt::Key_F5));
    add(tr("全波特率扫描"), "search_all_bauds_action", &MainWindowApp::search_all_bauds,
        QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));

    // Stop first: every axis of every node of the last scan, ahead of
    // whatever the pages have queued. The bar sits in the menu bar's corner so
    // that it takes no height from the pages at the smallest window size.
    auto* tools = new QToolBar(tr("停止"), this);
    tools->setObjectName(QStringLiteral("stop_toolbar"));
    tools->setMovable(false);
    menuBar()->setCornerWidget(tools, Qt::TopRightCorner);
    QAction* stop_all = tools->addAction(tr("全部停止"));
    stop_all->setObjectName(QStringLiteral("stop_all_action"));
    stop_all->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Period));
    // From any page and any field, a line edit's included.
    stop_all->setShortcutContext(Qt::ApplicationShortcut);
    stop_all->setToolTip(tr("全部停止（{shortcut}）")
                             .replace(QStringLiteral("{shortcut}"),
                                      stop_all->shortcut().toString(QKeySequence::NativeText)));
    // Reachable with Tab too, and by assistive technology (MainWindowAccessible).
    if (QWidget* stop_button = tools->widgetForAction(stop_all)) {
        stop_button->setObjectName(QStringLiteral("stop_all_button"));
        stop_button->setFocusPolicy(Qt::TabFocus);
        stop_button->setAccessibleName(stop_all->text());
        stop_button->setAccessibleDescription(stop_all->toolTip());
    }
    connect(stop_all, &QAction::triggered, this, [this] {
        QStringList nodes;
        for (int row = 0; row < station_list->count(); ++row) {
            if (const auto* station = dynamic_cast<const StationInfo*>(station_list->item(row)))
                nodes << station->version_info.node_id;
        }
        motor_control->stop_all(nodes);
    });
}

MainWindowApp::SerialSettings MainWindowApp::serial_settings() const {
    return {selected_port,         selected_baudrate, selected_parity,
            selected_parity_short, selected_databits, selected_stopbits};
}

void MainWindowApp::adopt_open_line() {
    is_connected = true;
    set_connection_state(ConnectionState::connected);
}

void MainWindowApp::set_serial_settings(const SerialSettings& settings) {
    selected_port = settings.port;
    selected_baudrate = settings.baudrate;
    selected_parity = settings.parity;
    selected_parity_short = settings.parity_short;
    selected_databits = settings.databits;
    selected_stopbits = settings.stopbits;
    update_settings_status();
    emit serial_settings_changed_signal();
}

QList<KVX208_version> MainWindowApp::scanned_stations() const {
    QList<KVX208_version> stations;
    for (int row = 0; row < station_list->count(); ++row) {
        if (const auto* station = dynamic_cast<const StationInfo*>(station_list->item(row)))
            stations << station->version_info;
    }
    return stations;
}

void MainWindowApp::search_all_bauds() {
    BaudSearchDialog::open_for(this);
}

void MainWindowApp::fill_baudrate(QComboBox* combo) {
    NodeConfigWindow::fill_baudrate(combo);
}

void MainWindowApp::switch_window(int index) {
    QPushButton* const buttons[] = {node_config_btn, motor_control_btn, offline_prog_btn};
    if (index < 0 || index > 2)
        return;
    // Built before it is shown, so that it is shown whole at once.
    if (index == 1)
        motor_control->ensure_built();
    else if (index == 2)
        offline_prog->ensure_built();
    if (index == 1 && first_into_motor_control) {
        first_into_motor_control = false;
        motor_control->read_all_params();
    }
    if (index == 1) {
        into_motor_control = true;
        motor_control->on_status_monitor_changed();
    } else {
        into_motor_control = false;
    }
    for (QPushButton* button : buttons)
        button->setChecked(false);
    buttons[index]->setChecked(true);
    stacked_widget->setCurrentIndex(index);
}

MainWindowApp::PollScope::PollScope() {
    ++poll_scope_depth;
}

MainWindowApp::PollScope::~PollScope() {
    --poll_scope_depth;
}

void MainWindowApp::log_message(const QString& message) {
    // Stamped here, not on arrival in the view: the lines of a device task
    // reach the view only when the task ends.
    const qint64 msecs = QDateTime::currentMSecsSinceEpoch();
    const bool poll = poll_scope_depth > 0;
    on_task_done(
        loop_->submit([this, message, poll, msecs] { emit log_signal(message, poll, msecs); }),
        [this](TaskHandle done) { request_service_.handle_async_exception(done); });
}

void MainWindowApp::append_log_message(const QString& message, bool poll, qint64 msecs) {
    log_viewer->append_line(message.trimmed(), poll,
                            msecs < 0 ? QDateTime::currentMSecsSinceEpoch() : msecs);
    // The lines of a task arrive once it has ended, its exchanges counted.
    if (!counters_refresh->isActive())
        counters_refresh->start();
}
