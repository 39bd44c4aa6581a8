// The communication log's menu, its line limit and its file.
#include "views/main_window.h"

#include "services/app_paths.h"
#include "services/log_archive.h"
#include "views/log_view.h"

#include <QAction>
#include <QInputDialog>
#include <QMenu>

#include <memory>

void MainWindowApp::set_log_max_lines(qsizetype lines) {
    log_viewer->set_max_lines(lines);
}

void MainWindowApp::show_log_viewer_context_menu(const QPoint& position) {
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("log_viewer_menu"));
    // The returned pointers matter later: the entry chosen is recognised by comparing them with
    // what exec() returns.
    const auto add = [&menu](const QString& text, const char* name) {
        QAction* action = menu.addAction(text);
        action->setObjectName(QString::fromLatin1(name));
        return action;
    };
    QAction* clear = add(tr("清除"), "log_clear_action");
    QAction* times = add(tr("显示时间"), "log_show_times_action");
    times->setCheckable(true);
    times->setChecked(log_viewer->show_times());
    QAction* polls = add(tr("隐藏状态轮询"), "log_hide_polls_action");
    polls->setCheckable(true);
    polls->setChecked(log_viewer->hide_polls());
    menu.addSeparator();
    // The view's own action, borrowed by the menu and not deleted with it. It needs no branch
    // below.
    menu.addAction(log_viewer->find_action());
    QAction* save = add(tr("保存日志…"), "log_save_action");
    menu.addSeparator();
    QAction* lines = add(tr("内存中保留的行数…"), "log_max_lines_action");
    QAction* file = add(tr("移出内存的行写入文件"), "log_file_action");
    file->setCheckable(true);
    file->setChecked(log_file());
    // A scroll area reports the position in its viewport's coordinates.
    QAction* chosen = menu.exec(log_viewer->viewport()->mapToGlobal(position));
    // A menu closed without a choice gives null, which matches no branch. A checkable entry has
    // already toggled by now, so isChecked() is the state the user wants, not the one set above.
    if (chosen == clear)
        clear_log_viewer();
    else if (chosen == times)
        log_viewer->set_show_times(times->isChecked());
    else if (chosen == polls)
        log_viewer->set_hide_polls(polls->isChecked());
    else if (chosen == save)
        log_viewer->save_with_dialog();
    else if (chosen == lines)
        ask_log_max_lines();
    else if (chosen == file)
        set_log_file(file->isChecked());
}

void MainWindowApp::ask_log_max_lines() {
    QInputDialog dialog(this);
    dialog.setObjectName(QStringLiteral("log_max_lines_dialog"));
    dialog.setWindowTitle(tr("内存中保留的行数"));
    dialog.setLabelText(tr("通信日志在内存中最多保留的行数（更早的行移出内存）："));
    dialog.setInputMode(QInputDialog::IntInput);
    dialog.setIntRange(int(min_log_lines), int(max_log_lines));
    dialog.setIntStep(100000);
    dialog.setIntValue(int(log_viewer->max_lines()));
    // Cancelling leaves the limit as it was. The dialog's range has already bounded the value.
    if (dialog.exec() == QDialog::Accepted)
        log_viewer->set_max_lines(dialog.intValue());
}

QString MainWindowApp::log_file_path() {
    return AppPaths::state_dir() + QStringLiteral("/communication.log");
}

// Read from the view itself: an attached archive is what "on" means, so there is no separate flag
// to keep in step.
bool MainWindowApp::log_file() const {
    return log_viewer->archive() != nullptr;
}

// Returns whether the requested state is in force. It is false just when the state directory can't
// be made; trouble the archive reports afterwards comes through its listener instead.
bool MainWindowApp::set_log_file(bool on) {
    if (!on) {
        // What was handed over is written first.
        log_viewer->set_archive(nullptr);
        return true;
    }
    // A repeated "on" keeps the present archive instead of starting a second one on the same path.
    if (log_file())
        return true;
    QString why;
    if (!AppPaths::make_state_dir(&why)) {
        show_failure(tr("通信日志文件无法写入：{reason}").replace(QStringLiteral("{reason}"), why));
        return false;
    }
    auto archive = std::make_shared<LogArchive>(log_file_path());
    const QString failed = tr("通信日志文件无法写入：{reason}");
    // Set before the view receives the archive, so that the first line handed over already has a
    // listener for its failure.
    archive->set_failure_listener(
        [this, failed](const QString& reason) {
            // Works on a copy, because replace() edits in place and the template must keep its
            // {reason} for the next report.
            show_failure(QString(failed).replace(QStringLiteral("{reason}"), reason));
        });
    log_viewer->set_archive(std::move(archive));
    return true;
}

void MainWindowApp::clear_log_viewer() {
    log_viewer->clear();
}
