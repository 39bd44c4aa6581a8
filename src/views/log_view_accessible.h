#pragma once

#include <QAccessibleWidget>
#include <QHash>

class LogView;

// What assistive technology sees of the communication log: a list whose
// items are the rows shown (after the view's own widgets, the find bar and
// the scroll bars). An item exists only once it is asked for, so a log of
// millions of lines costs nothing until a reader walks it; at most a few
// thousand items are kept, then they are made again on demand.
class LogViewAccessible : public QAccessibleWidget {
public:
    explicit LogViewAccessible(LogView* view);
    ~LogViewAccessible() override;

    // Makes QAccessible build this interface for every LogView.
    static void install();

    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    LogView* view() const;
    int widget_children() const;
    void forget_items() const;

    mutable QHash<qsizetype, QAccessible::Id> items_;
};
