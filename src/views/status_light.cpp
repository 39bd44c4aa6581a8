#include "views/status_light.h"

StatusLight::StatusLight(QWidget* parent) : QLabel(parent) {
    setFixedSize(16, 16);
    setAlignment(Qt::AlignCenter);
    setState(false);
}

void StatusLight::setState(bool state) {
    if (styled_ && state_ == state)
        return;
    setText(QString());
    setToolTip(QString());
    setStyleSheet(QStringLiteral("background-color: ") +
                  (state ? QStringLiteral("#00FF00") : QStringLiteral("gray")) +
                  QStringLiteral("; border-radius: 8px; border: 1px solid black;"));
    state_ = state;
    styled_ = true;
}

void StatusLight::set_unknown() {
    if (styled_ && !state_)
        return;
    setText(QStringLiteral("?"));
    setToolTip(tr("未知"));
    setStyleSheet(QStringLiteral("background-color: transparent; border-radius: 8px; "
                                 "border: 1px dashed gray; color: gray; font-size: 10px; "
                                 "font-weight: bold;"));
    state_.reset();
    styled_ = true;
}
