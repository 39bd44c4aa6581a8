#pragma once

#include "model/version.h"
#include "services/async_loop.h"
#include "services/log_sink.h"
#include "services/port_catalog.h"
#include "services/request_service.h"
#include "views/running_tasks.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>

class MotorControlWindow;
class NodeConfigWindow;
class OfflineProgramWindow;
class QComboBox;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QProgressDialog;
class QPushButton;
class QStackedWidget;
class QTimer;
class SerialSettingsDialog;
class StatusMessage;
class LogView;

// The main window: owns the request facade and the serial connection, lists
// the stations of the bus, switches among the three pages and shows the
// communication log.
class MainWindowApp : public QMainWindow, public LogSink {
    Q_OBJECT

public:
    enum class ConnectionState { disconnected, connected, lost };
    Q_ENUM(ConnectionState)

    MainWindowApp(AsyncLoop* loop, std::shared_ptr<std::atomic_bool> loop_running,
                  QWidget* parent = nullptr);
    ~MainWindowApp() override;

    // Any thread; the line reaches log_signal through the worker loop.
    void log_message(const QString& message) override;
    // Worker thread, once per loss: the device layer has closed the port.
    void connection_lost(const QString& reason) override;
    // Any thread: shows `line` as the last failure in the status bar.
    void show_failure(const QString& line);
    // Any thread: an action's outcome, in the status bar (replacing a
    // failure shown there) and as one line in the communication log.
    void show_result(const QString& line);
    // The status bar's message whole, in a box of its own.
    void show_whole_message(const QString& text);

    // What the status bar shows; changes on the UI thread only.
    ConnectionState connection_state() const { return connection_state_; }
    // From the scan's request until its end, waiting time included.
    bool scan_running() const { return scan_running_; }
    // The status bar's sentence for a task failure.
    static QString failure_text(std::exception_ptr failure);

    // While one lives, the lines its thread logs are status-poll traffic:
    // kept and saved, hidden from view on request. Put it around exchanges
    // that run without giving way, and end it before the next co_await:
    // other tasks on the worker would have their lines marked too.
    class PollScope {
    public:
        PollScope();
        ~PollScope();
        PollScope(const PollScope&) = delete;
        PollScope& operator=(const PollScope&) = delete;
    };

    RequestService* request_service() { return &request_service_; }
    // The page tasks under way or queued; a close asks before it stops them.
    RunningTasks& running_tasks() { return running_tasks_; }
    // SIGINT or SIGTERM: stops the page tasks as a close's "Stop" does,
    // without asking, then closes.
    void leave_without_asking();
    // How long a close waits for the stopped tasks to end: each ends at its
    // next exchange, so this is a ceiling, not a time taken.
    static constexpr int leave_wait_ms = 60000;
    AsyncLoop* loop() const { return loop_; }

    static void fill_baudrate(QComboBox* combo);

    // The nodes the last scan found, in the station list's order.
    QList<KVX208_version> scanned_stations() const;

    // Stores the six serial settings together and logs them, as the serial
    // settings dialog's OK does; `parity` is the name ("None", "Even", ...),
    // `stopbits` the text chosen ("1", "1.5" or "2").
    void confirm_serial_settings(const QString& port, int baudrate, const QString& parity,
                                 int databits, const QString& stopbits);

    // Whether a lost line is opened again by itself when its adapter comes
    // back; kept with the serial settings. Turning it off ends a wait.
    bool auto_reconnect() const { return auto_reconnect_; }
    void set_auto_reconnect(bool on);
    // While the line is lost: looking for its adapter once a tick.
    bool waiting_for_adapter() const;
    // How often the wait looks for the adapter, and how long it pauses after
    // a failed attempt (doubling up to the longest). Tests of something else
    // than this timing shorten it.
    struct ReconnectTiming {
        int tick_ms = 1000;
        int first_retry_ms = 1000;
        int longest_retry_ms = 30000;
    };
    void set_reconnect_timing(const ReconnectTiming& timing);
    // Where the stable port names live; KVX208_BY_ID_FOLDER, else the
    // system's folder. Tests lay out links of their own.
    void set_by_id_folder(const QString& folder) { by_id_folder_ = folder; }

    // Whether the line is open; any thread. Written by the connect and
    // disconnect tasks; connection_state_changed_signal tells of a change.
    bool connected() const { return is_connected; }
    // UI thread: a line opened on the worker without the window (a test's,
    // a tool's) becomes the window's connection.
    void adopt_open_line();
    // Whether the motor page is the one shown; any thread (the status
    // monitor asks before each poll).
    bool motor_page_shown() const { return into_motor_control; }

