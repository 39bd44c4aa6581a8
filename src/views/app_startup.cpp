#include "views/app_startup.h"

#include "model/serial_param.h"
#include "model/version.h"
#include "services/app_paths.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "services/errors.h"
#include "services/fatal_fault.h"
#include "services/port_catalog.h"
#include "services/stop_point.h"
#include "views/application.h"
#include "views/center_window.h"
#include "views/log_view.h"
#include "views/main_window.h"

#include <QCommandLineParser>
#include <QLibraryInfo>
#include <QLocale>
#include <QSocketNotifier>
#include <QTranslator>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>

namespace {

// Started without a console, writes to the standard streams must go nowhere.
void ensure_stream(int fd) {
    if (::fcntl(fd, F_GETFD) != -1)
        return;
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
        ::dup2(null_fd, fd);
        ::close(null_fd);
    }
}

// How long the way out waits for a frame under way: one exchange, whose
// reply wait and line time are far shorter.
constexpr int quiet_line_wait_ms = 30000;

[[noreturn]] void leave(int code) {
    // No frame is cut off: from now on every exchange ends its work before
    // writing, and the one under way, if any, is let finish. Events still
    // run meanwhile, for whatever that exchange waits on.
    stop_point::request_leave();
    stop_point::wait_for_quiet_line(quiet_line_wait_ms, [] {
        if (QCoreApplication::instance())
            QCoreApplication::processEvents();
    });
    // The worker may still be inside a task: end the process here rather
    // than destroy a running thread object on the way out.
    std::fflush(stdout);
    std::fflush(stderr);
    ErrorLog::close();
    ::_exit(code);
}

// SIGINT and SIGTERM leave as a close does: the handler asks every exchange
// to stop before writing and wakes the event loop, which stops the page
// tasks and closes the window; the way out then waits for the frame under way.
int leave_pipe[2] = {-1, -1};

void on_leave_signal(int) {
    stop_point::request_leave();
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(leave_pipe[1], &byte, 1);
}

void arm_leave_signals(MainWindowApp& window) {
    if (::pipe2(leave_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(leave_pipe[0], QSocketNotifier::Read, &window);
    QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
        char bytes[16];
        while (::read(leave_pipe[0], bytes, sizeof bytes) > 0) {
        }
        window.leave_without_asking();
    });
    struct sigaction action {};
    action.sa_handler = on_leave_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// What the command line asks of the start-up.
struct StartOptions {
    QString lang_code;
    std::optional<QString> port;
    int baudrate = 9600;
    bool connect = false;
    qsizetype log_lines = LogView::default_max_lines;
    bool log_file = false;
};

[[noreturn]] void refuse(const QString& message) {
    std::fprintf(stderr, "%s\n", qPrintable(message));
    leave(1);
}

// Qt's own options (-platform, -style, ...) are taken out by the application
// object before this sees the arguments.
StartOptions parse_options(const QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Desktop tool for KVX208 stepper-motor controllers on a serial line.\n"
                       "The error log is app.log in $XDG_STATE_HOME/kvx208 "
                       "(~/.local/state/kvx208 by default)."));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption lang(
        QStringLiteral("lang"),
        QStringLiteral("Interface language: en_US or zh_CN (default: from the system locale)."),
        QStringLiteral("code"));
    const QCommandLineOption port(
        QStringLiteral("port"),
        QStringLiteral("Serial port to use, confirmed as in the serial settings dialog: a path "
                       "with \"/\" as given, a bare name in the working folder first, then in "
                       "/dev."),
        QStringLiteral("path"));
    const QCommandLineOption baud(QStringLiteral("baud"),
                                  QStringLiteral("Baud rate for --port (default 9600)."),
                                  QStringLiteral("rate"));
    const QCommandLineOption connect(
        QStringLiteral("connect"), QStringLiteral("Connect to --port at start and scan the line."));
    const QCommandLineOption log_lines(
        QStringLiteral("log-lines"),
        QStringLiteral("Lines the communication log keeps in memory (default %1, at least %2); "
                       "older lines leave it, and one line says how many.")
            .arg(LogView::default_max_lines)
            .arg(MainWindowApp::min_log_lines),
        QStringLiteral("count"));
    const QCommandLineOption log_file(
        QStringLiteral("log-file"),
        QStringLiteral("Write the lines that leave the log's memory to communication.log in the "
                       "state folder first; it turns into communication.log.1 ... .7 at 64 MiB."));
    parser.addOptions({lang, port, baud, connect, log_lines, log_file});
    // Help and version end the process here as every other way out does
    // (leave): the worker thread is running already.
    if (!parser.parse(app.arguments()))
        refuse(parser.errorText());
    if (parser.isSet(QStringLiteral("help-all")))
        parser.process(app); // Qt's own options too; Qt prints them and exits
    if (parser.isSet(QStringLiteral("help"))) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        leave(0);
    }
    if (parser.isSet(QStringLiteral("version"))) {
        std::printf("%s %s\n", qPrintable(QCoreApplication::applicationName()),
                    qPrintable(QCoreApplication::applicationVersion()));
        leave(0);
    }

    StartOptions options;
    if (parser.isSet(lang)) {
        options.lang_code = parser.value(lang);
        if (options.lang_code != u"en_US" && options.lang_code != u"zh_CN")
            refuse(
                QStringLiteral("--lang: '%1' is neither en_US nor zh_CN").arg(options.lang_code));
    } else {
        options.lang_code = QLocale::system().language() == QLocale::Chinese
                                ? QStringLiteral("zh_CN")
                                : QStringLiteral("en_US");
    }
    if (parser.isSet(port))
        options.port = PortCatalog::resolve_port(parser.value(port));
    if (parser.isSet(baud)) {
        bool number = false;
        options.baudrate = parser.value(baud).toInt(&number);
        const bool offered = std::find(all_baudrates.begin(), all_baudrates.end(),
                                       Baudrate(options.baudrate)) != all_baudrates.end();
        if (!number || !offered)
            refuse(QStringLiteral("--baud: '%1' is not one of the offered baud rates")
                       .arg(parser.value(baud)));
        if (!options.port)
            refuse(QStringLiteral("--baud needs --port"));
    }
    options.connect = parser.isSet(connect);
    if (parser.isSet(log_lines)) {
        bool number = false;
        options.log_lines = parser.value(log_lines).toLongLong(&number);
        if (!number || options.log_lines < MainWindowApp::min_log_lines ||
            options.log_lines > MainWindowApp::max_log_lines)
            refuse(QStringLiteral("--log-lines: '%1' is not a number from %2 to %3")
                       .arg(parser.value(log_lines))
                       .arg(MainWindowApp::min_log_lines)
                       .arg(MainWindowApp::max_log_lines));
    }
    options.log_file = parser.isSet(log_file);
    if (options.connect && !options.port)
        refuse(QStringLiteral("--connect needs --port"));
    return options;
}

