// A trivial Qt Widgets window, ended at its first paint: the yardstick for the
// program's own start-up in bench_startup. Prints what bench_startup_probe
// prints.
#include "bench_report.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QMainWindow>
#include <QTimer>

#include <chrono>
#include <cstdio>

namespace {

// Measures what a bare window costs: main shows a QMainWindow holding one label, an event filter
// on the whole application notes the first paint inside it, and a zero timer then prints the clock
// and the memory and closes the window, which ends the event loop.
class FirstPaint : public QObject {
public:
    explicit FirstPaint(QMainWindow& window) : QObject(&window), window_(window) {}

protected:
    bool eventFilter(QObject* obj, QEvent* event) override {
        if (!seen_ && event->type() == QEvent::Paint) {
            auto* widget = qobject_cast<QWidget*>(obj);
            if (widget && widget->window() == &window_) {
                seen_ = true;
                // The filter sees the event before the widget has painted, so the report is queued
                // to run once the current event is done.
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

    QMainWindow& window_;
    bool seen_ = false;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setCentralWidget(new QLabel(QStringLiteral("KVX208")));
    window.resize(1000, 650);
    // Installed before show(), so that the first paint cannot pass unseen; the window owns the
    // filter as its parent.
    app.installEventFilter(new FirstPaint(window));
    window.show();
    return app.exec();
}
