/*
 * Runs the parameter file menu: export, import, compare and copy to nodes. Each action starts on
 * the page's thread, where it asks the page for the node or its field values and the user for a
 * path or the target nodes. Import ends there; the other three submit a task whose async_ function
 * gets copies of its inputs and talks to the node through RequestService. Results come back
 * through a Reply, which emits a signal on this object, and the slot or the copy dialog shows
 * them. If this object is gone by then, the reply is dropped.
 */
#include "views/param_file_actions.h"

#include "services/app_paths.h"
#include "services/errors.h"
#include "services/param_document.h"
#include "services/param_transfer.h"
#include "services/request_service.h"
#include "services/stop_point.h"
#include "services/value_checks.h"
#include "views/copy_to_nodes_dialog.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/param_compare_dialog.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>

#include <algorithm>

namespace {

const char* const file_filter = "KVX208 parameter files (*.json)";

using Outcome = CopyToNodesDialog::Outcome;

} // namespace

// The page is the QObject parent, so this object is deleted with it. Passing `this` to `tasks`
// makes it the owner that tasks.reply() reports to.
ParamFileActions::ParamFileActions(MotorControlWindow* page, RequestService* request_service,
                                   MainWindowApp* main_window)
    : QObject(page), page(page), request_service(request_service), main_window(main_window),
      tasks(request_service, main_window, this) {
    setObjectName(QStringLiteral("param_file_actions"));
    // Emitted by worker tasks; the slots run later on this thread.
    connect(this, &ParamFileActions::exported_signal, this, &ParamFileActions::on_exported,
            Qt::QueuedConnection);
    connect(this, &ParamFileActions::compared_signal, this, &ParamFileActions::on_compared,
            Qt::QueuedConnection);
}

QPushButton* ParamFileActions::build_button() {
    auto* file_button = new QPushButton(MotorControlWindow::tr("参数文件"));
    file_button->setObjectName(QStringLiteral("param_file_button"));
    auto* menu = new QMenu(file_button);
    menu->setObjectName(QStringLiteral("param_file_menu"));
    const auto add = [menu](const QString& text, const char* object_name) {
        QAction* action = menu->addAction(text);
        action->setObjectName(QString::fromLatin1(object_name));
        return action;
    };
    connect(add(MotorControlWindow::tr("导出参数…"), "export_params_action"), &QAction::triggered,
            this, &ParamFileActions::export_params);
    connect(add(MotorControlWindow::tr("导入参数…"), "import_params_action"), &QAction::triggered,
            this, &ParamFileActions::import_params);
    connect(add(MotorControlWindow::tr("与文件比较…"), "compare_params_action"),
            &QAction::triggered, this, &ParamFileActions::compare_with_file);
    connect(add(MotorControlWindow::tr("复制到节点…"), "copy_params_action"), &QAction::triggered,
            this, &ParamFileActions::copy_to_nodes);
    file_button->setMenu(menu);
    return file_button;
}

// Answers the next choose_path call in place of a file dialog, once. Such a path is returned as it
// stands: no extension is added and the remembered folder stays as it was.
void ParamFileActions::set_next_path(const QString& path) {
    next_path = path;
}

ParamCompareDialog* ParamFileActions::compare_dialog() const {
    return compare_dialog_;
}

CopyToNodesDialog* ParamFileActions::copy_dialog() const {
    return copy_dialog_;
}

// If node_number yields 1 the result is "节点 1"; if it yields nothing, the raw node text takes the
// number's place.
QString ParamFileActions::node_text(const QString& node) {
    const std::optional<int> number = value_checks::node_number(node);
    return tr("节点 {number}")
        .replace(QStringLiteral("{number}"), number ? QString::number(*number) : node);
}

void ParamFileActions::fail(const QString& line) const {
    tasks.log(line);
    main_window->show_failure(line);
}

