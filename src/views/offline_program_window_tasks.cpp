// The offline page's work on files and on the node: the user-interface side
// of each operation, its task on the worker loop, and the slots its signals
// reach.
#include "views/offline_program_window.h"

#include "services/async_loop.h"
#include "services/command_set_file.h"
#include "services/errors.h"
#include "services/request_service.h"
#include "services/stop_point.h"
#include "views/main_window.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTableView>

namespace {

const char* const file_filter = "KVX208 command set files (*.mcmds)";

const char* const progress_dialog_style = R"(
QProgressDialog { background-color: #FFFFFF; border: 1px solid #E0E0E0; border-radius: 12px; padding: 10px; }
QProgressBar { border: 1px solid #CCCCCC; border-radius: 8px; background-color: #F8F8F8; height: 16px; margin-top: 10px; }
QProgressBar::chunk { background: qlineargradient(x1: 0, y1: 0, x2: 1, y2: 0, stop: 0 #6DB6FF, stop: 1 #4CAF50); border-radius: 8px; }
QLabel { font-size: 12px; color: #555555; font-weight: bold; }
)";

// Emits a page signal from a task, unless the page is gone.
template <typename Signal, typename... Args>
void tell(const OfflineProgramWindow::Guard& page, Signal signal, Args&&... args) {
    // The guard reads as null once the page is destroyed; the signal and its arguments are then
    // dropped and the task goes on.
    if (OfflineProgramWindow* p = page.data())
        emit(p->*signal)(std::forward<Args>(args)...);
}

// Rows are numbered from 0 for step_of. One bad row throws out of the loop, so callers get a full
// list or none.
QList<OfflineCmd> steps_of(const QList<OfflineProgramWindow::RowCapture>& rows) {
    QList<OfflineCmd> steps;
    steps.reserve(rows.size());
    for (qsizetype r = 0; r < rows.size(); ++r)
        steps.append(OfflineProgramWindow::step_of(rows[r], int(r)));
    return steps;
}

} // namespace

std::optional<QString> OfflineProgramWindow::require_node() {
    // Taken once and handed back, so the node that was checked is the node the caller uses, even
    // if node_id changes meanwhile.
    std::optional<QString> node = node_id.get();
    if (!node)
        tasks.log(tr("请先选择站点。"));
    return node;
}

// Command set files.

void OfflineProgramWindow::save_to_file() {
    ensure_built();
    QString path = QFileDialog::getSaveFileName(this, tr("保存文件"), QString(),
                                                QString::fromLatin1(file_filter));
    if (path.isEmpty())
        return;
    // The load dialog lists *.mcmds only: a name typed without an extension
    // gets it, so the program can be found again.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".mcmds");
    // capture_rows runs here, before the submit: the task works on these copies and needs no
    // widget, so it takes no page guard.
    tasks.submit(tr("保存"), [path, rows = capture_rows()] { save_to_file_async(path, rows); });
}

void OfflineProgramWindow::save_to_file_async(const QString& path, const QList<RowCapture>& rows) {
    // Every row is checked before the file is touched, and the file is
    // replaced only once it is complete: a failed save leaves the old file.
    CommandSetFile::write(path, steps_of(rows));
}

void OfflineProgramWindow::load_from_file() {
    ensure_built();
    const QString path = QFileDialog::getOpenFileName(this, tr("打开文件"), QString(),
                                                      QString::fromLatin1(file_filter));
    if (path.isEmpty())
        return;
    tasks.submit(tr("加载"),
                 [page = Guard(this), path] { return load_from_file_async(page, path); });
}

// The path and the guard are taken by value because the coroutine's frame must own them across
// each co_await. The loop tests the guard before each step and ends early once the page is gone.
// Nothing here clears the table, so the steps join the rows already there; if reading fails
// midway, those sent before stay.
QCoro::Task<> OfflineProgramWindow::load_from_file_async(Guard page, QString path) {
    CommandSetFile file(path);
    while (!file.at_end() && page) {
        const OfflineCmd step = file.next();
        tell(page, &OfflineProgramWindow::fill_table_signal, step.cmd, step.option, step.value);
        // Gives the loop a turn after each step, so a long file does not hold up other tasks.
        co_await AsyncLoop::yield();
    }
}

// Program transfer.

void OfflineProgramWindow::read_command_buffer() {
    ensure_built();
    const std::optional<QString> node = require_node();
    if (!node)
        return;
    // Disabled only after the node check, since an early return would leave no task to enable it
    // again.
    read_buffer_button->setEnabled(false);
    tasks.submit_action(tr("读命令Buffer"),
                        [page = Guard(this), service = request_service, node = *node] {
                            return read_command_buffer_async(page, service, node);
                        });
}

QString OfflineProgramWindow::read_command_buffer_async(Guard page, RequestService* service,
                                                        const QString& node) {
    // Runs on return and on a throw, so the button comes back whichever way the read ends.
    const auto restore =
        qScopeGuard([page] { tell(page, &OfflineProgramWindow::restore_button_signal); });
    // Sent before the clear: if this throws, the table keeps its rows.
    service->offline_auto_run(node, 0);
    // Unticked once the node was told, not before.
    tell(page, &OfflineProgramWindow::auto_run_told_signal, false);
    tell(page, &OfflineProgramWindow::clear_table_signal);
    const std::optional<int> count = service->get_offline_cmd_num(node);
    // Unknown is not empty: the table stays empty and says why.
    if (!count)
        throw ProtocolError(QStringLiteral("node %1 gave no step count (/%1?b2); the table shows "
                                           "nothing of its buffer")
                                .arg(node));
    // A count of 0 or below asks for no step; -1, say, skips the loop and the result line shows 0.
    // If the node reports 5 steps and gives no reply for step 3, steps 0, 1 and 2 have been sent
    // to the table already and stay there.
    for (int i = 0; i < *count; ++i) {
        const std::optional<OfflineCmd> step = service->get_offline_cmd(node, i);
        if (!step)
            throw ProtocolError(QStringLiteral("node %1 gave no reply for step %2 of %3")
                                    .arg(node)
                                    .arg(i)
                                    .arg(*count));
        tell(page, &OfflineProgramWindow::fill_table_signal, step->cmd, step->option, step->value);
    }
    return tr("{node}：已读取缓冲区中的 {count} 步")
        .replace(QStringLiteral("{node}"), PageTasks::node_name(node))
        .replace(QStringLiteral("{count}"), QString::number(std::max(*count, 0)));
}

void OfflineProgramWindow::write_offline_cmd_to_buffer() {
    ensure_built();
    const std::optional<QString> node = require_node();
    if (!node)
        return;
    write_offline_cmd_to_buffer_button->setEnabled(false);
    // The rows are captured at the click, so edits made while the task runs do not reach the node.
    tasks.submit_action(tr("写命令到Buffer"), [page = Guard(this), service = request_service,
                                               node = *node, rows = capture_rows()] {
        return write_offline_cmd_to_buffer_async(page, service, node, rows);
    });
}

QString OfflineProgramWindow::write_offline_cmd_to_buffer_async(Guard page,
                                                                RequestService* service,
                                                                const QString& node,
                                                                const QList<RowCapture>& rows) {
    // Declared before the row check so that a bad row, too, gives the button back. Scope guards
    // run in reverse order, so this one goes last, after the dialog is told to close.
    const auto enable = qScopeGuard([page] {
        tell(page, &OfflineProgramWindow::enable_write_offline_cmd_to_buffer_button_signal);
    });
    // All rows are checked before the first frame: a bad row must not leave
    // the node with a count of N steps of which only some were written.
    const QList<OfflineCmd> steps = steps_of(rows);
    tell(page, &OfflineProgramWindow::create_write_buff_progress_dialog_signal, int(steps.size()));
    const auto close = qScopeGuard(
        [page] { tell(page, &OfflineProgramWindow::close_write_buff_progress_dialog_signal); });
    // The bar counts the steps the node has answered, nothing more: a write
    // that fails stops it short of full.
    try {
        // A done of 0 is taken to mean that auto-run is off and no step is answered yet. For 3
        // steps, 0 unticks the box, then 1, 2 and 3 move the bar.
        service->write_program(node, steps, [page](int done, int) {
            if (done == 0)
                tell(page, &OfflineProgramWindow::auto_run_told_signal, false);
            else
                tell(page, &OfflineProgramWindow::set_write_buff_progress_dialog_value_signal,
                     done);
        });
    } catch (const stop_point::TaskStopped& e) {
        // Leaving the program is no moment to offer anything.
        if (!stop_point::leave_requested())
            tell(page, &OfflineProgramWindow::buffer_write_incomplete_signal,
                 QString::fromUtf8(e.what()));
        // Passed on so that the task ends as stopped and no success line is returned.
        throw;
    } catch (const NoAnswerError& e) {
        // Besides a stop, only a missing answer offers the rewrite; other exceptions leave without
        // one.
        tell(page, &OfflineProgramWindow::buffer_write_incomplete_signal,
             QString::fromUtf8(e.what()));
        throw;
    }
    return tr("{node}：已写入 {count} 步到缓冲区（自动运行已关闭）")
        .replace(QStringLiteral("{node}"), PageTasks::node_name(node))
        .replace(QStringLiteral("{count}"), QString::number(steps.size()));
}

void OfflineProgramWindow::run_current_command() {
    ensure_built();
    const std::optional<QString> node = require_node();
    if (!node)
        return;
    run_cur_cmd_button->setEnabled(false);
    append_pending();
    // Left empty when no row is current; the task raises that as a UsageError, so it is reported
    // like its other failures.
    std::optional<QString> position;
    const int row = current_row();
    if (row >= 0)
        position = table->model()->index(row, ProgramTableModel::number_column).data().toString();
    tasks.submit(tr("试运行当前命令"),
                 [page = Guard(this), service = request_service, node = *node, position] {
                     run_current_command_async(page, service, node, position);
                 });
}

void OfflineProgramWindow::run_current_command_async(Guard page, RequestService* service,
                                                     const QString& node,
                                                     std::optional<QString> position) {
    const auto enable = qScopeGuard(
        [page] { tell(page, &OfflineProgramWindow::enable_run_cur_cmd_button_signal); });
    if (!position)
        throw UsageError(tr("没有选中的行：没有可运行的步骤"));
    bool ok = false;
    // toInt gives 0 on failure, so ok must be tested or unreadable text would run step 0.
    const int index = position->toInt(&ok);
    if (!ok)
        throw UsageError(tr("“%1”不是步骤号").arg(*position));
    service->run_current_command(node, index);
}

void OfflineProgramWindow::write_offline_cmd_to_flash() {
    ensure_built();
    const std::optional<QString> node = require_node();
    if (!node)
        return;
    eeprom_button->setEnabled(false);
    tasks.submit(tr("写入EEPROM"), [page = Guard(this), service = request_service, node = *node] {
        write_offline_cmd_to_flash_async(page, service, node);
    });
}

void OfflineProgramWindow::write_offline_cmd_to_flash_async(Guard page, RequestService* service,
                                                            const QString& node) {
    // Covers a throw from store_program as well, so a failed store gives the button back too.
    const auto enable =
        qScopeGuard([page] { tell(page, &OfflineProgramWindow::enable_eeprom_button_signal); });
    service->store_program(node);
}

void OfflineProgramWindow::offline_auto_run(int state) {
    const std::optional<QString> node = require_node();
    if (!node)
        return;
    // Any other state, Qt::PartiallyChecked included, counts as off.
    const bool checked = state == Qt::Checked;
    tasks.submit(tr("离线执行"),
                 [page = Guard(this), service = request_service, node = *node, checked] {
                     offline_auto_run_async(page, service, node, checked);
                 });
}

void OfflineProgramWindow::offline_auto_run_async(Guard page, RequestService* service,
                                                  const QString& node, bool checked) {
    // Failed or stopped: the box goes back to what it showed before the click.
    auto restore = qScopeGuard(
        [page, checked] { tell(page, &OfflineProgramWindow::auto_run_told_signal, !checked); });
    // If ticking the box leads here and this throws, checked is true and the guard sends false,
    // which unticks it.
    service->offline_auto_run(node, checked ? 1 : 0);
    // Must follow the request and precede the return: a guard still armed would undo the state
    // just confirmed.
    restore.dismiss();
    tell(page, &OfflineProgramWindow::auto_run_told_signal, checked);
}

// Slots of the task signals.

void OfflineProgramWindow::show_auto_run(bool on) {
    ensure_built();
    // What the node was told, not a choice of the user: no request of its own.
    const QSignalBlocker blocker(execute_checkbox);
    execute_checkbox->setChecked(on);
}

void OfflineProgramWindow::restore_button() {
    ensure_built();
    read_buffer_button->setEnabled(true);
}

void OfflineProgramWindow::enable_write_offline_cmd_to_buffer_button() {
    ensure_built();
    write_offline_cmd_to_buffer_button->setEnabled(true);
}

void OfflineProgramWindow::enable_run_cur_cmd_button() {
    ensure_built();
    run_cur_cmd_button->setEnabled(true);
}

void OfflineProgramWindow::enable_eeprom_button() {
    ensure_built();
    eeprom_button->setEnabled(true);
}

void OfflineProgramWindow::create_write_buff_progress_dialog(int num) {
    // deleteLater leaves the old dialog alive until control is back in the event loop, while the
    // pointer moves to the new one at once.
    if (write_buff_progress_dialog)
        write_buff_progress_dialog->deleteLater();
    auto* dialog = new QProgressDialog(this);
    write_buff_progress_dialog = dialog;
    dialog->setObjectName(QStringLiteral("write_buff_progress_dialog"));
    dialog->setWindowTitle(tr("写入中"));
    dialog->setLabelText(tr("正在写入缓冲区，请稍候..."));
    // Nothing here connects a cancel to the write task, so the dialog shows no Cancel button.
    dialog->setCancelButton(nullptr);
    // Full is not done: the write task closes it.
    dialog->setAutoClose(false);
    // With auto reset on, setValue(num) would reset the bar at the last step.
    dialog->setAutoReset(false);
    // An empty program gives the range 0 to 0, which Qt draws as a busy bar.
    dialog->setRange(0, num);
    dialog->setValue(0);
    // In a modal progress dialog setValue also processes events, which could re-enter the page's
    // slots from within set_write_buff_progress_dialog_value.
    dialog->setWindowModality(Qt::NonModal);
    dialog->setFixedSize(460, 70);
    dialog->setStyleSheet(QString::fromLatin1(progress_dialog_style));
    dialog->show();
}

void OfflineProgramWindow::set_write_buff_progress_dialog_value(int value) {
    // Null before the first write; a value with no dialog is dropped.
    if (write_buff_progress_dialog)
        write_buff_progress_dialog->setValue(value);
}

void OfflineProgramWindow::offer_buffer_write_again(const QString& what_happened) {
    // On the heap because open() returns at once; WA_DeleteOnClose frees the box when it is
    // closed, and the page as parent frees it otherwise.
    auto* box = new QMessageBox(QMessageBox::Warning, tr("写入缓冲区未完成"),
                                tr("程序没有完整写入节点的缓冲区。"), QMessageBox::NoButton, this);
    box->setObjectName(QStringLiteral("buffer_write_incomplete"));
    box->setInformativeText(what_happened);
    QPushButton* again = box->addButton(tr("重新写入"), QMessageBox::AcceptRole);
    QPushButton* close = box->addButton(tr("关闭"), QMessageBox::RejectRole);
    // Enter and Escape both land on closing, so only a deliberate choice writes to the node again.
    box->setDefaultButton(close);
    box->setEscapeButton(close);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Goes through the slot, so the node and rows are read afresh at the click, and the write can
    // differ from the one that failed.
    connect(box, &QMessageBox::buttonClicked, this, [this, again](QAbstractButton* clicked) {
        if (clicked == again)
            write_offline_cmd_to_buffer();
    });
    box->open();
}

// close() only hides the dialog, as it has no WA_DeleteOnClose; the next create call deletes it,
// or the page does as its parent.
void OfflineProgramWindow::close_write_buff_progress_dialog() {
    if (write_buff_progress_dialog)
        write_buff_progress_dialog->close();
}
