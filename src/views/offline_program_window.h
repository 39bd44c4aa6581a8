#pragma once

#include "model/atomic_node_id.h"
#include "model/offline_config.h"
#include "views/page_tasks.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <array>
#include <optional>

class MainWindowApp;
class RequestService;
class QCheckBox;
class QComboBox;
class QProgressDialog;
class QPushButton;
class QTableWidget;

// The offline programming page: a program of catalogue commands composed in a
// table, kept in command set files, and carried to and from the current node.
class OfflineProgramWindow : public QWidget {
    Q_OBJECT

public:
    // What a row held when an operation started: the catalogue entries named
    // by its selectors and the content of its data editor. Tasks work on
    // these, never on the widgets.
    struct RowCapture {
        std::optional<SubCommand> command;
        std::optional<OfflineOption> option;
        int editor_type = -1;          // value type of the data editor; -1: none
        QString text;                  // number entry (types 0 and 3)
        int index = -1;                // axis drop-down (types 1 and 3)
        std::array<bool, 4> checked{}; // axis boxes (type 2)
    };

    // Loads the catalogue; throws FileFormatError when it cannot be read.
    OfflineProgramWindow(RequestService* request_service, MainWindowApp* main_window,
                         QWidget* parent = nullptr);

    // Column indexes of the program table.
    enum Column {
        number_column,
        command_column,
        option_column,
        data_column,
        range_column,
        description_column
    };

    // The widgets are built when the page is first shown or first used:
    // every public slot and accessor that touches them calls this first.
    void ensure_built();

    AtomicNodeId node_id;
    OfflineConfig offline_config;

    // The widgets of a row's cells; null when the row has none.
    QComboBox* command_combo(int row) const;
    QComboBox* option_combo(int row) const;
    QWidget* data_editor(int row) const;

    void fill_cmd(QComboBox* command_combo) const;
    void fill_option(int row);
    void fill_data(int row, std::optional<int> value = std::nullopt);
    // A data editor of `value_type` showing `value`; null for an unknown type.
    static QWidget* get_table_item_by_value_type(int value_type, int value);

    QList<RowCapture> capture_rows() const;
    // The data value of a captured row; throws UsageError when the editor's
    // content gives none.
    static int get_table_value(const RowCapture& row);
    // The step a captured row stands for, checked against what a command word
    // and a file record can hold; throws UsageError naming the row.
    static OfflineCmd step_of(const RowCapture& row, int number);

    const SubCommand* get_subcommand_by_command_name(const QString& command_name) const;
    const SubCommand* get_subcommand_by_cmd(const QString& cmd) const;

    // Task bodies; they run on the worker loop and reach the page only
    // through its signals.
    void save_to_file_async(const QString& path, const QList<RowCapture>& rows);
    QCoro::Task<> load_from_file_async(QString path);
    void read_command_buffer_async(const QString& node);
    void write_offline_cmd_to_buffer_async(const QString& node, const QList<RowCapture>& rows);
    void run_current_command_async(const QString& node, std::optional<QString> position);
    void write_offline_cmd_to_flash_async(const QString& node);
    void offline_auto_run_async(const QString& node, bool checked);

public slots:
    void add_row();
    void remove_row();
    void move_up();
    void move_down();
    void clear_table();
    void update_row_numbers();
    void fill_row_by_value(const QString& cmd, int sub_index, int value);

    void save_to_file();
    void load_from_file();

    void read_command_buffer();
    void write_offline_cmd_to_buffer();
    void run_current_command();
    void write_offline_cmd_to_flash();
    void offline_auto_run(int state);

    void restore_button();
    void enable_write_offline_cmd_to_buffer_button();
    void enable_run_cur_cmd_button();
    void enable_eeprom_button();
    void create_write_buff_progress_dialog(int num);
    void set_write_buff_progress_dialog_value(int value);
    void close_write_buff_progress_dialog();
    // Shows what the node was last told about auto-run, sending nothing.
    void show_auto_run(bool on);

signals:
    void fill_table_signal(const QString& cmd, int sub_index, int value);
    void clear_table_signal();
    void restore_button_signal();
    void create_write_buff_progress_dialog_signal(int num);
    void set_write_buff_progress_dialog_value_signal(int value);
    void close_write_buff_progress_dialog_signal();
    void enable_write_offline_cmd_to_buffer_button_signal();
    void enable_run_cur_cmd_button_signal();
    void enable_eeprom_button_signal();
    void auto_run_told_signal(bool on);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void init_ui();
    void fit_columns();
    void connect_signals();
    void make_row(const SubCommand& command, const OfflineOption& option, int value);
    void attach_change_handling(int row);
    void on_command_changed(QComboBox* combo);
    void on_option_changed(QComboBox* combo);
    int row_of_cell_widget(const QWidget* widget, int column) const;
    void swap_rows(int first, int second);
    // The current node, or nothing after logging that a station must be
    // chosen first.
    std::optional<QString> require_node();

    RequestService* request_service;
    MainWindowApp* main_window;
    PageTasks tasks;
    bool built = false;

    QTableWidget* table = nullptr;
    QPushButton* read_buffer_button = nullptr;
    QCheckBox* execute_checkbox = nullptr;
    QPushButton* write_offline_cmd_to_buffer_button = nullptr;
    QPushButton* run_cur_cmd_button = nullptr;
    QPushButton* eeprom_button = nullptr;
    QPointer<QProgressDialog> write_buff_progress_dialog;
};
