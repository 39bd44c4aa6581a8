// The all-baud search dialog's worker tasks: the search, and the move of a
// node found to the user's rate. They report back through the show_...
// functions, on the UI thread, unless the dialog is gone by then.
#include "views/baud_search_dialog.h"

#include "services/errors.h"
#include "services/stop_point.h"
#include "services/value_checks.h"
#include "views/baud_search_results.h"
#include "views/main_window.h"

#include <QHash>
#include <QPointer>
#include <QScopeGuard>

namespace {

// Worker to UI: runs `show` on the dialog, unless it is gone by then. The
// main window outlives every task, so it carries the call.
template <typename F>
void post(MainWindowApp* window, const QPointer<BaudSearchDialog>& dialog, F show) {
    QMetaObject::invokeMethod(
        window,
        [dialog, show = std::move(show)] {
            if (dialog)
                show(*dialog);
        },
        Qt::QueuedConnection);
}

// The check-mode memory of the connection: reopening the port (at another
// rate, or back at the user's) starts a device service that knows no node.
QHash<QString, bool> known_modes(RequestService& service) {
    QHash<QString, bool> modes;
    for (int n = 1; n <= BaudSearchDialog::last_station; ++n) {
        const QString address = value_checks::node_address(n);
        if (const std::optional<bool> checked = service.check_mode(address))
            modes.insert(address, *checked);
    }
    return modes;
}

// What was learnt since the snapshot wins; the rest of it is put back.
void restore_modes(RequestService& service, const QHash<QString, bool>& modes) {
    for (auto it = modes.cbegin(); it != modes.cend(); ++it) {
        if (!service.check_mode(it.key()))
            service.set_check_mode(it.key(), it.value());
    }
}

QString not_reopened(const BaudSearch::LineSettings& line) {
    return QStringLiteral("%1 could not be reopened at %2 baud").arg(line.port).arg(line.baudrate);
}

} // namespace

void BaudSearchDialog::submit_search() {
    MainWindowApp* window = main_window_;
    const QPointer<BaudSearchDialog> self(this);
    const BaudSearch::LineSettings line = settings();
    const QList<int> rates = rates_;
    const int reply_ms = reply_timeout_ms_;
    const std::optional<bool> mode = chosen_mode();
    const QString refused = tr("请先连接串口.");
    const QString problem_text = tr("{rate} 波特：{what}");
    auto outcome = std::make_shared<std::atomic<Outcome>>(Outcome::done);
    auto failure = std::make_shared<QString>();
    TaskHandle handle = window->loop()->submit([=, cancel = cancel_] {
        // Cancelled while it waited: the line was never touched.
        if (*cancel) {
            *outcome = Outcome::stopped;
            return;
        }
        // A disconnect, or a lost line, may have come first in the queue.
        if (!window->connected()) {
            window->log_message(refused);
            *outcome = Outcome::failed;
            *failure = refused;
            return;
        }
        RequestService& service = *window->request_service();
        const QHash<QString, bool> modes = known_modes(service);
        BaudSearch search(service, line);
        search.set_rates(rates);
        search.set_mode(mode);
        if (reply_ms > 0)
            search.set_reply_timeout_ms(reply_ms);
        search.on_progress([&](int rate, const QString& address) {
            const int number = value_checks::node_number(address).value_or(0);
            const int step = int(rates.indexOf(rate)) * last_station + number - 1;
            post(window, self, [=](BaudSearchDialog& d) { d.show_asking(rate, number, step); });
            return !*cancel;
        });
        search.on_found([&](const BaudSearch::Found& f) {
            post(window, self, [f](BaudSearchDialog& d) { d.show_found(f.version, f.baudrate); });
        });
        search.on_problem([&](int rate, const QString& address, const QString& what) {
            Q_UNUSED(address);
            window->log_message(QString(problem_text)
                                    .replace(QStringLiteral("{rate}"), QString::number(rate))
                                    .replace(QStringLiteral("{what}"), what));
        });
        const auto put_back = qScopeGuard([&] {
            if (search.back_at_own_rate())
                restore_modes(service, modes);
        });
        bool stopped = false;
        try {
            // The cancel ends the reply wait under way, not only the search
            // between addresses.
            const stop_point::CancelScope cancel_scope(*cancel);
            search.run();
        } catch (const stop_point::TaskStopped&) {
            // The user's cancel, or a stop of every axis overtaking the search.
            stopped = true;
        } catch (const ConnectionLostError&) {
            throw; // the device layer has told the window
        } catch (...) {
            if (!search.back_at_own_rate())
                window->connection_lost(not_reopened(line));
            throw;
        }
        if (!search.back_at_own_rate()) {
            window->connection_lost(not_reopened(line));
            throw SerialError(not_reopened(line));
        }
        *outcome = stopped || search.cancelled() ? Outcome::stopped : Outcome::done;
    });
    on_task_done(handle, [=](TaskHandle done) {
        window->request_service()->handle_async_exception(done);
        Outcome ended = *outcome;
        QString why = *failure;
        try {
            done.result();
        } catch (...) {
            ended = Outcome::failed;
            why = MainWindowApp::failure_text(std::current_exception());
        }
        post(window, self, [=](BaudSearchDialog& d) { d.show_ended(ended, why); });
    });
}

void BaudSearchDialog::submit_move(int row) {
    MainWindowApp* window = main_window_;
    const QPointer<BaudSearchDialog> self(this);
    const BaudSearch::LineSettings line = settings();
    const QString address = results_->row(row).version.node_id;
    const int from_rate = results_->row(row).rate;
    auto moved = std::make_shared<std::optional<KVX208_version>>();
    TaskHandle handle = window->loop()->submit([=] {
        if (!window->connected())
            throw UsageError(QStringLiteral("No serial port is connected"));
        RequestService& service = *window->request_service();
        // A node that answers at the user's rate on this address would share
        // it with the one moved there: both would answer every frame.
        if (const std::optional<KVX208_version> there = service.get_version(address))
            throw UsageError(QStringLiteral("node %1 (%2) already answers at %3 baud; moving "
                                            "another node to that address and rate would put "
                                            "two nodes on one address")
                                 .arg(value_checks::node_number(address).value_or(0))
                                 .arg(there->product_name)
                                 .arg(line.baudrate));
        const QHash<QString, bool> modes = known_modes(service);
        BaudSearch search(service, line);
        const auto put_back = qScopeGuard([&] {
            if (search.back_at_own_rate())
                restore_modes(service, modes);
        });
        try {
            *moved = search.move_to_own_rate(address, from_rate);
        } catch (const ConnectionLostError&) {
            throw;
        } catch (...) {
            if (!search.back_at_own_rate())
                window->connection_lost(not_reopened(line));
            throw;
        }
    });
    on_task_done(handle, [=](TaskHandle done) {
        window->request_service()->handle_async_exception(done);
        QString failure;
        try {
            done.result();
        } catch (...) {
            failure = MainWindowApp::failure_text(std::current_exception());
        }
        post(window, self, [=](BaudSearchDialog& d) { d.show_moved(row, *moved, failure); });
    });
}
