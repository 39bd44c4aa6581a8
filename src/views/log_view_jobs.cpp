// The communication log's work on threads of its own: finding text, and
// saving the whole log, each over a snapshot of the lines.
#include "views/log_view.h"

#include "services/app_paths.h"
#include "views/log_find_bar.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

// Runs on the calling thread until the search ends. The search goes over store lines rather than
// rows, so the match is turned into a row before it is scrolled to.
bool LogView::find(const QString& needle, bool upward, bool include_current) {
    if (row_count() == 0 || needle.isEmpty())
        return false;
    qsizetype start = current_row() < 0 ? -1 : current_line_;
    if (start < 0) {
        // Nothing chosen yet: the reader stands at the newest line.
        start = upward ? store().size() - 1 : 0;
        include_current = true;
    }
    const qsizetype line = LogRows::search(store(), needle, start, upward, include_current,
                                           hide_polls(), nullptr);
    if (line < 0)
        return false;
    anchor_line_ = current_line_ = line;
    ensure_row_visible(rows_.row_of_line(line), true);
    viewport()->update();
    return true;
}

// The flag stops the worker, which shares ownership of it, so dropping this reference is harmless.
// Raising the serial covers a worker already past its last look at the flag: its queued result no
// longer matches in on_find_done().
void LogView::cancel_find() {
    if (find_cancel_)
        *find_cancel_ = true;
    find_cancel_.reset();
    ++find_serial_;
}

void LogView::find_in_background(const QString& needle, bool upward, bool include_current) {
    // Comes before the early return, so that an empty needle also ends the search under way, and
    // before the serial is read below.
    cancel_find();
    if (row_count() == 0 || needle.isEmpty()) {
        emit find_done_signal(false);
        return;
    }
    qsizetype start = current_row() < 0 ? -1 : current_line_;
    if (start < 0) {
        start = upward ? store().size() - 1 : 0;
        include_current = true;
    }
    // What the keystroke costs this thread: a snapshot, which shares the
    // pages, and a hand-over.
    auto cancel = std::make_shared<std::atomic_bool>(false);
    find_cancel_ = cancel;
    const quint64 serial = find_serial_;
    // The worker reads the snapshot and copies of the arguments, not the view's own state, which
    // may change on this thread meanwhile.
    jobs_.start([this, snapshot = store().snapshot(), needle, start, upward, include_current,
                 skip_polls = hide_polls(), cancel, serial] {
        const qsizetype line = LogRows::search(*snapshot, needle, start, upward, include_current,
                                               skip_polls, cancel.get());
        // A cancelled search posts nothing, so find_done_signal is not emitted for it.
        if (*cancel)
            return;
        // A number survives older lines leaving memory meanwhile.
        const qint64 number = line < 0 ? -2 : snapshot->number(line);
        // The result is queued to the view's thread, the one on which the selection, the find bar
        // and the serial are used.
        QMetaObject::invokeMethod(
            this, [this, serial, number, line] { on_find_done(serial, number, line >= 0); },
            Qt::QueuedConnection);
    });
}

void LogView::on_find_done(quint64 serial, qint64 number, bool found) {
    if (serial != find_serial_)
        return;
    find_cancel_.reset();
    // The note matched (-1), or a line that has left memory since.
    const qsizetype line = !found        ? -1
                           : number == -1 ? (store().dropped() > 0 ? 0 : -1)
                                          : store().line_of_number(number);
    if (line >= 0) {
        anchor_line_ = current_line_ = line;
        ensure_row_visible(rows_.row_of_line(line), true);
        viewport()->update();
    }
    // Tests the line, not `found`: a match that has left memory since is reported as not found.
    find_bar_->show_found(line >= 0);
    emit find_done_signal(line >= 0);
}

void LogView::on_find_text_edited(const QString& text) {
    // Typing refines the match in place; with nothing chosen yet it finds
    // the newest line that matches.
    if (text.isEmpty()) {
        // Without this, a late result could put a status back beside the emptied field.
        cancel_find();
        find_bar_->clear_status();
        return;
    }
    // With a row chosen the search goes down from it, and the row itself may match again: going
    // from "ab" to "abc" stays there if it holds both.
    find_in_background(text, current_row() < 0, true);
}

void LogView::find_from_bar(bool upward) {
    if (find_bar_->isHidden())
        open_find_bar();
    const QString needle = find_bar_->text();
    if (needle.isEmpty()) {
        find_bar_->clear_status();
        return;
    }
    // The current row is left out, so repeating the command moves on to another match.
    find_in_background(needle, upward);
}

bool LogView::save(const QString& path, QString* error) const {
    return LogRows::write_file(store(), path, error, nullptr);
}

// saving_ is set here and cleared in the queued call below, both on the view's thread, so it needs
// no lock although the writing happens elsewhere.
bool LogView::save_in_background(const QString& path) {
    if (saving_)
        return false;
    saving_ = true;
    auto cancel = std::make_shared<std::atomic_bool>(false);
    save_cancel_ = cancel;
    jobs_.start([this, snapshot = store().snapshot(), path, cancel] {
        QString error;
        LogRows::write_file(*snapshot, path, &error, cancel.get());
        if (*cancel)
            return;
        QMetaObject::invokeMethod(
            this,
            [this, path, error] {
                // Cleared before the signals go out, so that a slot connected to them can start
                // the next save at once.
                saving_ = false;
                save_cancel_.reset();
                emit save_done_signal(path, error);
                if (!error.isEmpty())
                    emit save_failed_signal(tr("日志未能保存到 %1：%2")
                                                .arg(QDir::toNativeSeparators(path), error));
            },
            Qt::QueuedConnection);
    });
    return true;
}

void LogView::save_with_dialog() {
    // The folder of the last accepted save is offered again, after AppPaths has had its say on it.
    save_dir_ = AppPaths::proposed_folder(save_dir_);
    const QString name =
        QStringLiteral("kvx208-log-%1.txt")
            .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")));
    QFileDialog dialog(this, tr("保存日志"), save_dir_, tr("文本文件 (*.txt);;所有文件 (*)"));
    dialog.setObjectName(QStringLiteral("log_save_dialog"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(QStringLiteral("txt"));
    dialog.selectFile(QDir(save_dir_).filePath(name));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString path = dialog.selectedFiles().constFirst();
    // Remembered on acceptance, whether or not the write then succeeds.
    save_dir_ = QFileInfo(path).absolutePath();
    // The lines as they are now go to the file; the window goes on meanwhile.
    if (!save_in_background(path))
        emit save_failed_signal(tr("日志未能保存到 %1：%2")
                                    .arg(QDir::toNativeSeparators(path), tr("上一次保存尚未完成")));
}
