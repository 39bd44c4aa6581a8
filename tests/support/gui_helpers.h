#pragma once

// Helpers shared by the tests that drive the real main window.
#include "services/async_loop.h"
#include "test_timing.h"
#include "views/log_view.h"
#include "views/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <memory>

// Lets every task submitted so far, and the log tasks they submit in turn,
// end and deliver their signals.
inline void settle_tasks(AsyncLoop& loop) {
    for (int round = 0; round < 4; ++round) {
        loop.submit([] {}).result();
        QCoreApplication::processEvents();
    }
}

// Ends what a window may still have under way before it goes: the reconnect
// watch, whose attempt may be on the worker, and the scan such an attempt
// starts. A window destroyed under a running task would leave it a dangling
// window.
inline void wind_down(MainWindowApp& window, AsyncLoop& loop) {
    window.set_auto_reconnect(false);
    settle_tasks(loop);
    if (window.scan_running())
        window.stop_scan();
    const QDeadlineTimer ceiling(30000);
    while (window.scan_running() && !ceiling.hasExpired())
        settle_tasks(loop);
    settle_tasks(loop);
}

// The main window's widgets, found as a user's tool would find them: by name.
inline LogView* log_view_of(const MainWindowApp& window) {
    return window.findChild<LogView*>(QStringLiteral("log_viewer"));
}
inline QListWidget* station_list_of(const MainWindowApp& window) {
    return window.findChild<QListWidget*>(QStringLiteral("station_list"));
}
inline QStackedWidget* page_stack_of(const MainWindowApp& window) {
    return window.findChild<QStackedWidget*>(QStringLiteral("stacked_widget"));
}
inline QPushButton* page_button_of(const MainWindowApp& window, const char* name) {
    return window.findChild<QPushButton*>(QString::fromLatin1(name));
}

inline QStringList shown_log_lines(const MainWindowApp& window) {
    QStringList lines;
    for (qsizetype i = 0; i < log_view_of(window)->line_count(); ++i)
        lines << log_view_of(window)->line_text(i);
    return lines;
}

// The records of an error log file, one per line.
inline QStringList error_log_records(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    return QString::fromLocal8Bit(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Short reply waits and reconnect ticks for a window whose test is about
// something other than those timings.
inline void use_test_timing(MainWindowApp& window) {
    window.request_service()->set_reply_timeout_ms(test_timing::reply_ms);
    window.set_reconnect_timing({test_timing::reconnect_tick_ms, test_timing::reconnect_retry_ms,
                                 test_timing::reconnect_longest_retry_ms});
}

inline std::unique_ptr<MainWindowApp> make_test_window(AsyncLoop* loop,
                                                       std::shared_ptr<std::atomic_bool> running) {
    auto window = std::make_unique<MainWindowApp>(loop, std::move(running));
    use_test_timing(*window);
    // The kernel hands a lost pseudo-terminal's name to the next one made,
    // often another test program's: the watch would take that terminal for
    // the adapter come back, open it and lock it away from its owner. Tests
    // of reconnecting turn the watch on (or confirm it in the settings dialog).
    window->set_auto_reconnect(false);
    return window;
}

// Answers the next message box named `name` as a user does, with the button
// whose text starts with `button`; what it said is kept in `text` (empty while
// none came). The watch ends with `context` (the test's window: a watch left
// from an earlier test would answer this test's box), or after a minute.
struct ModalAnswer {
    QString text;
    bool answered = false;
};
inline std::shared_ptr<ModalAnswer> answer_message_box(QObject* context, const QString& name,
                                                       const QString& button) {
    auto answer = std::make_shared<ModalAnswer>();
    auto* watch = new QTimer(context);
    watch->setInterval(5);
    QObject::connect(watch, &QTimer::timeout, context, [watch, answer, name, button] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || box->objectName() != name || !box->isVisible())
            return;
        for (QAbstractButton* b : box->buttons()) {
            if (b->text().startsWith(button)) {
                watch->stop();
                watch->deleteLater();
                answer->text = box->text();
                answer->answered = true;
                b->click();
                return;
            }
        }
    });
    watch->start();
    QTimer::singleShot(60000, watch, [watch] { watch->deleteLater(); });
    return answer;
}
