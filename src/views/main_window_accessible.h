#pragma once

#include <QAccessibleWidget>

class QWidget;

// What assistive technology sees of the main window: its widgets as usual,
// and the "全部停止" bar too, which sits in the menu bar's corner where the
// menu bar's own interface, made of its menus, does not list it.
class MainWindowAccessible : public QAccessibleWidget {
public:
    explicit MainWindowAccessible(QWidget* window);

    // Makes QAccessible build this interface for the main window.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QWidget* corner() const;
};
