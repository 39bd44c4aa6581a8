#include "views/first_show.h"

#include <QEvent>
#include <QWidget>

void FirstShow::run(QWidget* widget, std::function<void()> action) {
    if (widget->isVisible()) {
        // Built from its own show (a page built on demand): the show has
        // passed. Queued, the action runs once the build is whole, still
        // ahead of the paint, which Qt posts at a lower priority.
        QMetaObject::invokeMethod(widget, std::move(action), Qt::QueuedConnection);
        return;
    }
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