// Returns nothing when the user cancels, which callers take as a silent end of the action. The
// suggested name matters only for saving.
std::optional<QString> ParamFileActions::choose_path(bool save, const QString& suggested_name) {
    if (next_path) {
        const QString path = *next_path;
        next_path.reset();
        return path;
    }
    const QString folder = AppPaths::proposed_folder(last_folder);
    const QString filter = QString::fromLatin1(file_filter);
    QString path = save ? QFileDialog::getSaveFileName(
                              page, tr("导出参数"), QDir(folder).filePath(suggested_name), filter)
                        : QFileDialog::getOpenFileName(page, tr("打开参数文件"), folder, filter);
    // Leaving here on a cancel keeps the folder of the last accepted path.
    if (path.isEmpty())
        return std::nullopt;
    // The open dialog lists *.json only: a name typed without an extension
    // gets it, so the file can be found again.
    if (save && QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".json");
    // Save and open share this folder, so an import after an export starts from where the file was
    // saved.
    last_folder = QFileInfo(path).absolutePath();
    return path;
}

// `failed_line` carries a {why} placeholder for the reader's message. The failure is already
// logged and shown when this returns nothing, so callers just return. Other exception types than
// FileFormatError pass through to the caller.
std::optional<ParamDocument> ParamFileActions::read_file(const QString& path,
                                                         const QString& failed_line) {
    try {
        return ParamDocument::read_file(path);
    } catch (const FileFormatError& e) {
        fail(QString(failed_line).replace(QStringLiteral("{why}"), QString::fromUtf8(e.what())));
        return std::nullopt;
    }
}

// Export: a fresh read, saved whole or not at all.

void ParamFileActions::export_params() {
    const std::optional<QString> node = page->node_for_file();
    if (!node)
        return;
    const std::optional<int> number = value_checks::node_number(*node);
    // Node number 3 suggests node3_params.json; a node without a number falls back to
    // node0_params.json.
    const std::optional<QString> path =
        choose_path(true, QStringLiteral("node%1_params.json").arg(number ? *number : 0));
    if (!path)
        return;
    // The lambda captures no `this`: it runs on the worker, where the page may be gone before it
    // ends. It holds copies of the node and path, and its way back is `reply`.
    tasks.submit(tr("导出参数"), [service = request_service, log = tasks.sink(),
                                  reply = tasks.reply<ParamFileActions>(), node = *node,
                                  path = *path] { async_export(service, log, reply, node, path); });
}

void ParamFileActions::async_export(RequestService* service, LogSink* log, Reply reply,
                                    QString node, QString path) {
    // Any failure, the read's or the file's, leaves no file behind and says so.
    auto failed = qScopeGuard([log, node, path] {
        log->log_message(tr("导出参数：{node} 未保存到 {path}。")
                      .replace(QStringLiteral("{node}"), node_text(node))
                      .replace(QStringLiteral("{path}"), path));
    });
    ParamDocument doc;
    doc.motor_params = service->read_all_param(node);
    doc.read_from_node = true;
    doc.save(path);
    // Dismissed only after save() has returned; earlier, an exception from saving would go without
    // the line above.
    failed.dismiss();
    reply([node, path, axes = int(doc.motor_params.size())](ParamFileActions& actions) {
        emit actions.exported_signal(node, path, axes);
    });
}

// Runs on the page's thread after the file is written. If the page closes first, the file stays
// and this line is not logged.
void ParamFileActions::on_exported(const QString& node, const QString& path, int axes) {
    tasks.log(tr("导出参数：{node} 的 {count} 个轴已保存到 {path}。")
                  .replace(QStringLiteral("{node}"), node_text(node))
                  .replace(QStringLiteral("{count}"), QString::number(axes))
                  .replace(QStringLiteral("{path}"), path));
}

// Import: into the fields, for review; nothing is sent.

