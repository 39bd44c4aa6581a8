#pragma once

#include "model/version.h"
#include "services/baud_search.h"

#include <QDialog>
#include <QList>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class BaudSearchResults;
class MainWindowApp;
class QComboBox;
class QLabel;
class QModelIndex;
class QProgressBar;
class QPushButton;
class QTableView;

// Finds nodes at every offered baud rate. The search is one worker task: it
// waits its turn behind the task that holds the line, and from its first
// frame at another rate until the port is back at the user's rate nothing
// else runs on the worker, so no other task's frame goes out at a foreign
// rate. A node found at another rate can be moved to the user's rate, after
// which the main window scans again so that its station list shows it.
// The nodes found are a table (BaudSearchResults) whose move buttons are
// cells: clicked, or Space or Enter on the current one.
// The tasks are in baud_search_dialog_tasks.cpp.
class BaudSearchDialog : public QDialog {
    Q_OBJECT

public:
    enum class Outcome { waiting, running, done, stopped, failed };
    Q_ENUM(Outcome)
    // The addresses asked at each rate are 1 to this.
    static constexpr int last_station = 15;

    // Each start takes the connection settings the main window has confirmed.
    explicit BaudSearchDialog(MainWindowApp* main_window);
    ~BaudSearchDialog() override;

    // Shows the main window's dialog, made at the first call; refuses that
    // first call, with a log line, without a connection. The search starts
    // from the dialog's start button, once the user has chosen the mode.
    static BaudSearchDialog* open_for(MainWindowApp* main_window);

    // Before start(): the rates tried (default every offered rate), and the
    // reply wait (0 keeps the device layer's).
    void set_rates(const QList<int>& rates);
    void set_reply_timeout_ms(int ms);

    // Submits the search in the mode chosen (unknown: plain, then check mode
    // per address); false, with a log line, without a connection.
    bool start();
    // From start() until the search, or a move, has ended.
    bool busy() const { return busy_; }
    Outcome outcome() const { return outcome_; }
    // The rate the port comes back to; unknown when no rate was confirmed.
    std::optional<int> own_rate() const { return own_rate_; }

public slots:
    // Ends the search at once, inside the reply wait under way.
    void cancel();
    // Escape and the window's close button cancel a running search.
    void reject() override;

public:
    // UI thread: what the tasks report. Public so that a layout check can
    // fill the dialog with representative content.
    void show_asking(int rate, int number, int step);
    void show_found(const KVX208_version& version, int rate);
    void show_ended(Outcome outcome, const QString& failure);
    void show_moved(int row, const std::optional<KVX208_version>& version, const QString& failure);

signals:
    // Emitted on the UI thread once the dialog shows each report.
    void asking_signal(int rate, int number);
    void ended_signal(BaudSearchDialog::Outcome outcome);
    void moved_signal(int row);

private:
    BaudSearch::LineSettings settings() const;
    // The nodes' mode as chosen: unknown, plain (false) or check mode (true).
    std::optional<bool> chosen_mode() const;
    // What the search costs on a line where nobody answers.
    void show_estimate();
    void move_row(int row);
    // The worker tasks of a search and of a move; their reports come back
    // through show_asking() ... show_moved().
    void submit_search();
    void submit_move(int row);
    // The move buttons take clicks while the line is open and nothing runs.
    void update_moves();
    // Columns as wide as their texts, the table as wide as its columns.
    void fit_table();
    void rescan();

    MainWindowApp* main_window_;
    QList<int> rates_;
    int reply_timeout_ms_ = 0;
    std::optional<int> own_rate_;
    // The line's state as the main window last told it.
    bool line_connected_ = false;
    // Shared with the tasks: the dialog may be gone before they end.
    std::shared_ptr<std::atomic_bool> cancel_ = std::make_shared<std::atomic_bool>(false);
    bool busy_ = false;
    Outcome outcome_ = Outcome::waiting;
    BaudSearchResults* results_ = nullptr;

    QComboBox* mode_combo_ = nullptr;
    QLabel* estimate_label_ = nullptr;
    QPushButton* start_button_ = nullptr;
    QLabel* status_label_ = nullptr;
    QProgressBar* progress_ = nullptr;
    QTableView* table_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
    QPushButton* close_button_ = nullptr;
};