    // The settings confirmed last in the serial settings dialog; each absent
    // until then. serial_settings_changed_signal tells of a change.
    struct SerialSettings {
        std::optional<QString> port;
        std::optional<int> baudrate;
        std::optional<QString> parity;       // the name: "None", "Even", ...
        std::optional<QString> parity_short; // the letter: "N", "E", ...
        std::optional<int> databits;
        std::optional<double> stopbits;
    };
    SerialSettings serial_settings() const;
    // Stores them as they are, without logging; a test's or a restored line's.
    void set_serial_settings(const SerialSettings& settings);

    // The three pages.
    NodeConfigWindow* node_config_page() const { return node_config; }
    MotorControlWindow* motor_control_page() const { return motor_control; }
    OfflineProgramWindow* offline_program_page() const { return offline_prog; }

public slots:
    void select_serial_port();
    void connect_serial();
    void disconnect_serial();
    void switch_window(int index);
    void fill_serial_port(const QStringList& ports);

    void scan_stations();
    void stop_scan();
    // Opens the search at every baud rate (BaudSearchDialog).
    void search_all_bauds();
    void on_station_clicked(QListWidgetItem* item);
    void fill_device_info(const KVX208_version& version_info);
    void clear_station_list();

    // `msecs`: arrival time in milliseconds since the epoch; -1 for now.
    void append_log_message(const QString& message, bool poll = false, qint64 msecs = -1);
    void show_log_viewer_context_menu(const QPoint& position);
    void clear_log_viewer();

public:
    // The lines that leave the log's memory go first to log_file_path(), a
    // rotating file in the state folder; off by default. False (with the
    // failure shown) when the folder cannot be made.
    bool log_file() const;
    bool set_log_file(bool on);
    static QString log_file_path();
    // The lines the log keeps in memory (see LogView::set_max_lines).
    void set_log_max_lines(qsizetype lines);
    // The range the log's line limit may be set to from the menu.
    static constexpr qsizetype min_log_lines = 1000;
    static constexpr qsizetype max_log_lines = 100'000'000;

signals:
    void log_signal(const QString& message, bool poll, qint64 msecs);
    void fill_serial_port_signal(const QStringList& ports);
    void add_stations_signal();
    void clear_station_list_signal();
    // Worker to UI, from the scan task: an address is being asked, a node
    // answered, the task has ended (`scanned` false when it found the line
    // closed and asked nobody).
    void scan_address_signal(int index);
    void station_found_signal(const KVX208_version& version_info);
    void scan_finished_signal(bool scanned);
    // Emitted on the UI thread whenever the connection state changes
    // (connected, disconnected, lost). is_connected already holds the new
    // state when it arrives.
    void connection_state_changed_signal(MainWindowApp::ConnectionState state);
    // The serial settings were confirmed (serial_settings() has them).
    void serial_settings_changed_signal();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;
    // With page tasks running, asks whether to stop them; stopping them waits
    // until each has ended between two frames and logged what it left.
    void closeEvent(QCloseEvent* event) override;

private:
    // Asks what becomes of the motor page's unsaved edits before it leaves
    // node `from` for `to`: true to go on (written or dropped), false to stay.
    bool leave_unsaved_edits(const QString& from, const QString& to);
    void select_station_item(const QString& node_id);

    // Written by the connect and disconnect tasks, read on the UI thread.
    std::atomic_bool is_connected{false};
    // Written on the UI thread, read by the status monitor before each poll.
    std::atomic_bool into_motor_control{false};
    bool first_into_motor_control = true;

    // The settings confirmed last in the serial settings dialog.
    std::optional<QString> selected_port;
    std::optional<int> selected_baudrate;
    std::optional<QString> selected_parity;
    std::optional<QString> selected_parity_short;
    std::optional<int> selected_databits;
    std::optional<double> selected_stopbits;
    // Chosen in the settings dialog while connected: taken at the next connect,
    // so that the settings above stay those of the line in use.
    struct PendingSettings {
        QString port;
        int baudrate;
        QString parity;
        int databits;
        QString stopbits;
    };
    std::optional<PendingSettings> pending_settings_;