void ParamFileActions::import_params() {
    const std::optional<QString> node = page->node_for_file();
    if (!node)
        return;
    // No task is submitted here: reading the file and filling the fields both happen on the page's
    // thread, and each early return leaves the fields as they were or to show_file_params.
    const std::optional<QString> path = choose_path(false, QString());
    if (!path)
        return;
    const std::optional<ParamDocument> file =
        read_file(*path, tr("导入参数失败，字段未改变：{why}"));
    if (!file)
        return;
    const QList<MotorParam>* params = &file->motor_params;
    const QString name = QFileInfo(*path).fileName();
    if (!page->show_file_params(*node, name, *params))
        return;
    // Lists the axes the file holds, so records for motors 1, 2 and 5 read "1, 2, 5" in the log.
    QStringList axes;
    for (const MotorParam& p : *params)
        axes << QString::number(p.motor_number);
    tasks.log(tr("导入参数：字段现在是文件 {file} 的值（轴 {axes}），尚未写入{node}。")
                  .replace(QStringLiteral("{file}"), *path)
                  .replace(QStringLiteral("{axes}"), axes.join(QStringLiteral(", ")))
                  .replace(QStringLiteral("{node}"), node_text(*node)));
}

// Compare: a fresh read of the node against the file.

void ParamFileActions::compare_with_file() {
    const std::optional<QString> node = page->node_for_file();
    if (!node)
        return;
    const std::optional<QString> path = choose_path(false, QString());
    if (!path)
        return;
    // The file is parsed before the task is submitted, so an unreadable one costs no exchange with
    // the node.
    const std::optional<ParamDocument> file = read_file(*path, tr("未比较：{why}"));
    if (!file)
        return;
    tasks.submit(tr("与文件比较"),
                 [service = request_service, log = tasks.sink(),
                  reply = tasks.reply<ParamFileActions>(), node = *node, path = *path,
                  file = *file] { async_compare(service, log, reply, node, path, file); });
}

void ParamFileActions::async_compare(RequestService* service, LogSink* log, Reply reply,
                                     QString node, QString path, ParamDocument file) {
    // A node that did not answer is not equal to anything: no table.
    auto failed = qScopeGuard([log, node] {
        log->log_message(tr("未比较：{node} 的参数没有读到。")
                      .replace(QStringLiteral("{node}"), node_text(node)));
    });
    const QList<MotorParam> node_params = service->read_all_param(node);
    // The guard covers just the read; from here the node's values are in hand and the comparison
    // is left to on_compared.
    failed.dismiss();
    // Both sides travel back whole, because building the rows needs the page for its axis titles
    // and must happen on its thread.
    reply([node, path, file, node_params](ParamFileActions& actions) {
        emit actions.compared_signal(node, path, file, node_params);
    });
}

// Turns each difference into the four texts ParamCompareDialog expects: axis, parameter, node
// value, file value. For a field with 1000 on the node and 2000 in the file the last two are
// "1000" and "2000". The dialog and the log report the result even when the list is empty.
void ParamFileActions::on_compared(const QString& node, const QString& path,
                                   const ParamDocument& file,
                                   const QList<MotorParam>& node_params) {
    // A missing side gets its `absent` text. For a whole axis the number has no meaning to the
    // user, so a side that has the axis reads "有": an axis found only in the file shows "节点没有此轴"
    // and "有".
    const auto value_text = [](const std::optional<qint64>& value, bool axis_row,
                               const QString& absent) {
        if (!value)
            return absent;
        return axis_row ? tr("有") : QString::number(*value);
    };
    QList<QStringList> rows;
    for (const ParamDocument::Difference& d :
         ParamDocument::node_differences(file.motor_params, node_params, file.absent_fields)) {
        // An empty field name marks a difference about the axis as a whole, not one parameter in
        // it.
        const bool axis_row = d.field.isEmpty();
        // expected: the file, found: the node.
        rows << QStringList{page->axis_title(int(d.axis)),
                            axis_row ? tr("整个轴") : MotorControlWindow::param_caption(d.field),
                            value_text(d.found, axis_row, tr("节点没有此轴")),
                            value_text(d.expected, axis_row, tr("文件中没有"))};
    }
    // A dialog still open is refilled rather than joined by a second one. WA_DeleteOnClose
    // destroys it on closing, so this test relies on the pointer reading null afterwards.
    if (!compare_dialog_) {
        compare_dialog_ = new ParamCompareDialog(page);
        compare_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    }
    compare_dialog_->show_differences(tr("{node} 与文件 {file}")
                                          .replace(QStringLiteral("{node}"), node_text(node))
                                          .replace(QStringLiteral("{file}"), path),
                                      rows);
    compare_dialog_->show();
    compare_dialog_->raise();
    tasks.log(rows.isEmpty()
                  ? tr("与文件比较：{node} 与 {file} 没有差别。")
                        .replace(QStringLiteral("{node}"), node_text(node))
                        .replace(QStringLiteral("{file}"), path)
                  : tr("与文件比较：{node} 与 {file} 有 {count} 处差别。")
                        .replace(QStringLiteral("{node}"), node_text(node))
                        .replace(QStringLiteral("{file}"), path)
                        .replace(QStringLiteral("{count}"), QString::number(rows.size())));
}

