#pragma once

#include "model/log_store.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <vector>

class LogArchive;

// What the communication log holds and shows, apart from painting: every
// line kept (LogStore), the rows shown (every line, or every line but the
// status polls), each row's text with or without its time, and the limit
// on the lines kept in memory, with the note that says how many have left.
// Lines are numbered in the store; rows in what is shown.
class LogRows {
    Q_DECLARE_TR_FUNCTIONS(LogRows)

public:
    // About 80 MB of lines as the transport logs them.
    static constexpr qsizetype default_max_lines = 2'000'000;

    // Appends `text` as one line, or several when it holds line breaks.
    void append(const QString& text, bool poll, qint64 msecs);
    void clear();

    const LogStore& store() const { return store_; }

    // How the lines held moved when older ones left memory: each by
    // `shift`, but the note, which stays first.
    struct Shift {
        bool had_note = false;
        qsizetype shift = 0;
        // The line's number now; -1 when it has left.
        qsizetype moved(qsizetype line) const;
    };
    qsizetype max_lines() const { return max_lines_; }
    // At least one; takes effect at the next trim().
    void set_max_lines(qsizetype lines) { max_lines_ = std::max<qsizetype>(1, lines); }
    // Keeps the lines in memory within max_lines(), dropping a good many at
    // once (handed to the archive first, when there is one); nothing when
    // nothing was dropped.
    std::optional<Shift> trim();
    void set_archive(std::shared_ptr<LogArchive> archive) { archive_ = std::move(archive); }
    const std::shared_ptr<LogArchive>& archive() const { return archive_; }

    qsizetype row_count() const;
    qsizetype line_of_row(qsizetype row) const;
    // The row of `line`, or of the first shown line after it.
    qsizetype row_of_line(qsizetype line) const;
    QString row_text(qsizetype row) const { return row_text_of_line(line_of_row(row)); }
    QString row_text_of_line(qsizetype line) const;
    // "HH:mm:ss.zzz" of a time in milliseconds since the epoch.
    QString time_text(qint64 msecs) const;

    bool show_times() const { return show_times_; }
    void set_show_times(bool show) { show_times_ = show; }
    bool hide_polls() const { return hide_polls_; }
    void set_hide_polls(bool hide);

    // The line holding `needle` (case ignored) nearest to `start` (a line of
    // `store`) going up (older) or down (newer), wrapping at the ends;
    // `start` itself only with `include_start`. Polls are passed over with
    // `skip_polls`. -1: none, or stopped by `stop`.
    static qsizetype search(const LogStore& store, const QString& needle, qsizetype start,
                            bool upward, bool include_start, bool skip_polls,
                            const std::atomic_bool* stop);
    // Writes every line of `store` with its ISO 8601 time, whole or not at all.
    static bool write_file(const LogStore& store, const QString& path, QString* error,
                           const std::atomic_bool* stop);

private:
    void add_one(QStringView text, bool poll, qint64 msecs);
    // How many lines have left memory, and whether these last ones went to
    // the archive.
    QString drop_note(qint64 dropped, bool archived) const;

    LogStore store_;
    // The shown lines while polls are hidden, in order; empty otherwise.
    std::vector<quint32> shown_;
    bool show_times_ = false;
    bool hide_polls_ = false;
    qsizetype max_lines_ = default_max_lines;
    std::shared_ptr<LogArchive> archive_;
    // The clock part of the times shown, for the second last formatted.
    mutable qint64 clock_second_ = -1;
    mutable QString clock_text_;
};
