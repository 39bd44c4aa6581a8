#include "views/center_window.h"

#include <QScreen>
#include <QWidget>

void center_window(QWidget* window) {
    QScreen* screen = window->screen();
    if (!screen)
        return;
    // Relative to where the window stands, so it is centred from any position.
    const QPoint shift = screen->geometry().center() - window->frameGeometry().center();
    window->move(window->pos() + shift);
}
