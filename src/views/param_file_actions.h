#pragma once

#include "model/kvx208param.h"
#include "services/param_document.h"
#include "views/page_tasks.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

class CopyToNodesDialog;
class MainWindowApp;
class MotorControlWindow;
class ParamCompareDialog;
class RequestService;
class LogSink;
class QPushButton;

// The motor page's parameters as documents in kvx208ctl's JSON format:
// export a fresh read of the node, import a file into the fields for review,
// compare the node with a file, copy the fields to other nodes with a
// read-back. Device work runs as page tasks; results come back by queued
// signals carrying the node.
class ParamFileActions : public QObject {
    Q_OBJECT

public:
    ParamFileActions(MotorControlWindow* page, RequestService* request_service,
                     MainWindowApp* main_window);

    // "参数文件" and its menu of the actions below.
    QPushButton* build_button();

    // The next export, import or compare uses this path instead of asking in
    // a file dialog (tests, scripts).
    void set_next_path(const QString& path);
    // The dialogs shown last; null before and once they are gone.
    ParamCompareDialog* compare_dialog() const;
    CopyToNodesDialog* copy_dialog() const;

public slots:
    void export_params();
    void import_params();
    void compare_with_file();
    void copy_to_nodes();

signals:
    void exported_signal(const QString& node, const QString& path, int axes);
    void compared_signal(const QString& node, const QString& path, const ParamDocument& file,
                         const QList<MotorParam>& node_params);
    void copy_result_signal(const QString& node, int outcome, const QString& detail);
    void copy_finished_signal();

private slots:
    void on_exported(const QString& node, const QString& path, int axes);
    void on_compared(const QString& node, const QString& path, const ParamDocument& file,
                     const QList<MotorParam>& node_params);
    void start_copy(const QStringList& nodes, bool positions);

private:
    // A path from the dialog (or set_next_path); nothing when cancelled.
    std::optional<QString> choose_path(bool save, const QString& suggested_name);
    // A parameter file, or nothing after saying why in the log and status bar.
    std::optional<ParamDocument> read_file(const QString& path, const QString& failed_line);
    void fail(const QString& line) const;
    static QString node_text(const QString& node);

    // Task bodies: they hold the service, the log and a PageReply, never
    // this object.
    using Reply = PageReply<ParamFileActions>;
    static void async_export(RequestService* service, LogSink* log, Reply reply, QString node,
                             QString path);
    static void async_compare(RequestService* service, LogSink* log, Reply reply, QString node,
                              QString path, ParamDocument file);
    static void async_copy(RequestService* service, LogSink* log, Reply reply, QStringList nodes,
                           QList<MotorParam> records, bool positions,
                           std::shared_ptr<std::atomic_bool> cancel);

    MotorControlWindow* page;
    RequestService* request_service;
    MainWindowApp* main_window;
    PageTasks tasks;
    std::optional<QString> next_path;
    QString last_folder;
    QPointer<ParamCompareDialog> compare_dialog_;
    QPointer<CopyToNodesDialog> copy_dialog_;
    // Set by the copy dialog's stop; the running copy's exchanges look at it.
    std::shared_ptr<std::atomic_bool> copy_cancel;
};
