#pragma once

// Typing into the communication log's find bar as a user does, a character
// every `interval`, and how long the user-interface thread went without
// handling events meanwhile: from the first character until the outcome of
// the search for the whole text is shown.

#include "bench_report.h"
#include "views/log_view.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTimer>

namespace bench {

struct TypingGap {
    double wall_ms = 0;      // longest time between two heartbeats
    double busy_ms = 0;      // most CPU this thread used between two heartbeats
    double to_result_ms = 0; // from the last character to the outcome shown
    bool found = false;
};

inline TypingGap type_into_find_bar(LogView* view, const QString& text,
                                    std::chrono::milliseconds interval) {
    view->open_find_bar();
    auto* field = view->findChild<QLineEdit*>(QStringLiteral("log_find_field"));
    field->clear();
    QCoreApplication::processEvents();

    struct Beat {
        Clock::time_point at;
        double cpu_ms;
    };
    std::vector<Beat> beats;
    QTimer heartbeat;
    heartbeat.setTimerType(Qt::PreciseTimer);
    heartbeat.setInterval(5);
    QObject::connect(&heartbeat, &QTimer::timeout,
                     [&beats] { beats.push_back({Clock::now(), thread_cpu_ms()}); });

    TypingGap gap;
    qsizetype typed = 0;
    bool done = false;
    Clock::time_point last_typed;
    const QMetaObject::Connection outcome =
        QObject::connect(view, &LogView::find_done_signal, [&](bool found) {
            if (typed < text.size())
                return;
            gap.found = found;
            gap.to_result_ms = ms_between(last_typed, Clock::now());
            done = true;
        });
    QTimer typist;
    typist.setTimerType(Qt::PreciseTimer);
    typist.setInterval(int(interval.count()));
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (typed >= text.size()) {
            typist.stop();
            return;
        }
        // As an input method commits it: any character, Chinese included.
        QInputMethodEvent event;
        event.setCommitString(text.mid(typed, 1));
        ++typed;
        last_typed = Clock::now();
        QApplication::sendEvent(field, &event);
    });
    beats.push_back({Clock::now(), thread_cpu_ms()});
    heartbeat.start();
    typist.start();
    while (!done)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    heartbeat.stop();
    beats.push_back({Clock::now(), thread_cpu_ms()});
    QObject::disconnect(outcome);
    for (std::size_t k = 1; k < beats.size(); ++k) {
        gap.wall_ms = std::max(gap.wall_ms, ms_between(beats[k - 1].at, beats[k].at));
        gap.busy_ms = std::max(gap.busy_ms, beats[k].cpu_ms - beats[k - 1].cpu_ms);
    }
    view->close_find_bar();
    return gap;
}

} // namespace bench