    QListWidget* station_list = nullptr;
    LogView* log_viewer = nullptr;
    QPushButton* node_config_btn = nullptr;
    QPushButton* motor_control_btn = nullptr;
    QPushButton* offline_prog_btn = nullptr;
    QStackedWidget* stacked_widget = nullptr;

    NodeConfigWindow* node_config = nullptr;
    MotorControlWindow* motor_control = nullptr;
    OfflineProgramWindow* offline_prog = nullptr;

    // Set on the UI thread, read by the scan task between addresses.
    std::atomic_bool scan_stop_requested{false};

    void init_ui();
    // Leaving: no frame goes out any more; waits (handling events) for the
    // page tasks to end and their lines to reach the log.
    void stop_tasks_for_leaving();
    QWidget* build_center_panel();
    void build_pages();
    void create_menu();
    void build_status_bar();
    void ask_log_max_lines();
    // A close of the scan dialog by its close button or Escape.
    void on_scan_dialog_closed();
    QCoro::Task<> scan_task(QString scanning_text, QString stopped_text, QString refused_text,
                            std::shared_ptr<std::atomic_bool> scanned);
    void on_scan_address(int index);
    void on_station_found(const KVX208_version& version_info);
    void on_scan_finished(bool scanned);
    // UI thread: the state label, and the signal for the pages.
    void set_connection_state(ConnectionState state);
    // The confirmed settings, or those of the connection just opened.
    void update_settings_status();
    // `round_trip_us`: the network line's measured round trip, shown beside
    // the rate; nothing for a local port.
    void show_port_settings(const std::optional<QString>& port, std::optional<int> baudrate,
                            std::optional<qint64> round_trip_us = std::nullopt);
    void update_node_status(const KVX208_version* version_info);
    // The exchange counters in the status bar (current node) and in the
    // station list's tool tips; at most one refresh per counters_refresh
    // interval, started by the log's lines, which every exchange makes.
    void update_counters_status();

    AsyncLoop* loop_;
    std::shared_ptr<std::atomic_bool> loop_running_;
    RequestService request_service_;
    RunningTasks running_tasks_;
    // While the stopped tasks are waited for; then, once they have ended.
    bool stopping_ = false;
    bool stopped_ = false;
    bool scan_running_ = false;
    // The node selected when the line was lost: selected again by the scan
    // that follows an automatic reconnect, if that scan finds it.
    std::optional<QString> reselect_node_;
    ConnectionState connection_state_ = ConnectionState::disconnected;
    // Set by connection_lost, cleared by the next connect, which first closes
    // what is left of the lost port.
    std::atomic_bool line_lost_{false};

    // The serial settings dialog while it is open.
    QPointer<SerialSettingsDialog> serial_dialog_;

    // A line to open: the confirmed settings, or a lost line's at its
    // adapter's present path.
    struct LineSettings {
        QString port;
        int baudrate = 0;
        QString parity; // the letter
        int databits = 0;
        double stopbits = 0;
    };
    // On the worker: opens the line, logs it, shows it and scans; throws
    // what the opening throws. The exchange counts start again only at a
    // connection the user makes (`by_user`), not at a reconnection.
    void open_line(const LineSettings& line, const QString& by_id_folder, bool by_user);
    // UI thread: the wait for a lost line's adapter.
    void start_reconnect_watch();
    void stop_reconnect_watch(bool log_it);
    void look_for_adapter();
    void reconnect_failed(const QString& reason);
    static QString default_by_id_folder();

    bool auto_reconnect_ = true;
    QString by_id_folder_ = default_by_id_folder();
    // The line opened last and its adapter, remembered to find it again.
    std::optional<LineSettings> last_line_;
    PortIdentity last_identity_;
    QTimer* reconnect_timer_ = nullptr;
    bool reconnect_running_ = false; // an attempt is on the worker
    qint64 next_attempt_ms_ = 0;     // steady clock, ms; the back-off
    ReconnectTiming reconnect_timing_;
    int retry_delay_ms_ = reconnect_timing_.first_retry_ms;

    QPointer<QProgressDialog> scan_progress_dialog;

    QLabel* status_port_label = nullptr;
    QLabel* status_baud_label = nullptr;
    QLabel* status_state_label = nullptr;
    QLabel* status_node_label = nullptr;
    QLabel* status_counters_label = nullptr;
    StatusMessage* status_message = nullptr;
    // The address number of the node the status bar shows.
    std::optional<int> status_node_number;
    QTimer* counters_refresh = nullptr;
};
