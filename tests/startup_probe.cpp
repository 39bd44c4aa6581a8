// A scripted run of the real start-up sequence, for test_startup. The first
// argument picks the script.
#include "model/version.h"
#include "services/app_paths.h"
#include "services/async_loop.h"
#include "services/errors.h"
#include "support/gui_helpers.h"
#include "views/app_startup.h"
#include "views/log_view.h"
#include "views/main_window.h"
#include "views/motor_control_window.h"
#include "views/offline_program_window.h"

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressDialog>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>

#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace {

// The README's pictures, as a user sees the pages after run.sh: the scan
// done, node 1 clicked, its parameters read, a short program composed.
void take_pictures(MainWindowApp& window, const QString& folder) {
    // A repeating timer drives the steps: each tick either finds the state its step needs and
    // moves on, or returns so that the event loop can go on working. Step 0 waits for the scan's
    // closing log line, step 1 for the parameters, and step 2 takes the remaining pictures and
    // closes the window.
    auto* poll = new QTimer(&window);
    // A shared pointer, because this function returns before the first tick and the count must
    // outlast it.
    auto step = std::make_shared<int>(0);
    // Events are processed before the grab so that a page just switched or filled is laid out and
    // painted. The page name and the language code make up the file name.
    const auto save = [&window, folder](const char* page) {
        QApplication::processEvents();
        window.grab().save(QStringLiteral("%1/%2_%3.png")
                               .arg(folder, QString::fromLatin1(page), Version::lang_code));
    };
    auto busy = std::make_shared<bool>(false);
    QObject::connect(poll, &QTimer::timeout, &window, [&window, step, save, busy] {
        // A picture processes events, which may run this again: not meanwhile.
        if (*busy)
            return;
        *busy = true;
        // Frees the flag on every way out, the early returns included; left set by a tick that was
        // only waiting, it would turn away all later ones.
        const auto done = qScopeGuard([busy] { *busy = false; });
        const QStringList lines = shown_log_lines(window);
        // Only the last log line counts, in either language. The scan must have found at least one
        // station, since the first list entry is used next.
        if (*step == 0) {
            if (lines.isEmpty() || (!lines.last().startsWith(QStringLiteral("发现")) &&
                                    !lines.last().startsWith(QStringLiteral("Stations found"))))
                return;
            QListWidgetItem* first = station_list_of(window)->item(0);
            station_list_of(window)->setCurrentItem(first);
            // setCurrentItem only moves the selection; without a real mouse click the handler has
            // to be called directly.
            window.on_station_clicked(first);
            save("node_config");
            window.switch_window(1);
            *step = 1;
        } else if (*step == 1) {
            // The read has ended when the first axis shows its speed.
            auto* tabs = window.motor_control_page()->findChild<QTabWidget*>(QStringLiteral("motor_tabs"));
            auto* speed = tabs->widget(0)->findChild<QLineEdit*>(QStringLiteral("start_speed"));
            auto* read = window.motor_control_page()->findChild<QPushButton*>(QStringLiteral("read_btn"));
            if (!read->isEnabled() || speed->text().isEmpty())
                return;
            *step = 2;
        } else if (*step == 2) {
            save("motor_control");
            window.switch_window(2);
            OfflineProgramWindow* offline = window.offline_program_page();
            auto* table = offline->findChild<QTableView*>(QStringLiteral("table"));
            QAbstractItemModel* model = table->model();
            // The last row is looked up anew on each pass, as the table grows, and its column 1,
            // counted from zero, takes the command number.
            for (const int command : {0, 3, 6, 5, 11}) {
                offline->add_row();
                model->setData(model->index(model->rowCount() - 1, 1), command);
            }
            table->clearSelection();
            save("offline_program");
            *step = 3; // done: the timer may fire once more before the loop ends
            window.switch_window(0);
            window.close();
        }
    });
    poll->start(100);
}