// Copy: the page's fields to several nodes, each read back.

void ParamFileActions::copy_to_nodes() {
    const std::optional<QString> node = page->node_for_file();
    if (!node)
        return;
    // One dialog at a time: a second would be connected to the same result signals and show the
    // progress of a copy it did not start.
    if (copy_dialog_) {
        copy_dialog_->show();
        copy_dialog_->raise();
        return;
    }
    copy_dialog_ = new CopyToNodesDialog(
        tr("来源：本页字段（{node}）").replace(QStringLiteral("{node}"), node_text(*node)),
        main_window->scanned_stations(), page);
    copy_dialog_->setAttribute(Qt::WA_DeleteOnClose);
    connect(copy_dialog_, &CopyToNodesDialog::copy_requested_signal, this,
            &ParamFileActions::start_copy);
    // The flag is null until a first copy has begun. Setting it asks the worker to stop and
    // returns at once; the dialog hears of the end through copy_finished_signal.
    connect(copy_dialog_, &CopyToNodesDialog::stop_requested_signal, this, [this] {
        if (copy_cancel)
            *copy_cancel = true;
    });
    // Queued, because start_copy can emit these while the dialog is still inside its own
    // copy_requested_signal; the dialog then finishes that call before the results reach it. Qt
    // drops both connections when the dialog is deleted.
    connect(this, &ParamFileActions::copy_result_signal, copy_dialog_,
            &CopyToNodesDialog::show_result, Qt::QueuedConnection);
    connect(this, &ParamFileActions::copy_finished_signal, copy_dialog_,
            &CopyToNodesDialog::copy_finished, Qt::QueuedConnection);
    copy_dialog_->show();
}

// Takes the field values at the moment the copy starts, so later edits on the page do not reach a
// copy under way. `positions` is passed on to the records, the frames and the comparison alike,
// which have to agree on it.
void ParamFileActions::start_copy(const QStringList& nodes, bool positions) {
    // The fields as "写所有轴参数" takes them: refused fields are logged.
    const std::optional<QList<MotorParam>> records = page->params_for_copy(positions);
    // Nothing was sent, yet each node still gets a result and the finish signal follows, so the
    // dialog sees the same sequence as after a real copy.
    if (!records) {
        for (const QString& node : nodes)
            emit copy_result_signal(node, int(Outcome::failed), tr("本页字段不能写入（见日志）"));
        emit copy_finished_signal();
        return;
    }
    // A new flag for each copy, so a stop pressed for an earlier one cannot end this one. The
    // shared pointer keeps it alive for both the worker and the stop handler.
    copy_cancel = std::make_shared<std::atomic_bool>(false);
    tasks.submit(tr("复制到节点"),
                 [service = request_service, log = tasks.sink(),
                  reply = tasks.reply<ParamFileActions>(), nodes, records = *records, positions,
                  cancel = copy_cancel] {
                     async_copy(service, log, reply, nodes, records, positions, cancel);
                 });
}

