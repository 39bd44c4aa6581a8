#include "views/status_light.h"

StatusLight::StatusLight(QWidget* parent) : QLabel(parent) {
    setFixedSize(16, 16);
    setState(false);
}

void StatusLight::setState(bool state) {
    if (state_ == state)
        return;
    setStyleSheet(QStringLiteral("background-color: ") +
                  (state ? QStringLiteral("#00FF00") : QStringLiteral("gray")) +
                  QStringLiteral("; border-radius: 8px; border: 1px solid black;"));
    state_ = state;
}
