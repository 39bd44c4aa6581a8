#pragma once

#include "model/atomic_node_id.h"
#include "model/offline_config.h"
#include "views/page_tasks.h"
#include "views/program_table_model.h"

#include <QPointer>
#include <QWidget>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

class MainWindowApp;
class QTimer;
class RequestService;
class QCheckBox;
class QProgressDialog;
class QPushButton;
class QTableView;

// The offline programming page: a program of catalogue commands composed in a
// table, kept in command set files, and carried to and from the current node.
class OfflineProgramWindow : public QWidget {
    Q_OBJECT

public:
    using RowCapture = ProgramRowCapture;

    // Loads the catalogue; throws FileFormatError when it cannot be read.
    OfflineProgramWindow(RequestService* request_service, MainWindowApp* main_window,
                         QWidget* parent = nullptr);
    ~OfflineProgramWindow() override;

    // The widgets are built when the page is first shown or first used:
    // every public slot and accessor that touches them calls this first.
    void ensure_built();

    AtomicNodeId node_id;
    OfflineConfig offline_config;

    QList<RowCapture> capture_rows() const;
    // The data value of a captured row; throws UsageError when the editor's
    // content gives none.
    static int get_table_value(const RowCapture& row);
    // The step a captured row stands for, checked against what a command word
    // and a file record can hold; throws UsageError naming the row.
    static OfflineCmd step_of(const RowCapture& row, int number);

    const SubCommand* get_subcommand_by_command_name(const QString& command_name) const;
    const SubCommand* get_subcommand_by_cmd(const QString& cmd) const;

    // Task bodies. They run on the worker loop and reach the page only
    // through its signals, and only while it exists.
    using Guard = QPointer<OfflineProgramWindow>;
    static void save_to_file_async(const QString& path, const QList<RowCapture>& rows);
    static QCoro::Task<> load_from_file_async(Guard page, QString path);
    // Each gives the result line of its action.
    static QString read_command_buffer_async(Guard page, RequestService* service,
                                             const QString& node);
    static QString write_offline_cmd_to_buffer_async(Guard page, RequestService* service,
                                                     const QString& node,
                                                     const QList<RowCapture>& rows);
    static void run_current_command_async(Guard page, RequestService* service, const QString& node,
                                          std::optional<QString> position);
    static void write_offline_cmd_to_flash_async(Guard page, RequestService* service,
                                                 const QString& node);
    static void offline_auto_run_async(Guard page, RequestService* service, const QString& node,
                                       bool checked);

public slots:
    void add_row();
    void remove_row();
    void move_up();
    void move_down();
    void clear_table();
    void update_row_numbers();
    // Appends the row at once; the steps of a task arrive through
    // fill_table_signal and are appended in batches (queue_step).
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
    // A write that ended short: says what the node now holds and offers to
    // write the program again.
    void offer_buffer_write_again(const QString& what_happened);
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
    void buffer_write_incomplete_signal(const QString& what_happened);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void init_ui();
    void fit_columns();
    // The height of a row of each catalogue option: the tallest editor, or
    // the option's description wrapped at the description column's width.
    void fit_rows();
    // Gives rows first to last the heights of their options.
    void size_rows(int first, int last);
    void connect_signals();
    // The catalogue places of a stored step; nothing after logging
    // "加载命令出错" when the catalogue does not know it.
    std::optional<ProgramTableModel::Step> known_step(const QString& cmd, int sub_index, int value);
    // The steps of a task, gathered between two turns of the event loop and
    // appended a chunk at a time, so that a long program never holds the
    // window for long.
    void queue_step(const QString& cmd, int sub_index, int value);
    void append_pending_chunk();
    // Appends every step still waiting: done before anything reads or
    // changes the rows, so they always come in the order they were sent.
    void append_pending();
    void scroll_to_last_row();
    int current_row() const;
    void set_current_row(int row);
    // The current node, or nothing after logging that a station must be
    // chosen first.
    std::optional<QString> require_node();

    RequestService* request_service;
    MainWindowApp* main_window;
    PageTasks tasks;
    bool built = false;

    ProgramTableModel* model = nullptr;
    std::vector<ProgramTableModel::Step> pending;
    QTimer* pending_timer = nullptr;
    // The tallest editor's height, measured when the page is first shown.
    int min_row_height = 0;
    // By catalogue command and option, from fit_rows.
    QList<QList<int>> option_heights;

    QTableView* table = nullptr;
    QPushButton* read_buffer_button = nullptr;
    QCheckBox* execute_checkbox = nullptr;
    QPushButton* write_offline_cmd_to_buffer_button = nullptr;
    QPushButton* run_cur_cmd_button = nullptr;
    QPushButton* eeprom_button = nullptr;
    QPointer<QProgressDialog> write_buff_progress_dialog;
};
