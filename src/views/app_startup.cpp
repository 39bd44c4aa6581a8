#include "views/app_startup.h"

#include "model/version.h"
#include "services/async_loop.h"
#include "services/error_log.h"
#include "services/errors.h"
#include "services/fatal_fault.h"
#include "views/application.h"
#include "views/center_window.h"
#include "views/main_window.h"

#include <QTranslator>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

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

[[noreturn]] void leave(int code) {
    // The worker may still be inside a task: end the process here rather
    // than destroy a running thread object on the way out.
    std::fflush(stdout);
    std::fflush(stderr);
    ErrorLog::close();
    ::_exit(code);
}

void report_failure(const QString& message, const QString& trace) {
    ErrorLog::error(QStringLiteral("An unexpected error occurred: %1").arg(message));
    std::fprintf(stderr, "%s\n", qPrintable(trace));
}

} // namespace

void run_application(int argc, char** argv, const std::function<void(MainWindowApp&)>& after_show) {
    ensure_stream(STDERR_FILENO);
    ensure_stream(STDOUT_FILENO);
    if (!ErrorLog::open(QStringLiteral("app.log"))) {
        std::fprintf(stderr, "An unexpected error occurred: cannot open app.log for writing\n");
        leave(1);
    }
    try {
        FatalFaultHandler::arm();
        auto running = std::make_shared<std::atomic_bool>(true);
        auto* loop = new AsyncLoop; // lives until the process ends
        loop->start(running);

        Application app(argc, argv);
        QTranslator translator;
        if (translator.load(QStringLiteral("./resources/i18n/%1.qm").arg(Version::lang_code)))
            app.installTranslator(&translator);

        MainWindowApp window(loop, running);
        center_window(&window);
        window.show();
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