// Works through the nodes in order: ask for motor 5, write the frames, read back and compare. A
// node that fails is reported and the loop goes on; a stop reports the current and remaining nodes
// and ends the task.
void ParamFileActions::async_copy(RequestService* service, LogSink* log, Reply reply,
                                  QStringList nodes, QList<MotorParam> records, bool positions,
                                  std::shared_ptr<std::atomic_bool> cancel) {
    // Declared first so that it is destroyed last: on a normal end and on a rethrown stop alike,
    // the finish is posted after the results, and posts to one object arrive in order.
    const auto finished = qScopeGuard(
        [reply] { reply([](ParamFileActions& actions) { emit actions.copy_finished_signal(); }); });
    const auto result = [reply](const QString& node, Outcome outcome, const QString& detail) {
        reply([node, outcome, detail](ParamFileActions& actions) {
            emit actions.copy_result_signal(node, int(outcome), detail);
        });
    };
    // The dialog's stop ends even a reply wait under way; "Stop all" ends
    // the copy at its next exchange.
    const stop_point::CancelScope scope(*cancel);
    const bool axis5 = std::any_of(records.begin(), records.end(),
                                   [](const MotorParam& p) { return p.motor_number == 5; });
    // The dialog shows each result; the log keeps them once it is closed.
    const auto report = [&](const QString& node, Outcome outcome, const QString& detail) {
        result(node, outcome, detail);
        log->log_message(tr("复制到节点：{node}：{result}")
                      .replace(QStringLiteral("{node}"), node_text(node))
                      .replace(QStringLiteral("{result}"),
                               CopyToNodesDialog::outcome_text(int(outcome), detail)));
    };
    for (qsizetype i = 0; i < nodes.size(); ++i) {
        const QString& node = nodes[i];
        // Sent to the dialog alone; the log gets just the outcomes that go through `report`.
        result(node, Outcome::working, QString());
        // Declared outside the try block so the stop handler can tell whether frames may have gone
        // out, and fresh for each node.
        bool writing = false;
        try {
            // Catches a stop requested between two nodes before this one is asked anything.
            stop_point::check_cancel();
            // Asked first: a node that does not answer gets no write frame,
            // and a node without motor 5 gets no axis 5 frame to refuse.
            const std::optional<bool> motor5 = service->is_motor5_enable(node);
            // Three answers: no value means no reply, false means motor 5 is disabled, true that
            // it is enabled. The first ends this node, the second drops axis 5 from what is sent.
            if (!motor5) {
                report(node, Outcome::failed,
                       tr("没有回复 /{node}?aN，未写入").replace(QStringLiteral("{node}"), node));
                continue;
            }
            // A node without motor 5 takes axes 1 to 4; the result says so.
            QList<MotorParam> sent = records;
            QString note;
            // With records for axes 1 to 5 and motor 5 disabled, `sent` keeps axes 1 to 4 and the
            // note goes into a verified result. Without an axis 5 record there is nothing to
            // mention.
            if (axis5 && !*motor5) {
                sent.removeIf([](const MotorParam& p) { return p.motor_number == 5; });
                note = tr("轴5未写入：节点的电机5未使能");
            }
            // Set before the call, since a stop can interrupt it after some frames have been
            // written.
            writing = true;
            service->write_param_frames(
                node, ParamTransfer::frames(node, sent, std::nullopt, positions));
            // Compares with `sent`, not `records`: an axis 5 left out on purpose must not count as
            // a difference.
            const QStringList differences = service->compare_params(node, sent, positions, 1);
            if (differences.isEmpty())
                report(node, Outcome::verified, note);
            else
                report(
                    node, Outcome::failed,
                    tr("读回不同：{list}")
                        .replace(QStringLiteral("{list}"), differences.join(QStringLiteral("; "))));
        } catch (const stop_point::TaskStopped&) {
            // Stopped while writing the second of three nodes, the first keeps its result, the
            // second reads as possibly written in part, and the third is reported as stopped
            // without a note.
            report(node, Outcome::stopped, writing ? tr("可能只写入了一部分") : QString());
            for (qsizetype j = i + 1; j < nodes.size(); ++j)
                report(nodes[j], Outcome::stopped, QString());
            // Passed on so that PageTasks logs the stop under the task's name; swallowed here, the
            // task would look as if it had run to its end.
            throw;
        } catch (const std::exception& e) {
            // Stands after the stop handler, so a stop is not taken for a fault of one node. The
            // loop then continues with the next node.
            report(node, Outcome::failed, QString::fromUtf8(e.what()));
        }
    }
}