// app.log in the state folder, emptied; the start-up ends when it cannot be written.
void open_error_log() {
    QString why;
    const QString path = AppPaths::state_dir() + QStringLiteral("/app.log");
    if (!AppPaths::make_state_dir(&why) || !ErrorLog::open(path)) {
        std::fprintf(stderr, "An unexpected error occurred: cannot open %s for writing%s%s\n",
                     qPrintable(path), why.isEmpty() ? "" : ": ", qPrintable(why));
        leave(1);
    }
}

void report_failure(const QString& message, const QString& trace) {
    ErrorLog::error(QStringLiteral("An unexpected error occurred: %1").arg(message));
    std::fprintf(stderr, "%s\n", qPrintable(trace));
}

} // namespace

void run_application(int argc, char** argv, const std::function<void(MainWindowApp&)>& after_show) {
    ensure_stream(STDERR_FILENO);
    ensure_stream(STDOUT_FILENO);
    try {
        FatalFaultHandler::arm();
        auto running = std::make_shared<std::atomic_bool>(true);
        auto* loop = new AsyncLoop; // lives until the process ends
        loop->start(running);

        Application app(argc, argv);
        app.setApplicationVersion(Version::version.mid(1));
        // The desktop entry of the installed program, for the window system.
        QGuiApplication::setDesktopFileName(QStringLiteral(KVX_APP_ID));
        // Options first: --help, --version and a refused option leave the
        // error log of a running window alone.
        const StartOptions options = parse_options(app);
        open_error_log();
        Version::lang_code = options.lang_code;
        QTranslator translator;
        QTranslator qt_translator;
        if (Version::lang_code == u"zh_CN") {
            // The texts are Chinese already; Qt's dialogs and buttons need its catalogue.
            if (qt_translator.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qt"),
                                   QStringLiteral("_"),
                                   QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
                app.installTranslator(&qt_translator);
        } else if (translator.load(
                       AppPaths::data_file(QStringLiteral("i18n/%1.qm").arg(Version::lang_code)))) {
            app.installTranslator(&translator);
        }

        MainWindowApp window(loop, running);
        window.set_log_max_lines(options.log_lines);
        if (options.log_file)
            window.set_log_file(true);
        arm_leave_signals(window);
        center_window(&window);
        window.show();
        if (options.port) {
            window.confirm_serial_settings(*options.port, options.baudrate, QStringLiteral("None"),
                                           8, QStringLiteral("1"));
            if (options.connect)
                window.connect_serial();
        }
        if (after_show)
            after_show(window);
        leave(app.exec());
    } catch (const std::exception& e) {
        report_failure(QString::fromUtf8(e.what()), describe_trace(e));
    } catch (...) {
        report_failure(QStringLiteral("unknown failure"), QStringLiteral("unknown failure"));
    }
    leave(1);
}
