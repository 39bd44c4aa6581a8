#include "views/first_show.h"

#include <QEvent>
#include <QWidget>

void FirstShow::run(QWidget* widget, std::function<void()> action) {
    widget->installEventFilter(new FirstShow(widget, std::move(action)));
}

FirstShow::FirstShow(QWidget* widget, std::function<void()> action)
    : QObject(widget), action_(std::move(action)) {}

bool FirstShow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parent() && event->type() == QEvent::Show) {
        watched->removeEventFilter(this);
        // The layout is settled before the first paint, so the page shows
        // at its fitted sizes at once.
        action_();
        deleteLater();
    }
    return false;
}
