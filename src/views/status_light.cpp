/*
 * Shows a small round light as on, off or unknown and keeps its name for screen readers in step.
 * An empty state_ means unknown, and styled_ tells whether a look has been applied, so repeating a
 * state costs nothing. Changes of state, caption and language all end in update_accessible_name().
 */
#include "views/status_light.h"

#include <QAccessible>
#include <QEvent>

StatusLight::StatusLight(QWidget* parent) : QLabel(parent) {
    setFixedSize(16, 16);
    setAlignment(Qt::AlignCenter);
    setState(false);
}

void StatusLight::setState(bool state) {
    // styled_ is tested too, because before the first styling an equal state_ does not mean the
    // light looks that way.
    if (styled_ && state_ == state)
        return;
    // Takes away the "?" and the tooltip that set_unknown() may have left.
    setText(QString());
    setToolTip(QString());
    setStyleSheet(QStringLiteral("background-color: ") +
                  (state ? QStringLiteral("#00FF00") : QStringLiteral("gray")) +
                  QStringLiteral("; border-radius: 8px; border: 1px solid black;"));
    state_ = state;
    styled_ = true;
    update_accessible_name();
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
    update_accessible_name();
}

void StatusLight::set_caption(const QString& caption) {
    caption_ = caption;
    update_accessible_name();
}

void StatusLight::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        update_accessible_name();
}

void StatusLight::update_accessible_name() {
    const QString state = !state_ ? tr("未知") : *state_ ? tr("开") : tr("关");
    const QString text = caption_.isEmpty() ? state
                                            : tr("{light}：{state}")
                                                  .replace(QStringLiteral("{light}"), caption_)
                                                  .replace(QStringLiteral("{state}"), state);
    // An unchanged name stops here, so screen readers are not told of a change that did not
    // happen.
    if (text == accessibleName())
        return;
    setAccessibleName(text);
    if (QAccessible::isActive()) {
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
}