// Each mode arranges its own ending, by a timer, a callback, an exception or a signal. A mode that
// matches no branch does nothing, so the window then stays open until something else closes it.
void script(MainWindowApp& window, const QString& mode, const QString& text) {
    // Returns at once. The window is the timer's context, so the close is dropped if the window
    // goes first.
    auto close_soon = [&window](int ms) {
        QTimer::singleShot(ms, &window, [&window] { window.close(); });
    };
    if (mode == u"close") {
        close_soon(50);
    } else if (mode == u"close-during-task") {
        // The sleep of 20 s far outlasts the 100 ms before the close, so the window is asked to
        // close with the task unfinished.
        window.loop()->submit([] { std::this_thread::sleep_for(std::chrono::seconds(20)); });
        close_soon(100);
    } else if (mode == u"fail-task") {
        RequestService* service = window.request_service();
        on_task_done(
            window.loop()->submit([service] { service->send_code(QStringLiteral("/1?aA")); }),
            [service, &window](TaskHandle done) {
                service->handle_async_exception(done);
                // Queued, so the window closes from the event loop after this callback has
                // returned, not from inside it.
                QMetaObject::invokeMethod(
                    &window, [&window] { window.close(); }, Qt::QueuedConnection);
            });
    } else if (mode == u"throw-in-handler") {
        // The exception leaves from a timer handler, inside the event loop. The close is due 90 ms
        // later, so it happens only if the loop outlives the exception.
        QTimer::singleShot(10, &window, [] { throw std::runtime_error("handler boom"); });
        close_soon(100);
    } else if (mode == u"throw-at-startup") {
        throw UsageError(QStringLiteral("probe failure"));
    } else if (mode == u"crash") {
        // Keeps a task under way when the signal is raised 100 ms later.
        window.loop()->submit([] { std::this_thread::sleep_for(std::chrono::seconds(20)); });
        QTimer::singleShot(100, [] { std::raise(SIGSEGV); });
    } else if (mode == u"streams") {
        // Where the standard streams lead, written to a file: they may be gone.
        QFile out(qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/streams.txt"));
        if (out.open(QIODevice::WriteOnly))
            out.write(QFile::symLinkTarget(QStringLiteral("/proc/self/fd/1")).toUtf8() + '\n' +
                      QFile::symLinkTarget(QStringLiteral("/proc/self/fd/2")).toUtf8() + '\n');
        close_soon(10);
    } else if (mode == u"language") {
        // The language chosen, the program's text, and a text of Qt's own.
        std::printf(
            "%s\n%s\n%s\n", qPrintable(Version::lang_code),
            qPrintable(QCoreApplication::translate("MainWindowApp", text.toUtf8().constData())),
            qPrintable(QCoreApplication::translate("QPlatformTheme", "Cancel")));
        close_soon(10);
    } else if (mode == u"scan") {
        // The log and the stations once the scan that a connect starts has ended.
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window] {
            // Where asked, a picture of the scan dialog while it is shown.
            static bool grabbed = false;
            const QString picture = qEnvironmentVariable("KVX_SCAN_DIALOG_PICTURE");
            auto* dialog =
                window.findChild<QProgressDialog*>(QStringLiteral("scan_progress_dialog"));
            // The flag takes the result of save, so a failed save is tried again 50 ms later if
            // the dialog is still shown.
            if (!grabbed && !picture.isEmpty() && dialog && dialog->isVisible())
                grabbed = dialog->grab().save(picture);
            const QStringList lines = shown_log_lines(window);
            if (lines.isEmpty())
                return;
            if (!lines.last().startsWith(QStringLiteral("发现")) &&
                !lines.last().startsWith(QStringLiteral("Stations found")))
                return;
            for (const QString& line : lines)
                std::printf("log %s\n", qPrintable(line));
            for (int row = 0; row < station_list_of(window)->count(); ++row)
                std::printf("station %s\n", qPrintable(station_list_of(window)->item(row)->text()));
            window.close();
        });
        poll->start(50);
    } else if (mode == u"terminate-during-write") {
        // A 200-step buffer write on the line KVX_PROBE_PORT names, and
        // SIGTERM once 20 steps have been answered.
        use_test_timing(window);
        RequestService* service = window.request_service();
        const QString path = qEnvironmentVariable("KVX_PROBE_PORT");
        // Waits for the connection attempt to end before the page is filled and its write started.
        window.loop()
            ->submit([service, path] {
                service->connect_serial(path, 9600, QStringLiteral("N"), 8, 1.0);
            })
            .result();
        OfflineProgramWindow* page = window.offline_program_page();
        page->ensure_built();
        page->node_id.set(QStringLiteral("1"));
        // i runs from 0 to 198, which gives 199 rows, and the E row makes 200. The second value
        // cycles through 1, 2, 3, 4 and the third climbs from 100 to 298.
        for (int i = 0; i + 1 < 200; ++i)
            page->fill_row_by_value(QStringLiteral("A"), 1 + i % 4, 100 + i);
        page->fill_row_by_value(QStringLiteral("E"), 0, 0);
        page->findChild<QPushButton*>(QStringLiteral("write_offline_cmd_to_buffer_button"))
            ->click();
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [page, poll] {
            auto* dialog =
                page->findChild<QProgressDialog*>(QStringLiteral("write_buff_progress_dialog"));
            // At least 20 rather than exactly 20, as several steps may pass between two ticks 5 ms
            // apart. The timer stops before the signal is sent, so that only one goes out.
            if (dialog && dialog->value() >= 20) {
                poll->stop();
                ::kill(::getpid(), SIGTERM);
            }
        });
        poll->start(5);
    } else if (mode == u"pictures") {
        take_pictures(window, qEnvironmentVariable("KVX_PICTURE_DIR"));
    } else if (mode == u"log-settings") {
        // The communication log's limit and file, as the options set them.
        std::printf("%lld %s\n", (long long)log_view_of(window)->max_lines(),
                    window.log_file() ? qPrintable(MainWindowApp::log_file_path()) : "no file");
        close_soon(10);
    } else if (mode == u"translate") {
        // Where no translation is found, translate returns its source text, so the argument comes
        // back unchanged.
        std::printf("%s\n", qPrintable(QCoreApplication::translate("MainWindowApp",
                                                                   text.toUtf8().constData())));
        close_soon(10);
    }
}

} // namespace

int main(int argc, char** argv) {
    // Without arguments the run is a plain open and close. The second argument is used by the
    // language and translate modes.
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("close");
    const QString text = argc > 2 ? QString::fromUtf8(argv[2]) : QString();
    // The data folder of the test's own making, in place of the build tree's.
    if (qEnvironmentVariableIsSet("KVX_PROBE_DATA_DIR"))
        AppPaths::set_data_dir(qEnvironmentVariable("KVX_PROBE_DATA_DIR"));
    run_application(argc, argv,
                    [mode, text](MainWindowApp& window) { script(window, mode, text); });
}
