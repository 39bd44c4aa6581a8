#pragma once

#include "views/log_rows.h"

#include <QAbstractScrollArea>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class LogArchive;
class LogFindBar;
class QAction;
class QWidget;

// The communication log's view: read-only rows of plain text, one per line,
// painted only where visible, so neither memory nor the scroll range grows
// with the text's pixel height. Whole lines are selected and copied; Ctrl+F
// opens a find bar at its foot. Following the newest line pauses while the
// find bar is open or a mouse button is held in the rows.
// A station left running for months: at most max_lines() lines stay in
// memory; older ones leave it (handed to the archive first, when there is
// one), and one line at the top says how many. Saving and the find bar's
// searches run on threads of their own, over a snapshot of the lines.
// The lines and the rows shown are a LogRows; the find bar a LogFindBar;
// the searches and saves are in log_view_jobs.cpp.
class LogView : public QAbstractScrollArea {
    Q_OBJECT

public:
    static constexpr qsizetype default_max_lines = LogRows::default_max_lines;

    explicit LogView(QWidget* parent = nullptr);
    // Waits for a save or search under way.
    ~LogView() override;

    // Appends `text` as one line, or several when it holds line breaks;
    // `msecs` is its arrival time in milliseconds since the epoch.
    void append_line(const QString& text, bool poll, qint64 msecs);
    void clear();

    // Lines kept in memory, the note about older ones not counted; at least
    // one. Lowering it drops the oldest lines now.
    qsizetype max_lines() const { return rows_.max_lines(); }
    void set_max_lines(qsizetype lines);
    // Where the lines that leave memory go first; none: they are dropped.
    void set_archive(std::shared_ptr<LogArchive> archive) { rows_.set_archive(std::move(archive)); }
    const std::shared_ptr<LogArchive>& archive() const { return rows_.archive(); }

    // Every line kept, hidden polls included.
    const LogStore& store() const { return rows_.store(); }
    qsizetype line_count() const { return store().size(); }
    QString line_text(qsizetype line) const { return store().text(line); }
    // When the line was logged, in milliseconds since the epoch.
    qint64 line_msecs(qsizetype line) const { return store().msecs(line); }

    // The rows shown: every line, or every line but the polls; with the
    // time in front when times are shown.
    qsizetype row_count() const { return rows_.row_count(); }
    QString row_text(qsizetype row) const { return rows_.row_text(row); }
    // Where a row is painted, in the viewport's coordinates.
    QRect row_rect(qsizetype row) const;
    qsizetype first_visible_row() const;

    bool show_times() const { return rows_.show_times(); }
    void set_show_times(bool show);
    bool hide_polls() const { return rows_.hide_polls(); }
    void set_hide_polls(bool hide);

    QString placeholder_text() const { return placeholder_; }
    void set_placeholder_text(const QString& text);

    // The selected rows as shown, one per line.
    QString selected_text() const;
    void select_all();
    void copy() const;

    // Ctrl+F: shows the find bar and puts the focus in its field.
    QAction* find_action() const { return find_action_; }
    void open_find_bar();
    void close_find_bar();
    // Selects and shows the next row holding `needle` (case ignored), up
    // (older) or down (newer) from the current row, wrapping at the ends.
    // `include_current` lets the current row match again, as while typing.
    bool find(const QString& needle, bool upward, bool include_current = false);
    // The same on a thread of its own, as the find bar does: returns at
    // once; find_done_signal tells the outcome. A new search, or a change of
    // the rows shown, ends the one under way.
    void find_in_background(const QString& needle, bool upward, bool include_current = false);
    bool finding() const { return bool(find_cancel_); }

    // Writes the whole log, hidden polls included, as UTF-8 with ISO 8601
    // times, through a QSaveFile: the file is whole or left as it was.
    bool save(const QString& path, QString* error) const;
    // The same on a thread of its own, from the lines as they are now;
    // save_done_signal tells the outcome. False while a save is under way.
    bool save_in_background(const QString& path);
    bool saving() const { return saving_; }
    // Asks for a file name and saves in the background; save_failed_signal
    // brings the sentence describing a failure, for the caller's status line.
    void save_with_dialog();

signals:
    void find_done_signal(bool found);
    // `error` is empty when the file was written.
    void save_done_signal(const QString& path, const QString& error);
    void save_failed_signal(const QString& sentence);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void place_find_bar();
    // Keeps the lines in memory within max_lines(); the selection and the
    // reader's place follow the lines that stay.
    void trim();
    void cancel_find();
    void on_find_done(quint64 serial, qint64 number, bool found);
    // Runs once after a burst of appends: scroll ranges, following, paint.
    void schedule_sync();
    void sync();
    bool following() const;
    void update_metrics();
    void update_scroll_bars();
    qsizetype row_at(int y) const;
    qsizetype current_row() const;
    int full_rows() const;
    void move_current(qsizetype row, bool extend);
    void ensure_row_visible(qsizetype row, bool centre);
    void on_find_text_edited(const QString& text);
    void find_from_bar(bool upward);

    LogRows rows_;
    QString placeholder_;
    // Selection as store lines, so appends and hiding polls leave it alone.
    qsizetype anchor_line_ = -1;
    qsizetype current_line_ = -1;
    bool dragging_ = false;
    bool sync_pending_ = false;
    int row_height_ = 1;
    int time_width_ = 0;
    // Widest row painted so far: the rows scroll sideways as far as any
    // row seen needs; measuring every line on arrival would cost more.
    int text_width_ = 0;
    int max_char_width_ = 1;
    int margin_ = 4;

    QAction* find_action_ = nullptr;
    LogFindBar* find_bar_ = nullptr;
    QString save_dir_;

    // The search under way: set to end it. Its results carry their serial;
    // only the newest search's are shown.
    std::shared_ptr<std::atomic_bool> find_cancel_;
    quint64 find_serial_ = 0;
    bool saving_ = false;
    std::shared_ptr<std::atomic_bool> save_cancel_;
    QThreadPool jobs_;
};
