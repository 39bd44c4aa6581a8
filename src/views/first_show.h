#pragma once

#include <QObject>

#include <functional>

// Runs an action once, when a widget is first shown: work that only a shown
// page needs (sizes taken from its styled texts) stays out of the start-up.
// Asked for while the widget is shown already, it runs once control returns
// to the event loop, before the next paint.
class FirstShow : public QObject {
public:
    static void run(QWidget* widget, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    FirstShow(QWidget* widget, std::function<void()> action);

    std::function<void()> action_;
};
