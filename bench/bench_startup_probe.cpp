// The desktop program's own start-up, ended at its first painted window: prints
// the time of that moment on the system's monotonic clock and the resident
// memory then, for bench_startup.
#include "views/app_startup.h"
#include "views/main_window.h"

#include "bench_report.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cstdio>

namespace {

// Waits for the first paint of any widget of the window; once that update has
// been handled whole, reports and closes the window.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(MainWindowApp& window) : QObject(&window), window_(window) {}

protected:
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(obj);
            if (widget && widget->window() == &window_) {
                seen_ = true;
                QTimer::singleShot(0, &window_, [this] { report(); });
            }
        }
        return false;
    }

private:
    void report() {
        const auto now = std::chrono::steady_clock::now().time_since_epoch();
        std::printf("shown_ns %lld\nrss_kb %ld\n",
                    (long long)std::chrono::duration_cast<std::chrono::nanoseconds>(now).count(),
                    bench::status_kb("VmRSS"));
        std::fflush(stdout);
        window_.close();
    }

    MainWindowApp& window_;
    bool seen_ = false;
};

} // namespace

int main(int argc, char** argv) {
    run_application(argc, argv, [](MainWindowApp& window) {
        qApp->installEventFilter(new FirstPaint(window));
        QTimer::singleShot(10000, &window, [&window] {
            std::printf("no paint\n");
            window.close();
        });
    });
}
