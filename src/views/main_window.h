#pragma once

#include "model/version.h"
#include "services/async_loop.h"
#include "services/log_sink.h"
#include "services/request_service.h"

#include <QMainWindow>
#include <QPointer>

#include <atomic>
#include <memory>
#include <optional>

class MotorControlWindow;
class NodeConfigWindow;
class OfflineProgramWindow;
class QComboBox;
class QListWidget;
class QListWidgetItem;
class QProgressDialog;
class QPushButton;
class QStackedWidget;
class QTextEdit;

// The main window: owns the request facade and the serial connection, lists
// the stations of the bus, switches among the three pages and shows the
// communication log.
class MainWindowApp : public QMainWindow, public LogSink {
    Q_OBJECT

public:
    MainWindowApp(AsyncLoop* loop, std::shared_ptr<std::atomic_bool> loop_running,
                  QWidget* parent = nullptr);

    // Any thread; the line reaches log_signal through the worker loop.
    void log_message(const QString& message) override;

    RequestService* request_service() { return &request_service_; }
    AsyncLoop* loop() const { return loop_; }

    static void fill_baudrate(QComboBox* combo);

    // Stores the six serial settings together and logs them, as the serial
    // settings dialog's OK does; `parity` is the name ("None", "Even", ...),
    // `stopbits` the text chosen ("1", "1.5" or "2").
    void confirm_serial_settings(const QString& port, int baudrate, const QString& parity,
                                 int databits, const QString& stopbits);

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
    // The port list of the dialog opened last; null once that dialog is gone.
    QPointer<QComboBox> port_combo;

    QListWidget* station_list = nullptr;
    QTextEdit* log_viewer = nullptr;
    QPushButton* node_config_btn = nullptr;
    QPushButton* motor_control_btn = nullptr;
    QPushButton* offline_prog_btn = nullptr;
    QStackedWidget* stacked_widget = nullptr;

    NodeConfigWindow* node_config = nullptr;
    MotorControlWindow* motor_control = nullptr;
    OfflineProgramWindow* offline_prog = nullptr;

    QPointer<QProgressDialog> scan_progress_dialog;
    bool scan_stop_requested = false;

public slots:
    void select_serial_port();
    void connect_serial();
    void disconnect_serial();
    void switch_window(int index);
    void fill_serial_port(const QStringList& ports);

    void scan_stations();
    void stop_scan();
    void on_station_clicked(QListWidgetItem* item);
    void fill_device_info(const KVX208_version& version_info);
    void clear_station_list();

    void append_log_message(const QString& message);
    void show_log_viewer_context_menu(const QPoint& position);
    void clear_log_viewer();

signals:
    void log_signal(const QString& message);
    void fill_serial_port_signal(const QStringList& ports);
    void add_stations_signal();
    void clear_station_list_signal();

protected:
    bool eventFilter(QObject* obj, QEvent* event) override;

private:
    void init_ui();
    QWidget* build_center_panel();
    void build_pages();
    void create_menu();
    void report_failure(std::exception_ptr failure);
    // A close of the scan dialog by its close button or Escape.
    void on_scan_dialog_closed();
    // Moves the log viewer's cursor and view to the newest line.
    void follow_log();

    AsyncLoop* loop_;
    std::shared_ptr<std::atomic_bool> loop_running_;
    RequestService request_service_;
    bool scan_running_ = false;
    bool log_follow_pending_ = false;
};
