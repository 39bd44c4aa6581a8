#include "views/center_window.h"

#include <QScreen>
#include <QWidget>

void center_window(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen)
        return;
    const QPoint offset = screen->geometry().center() - window->frameGeometry().center();
    window->move(offset);
}
