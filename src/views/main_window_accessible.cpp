/*
 * Adds the menu bar's top-right corner widget to the main window's accessible children, as one
 * extra child after the ordinary ones. install() registers a factory that QAccessible asks for an
 * interface per object. Counting, fetching and indexing each look the corner up afresh, so they
 * agree while it comes or goes.
 */
#include "views/main_window_accessible.h"

#include <QMenuBar>
#include <QMainWindow>

namespace {

QAccessibleInterface* factory(const QString& class_name, QObject* object) {
    // Null leaves the object to other factories; the widget check makes the cast below valid.
    if (class_name != QLatin1StringView("MainWindowApp") || !object || !object->isWidgetType())
        return nullptr;
    return new MainWindowAccessible(static_cast<QWidget*>(object));
}

} // namespace

MainWindowAccessible::MainWindowAccessible(QWidget* window)
    : QAccessibleWidget(window, QAccessible::Window) {}

void MainWindowAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

QWidget* MainWindowAccessible::corner() const {
    const auto* window = static_cast<QMainWindow*>(widget());
    QMenuBar* bar = window->menuWidget() ? qobject_cast<QMenuBar*>(window->menuWidget()) : nullptr;
    return bar ? bar->cornerWidget(Qt::TopRightCorner) : nullptr;
}

int MainWindowAccessible::childCount() const {
    return QAccessibleWidget::childCount() + (corner() ? 1 : 0);
}

QAccessibleInterface* MainWindowAccessible::child(int index) const {
    const int own = QAccessibleWidget::childCount();
    if (index < own)
        return QAccessibleWidget::child(index);
    // With 5 ordinary children, index 5 is the corner.
    if (index == own && corner())
        return QAccessible::queryAccessibleInterface(corner());
    return nullptr;
}

int MainWindowAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (child && corner() && child->object() == corner())
        return QAccessibleWidget::childCount();
    return QAccessibleWidget::indexOfChild(child);
}
