/*
 * Presents a LogView to QAccessible as a list whose rows become child items on request. Once
 * install() has registered the factory, a query for a LogView builds a LogViewAccessible, whose
 * child indexes run through the view's own widgets first and then the rows shown. Row items hold
 * just a view pointer and a row number and ask the view for text, place and state at each call, so
 * they follow scrolling and filtering without being rebuilt. QAccessible's registry holds the
 * items; the list keeps their ids by row to reuse and delete them.
 */
#include "views/log_view_accessible.h"

#include "views/log_view.h"

#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace {

// Items kept before they are all let go and made again as asked.
constexpr qsizetype max_items = 4096;

// One row of the log as a list item: its text as shown, its place on screen.
class LogRowAccessible : public QAccessibleInterface {
public:
    LogRowAccessible(LogView* view, qsizetype row) : view_(view), row_(row) {}

    qsizetype row() const { return row_; }
    const LogView* view() const { return view_.data(); }

    // A row is a position, not a fixed line: hiding polls or clearing the log can leave an item
    // past the end, and it turns valid again once enough rows are back.
    bool isValid() const override { return view_ && row_ < view_->row_count(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override {
        return view_ ? view_->window()->windowHandle() : nullptr;
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return view_ ? QAccessible::queryAccessibleInterface(view_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (!isValid() || (t != QAccessible::Name && t != QAccessible::Value))
            return QString();
        return view_->row_text(row_);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!isValid())
            return QRect();
        const QRect r = view_->row_rect(row_);
        // row_rect() is in the viewport's coordinates, so the viewport has to do the mapping, not
        // the view around it.
        return QRect(view_->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        s.selectable = true;
        // A row scrolled out of sight stays a valid item and is merely marked; isValid() goes
        // first so that row_rect() is not asked about a row that is gone.
        if (!isValid() || !view_->viewport()->rect().intersects(view_->row_rect(row_))) {
            s.invisible = true;
            s.offscreen = true;
        }
        return s;
    }

private:
    QPointer<LogView> view_;
    qsizetype row_;
};

QAccessibleInterface* factory(const QString& class_name, QObject* object) {
    if (class_name == QLatin1StringView("LogView") && object && object->isWidgetType())
        return new LogViewAccessible(static_cast<LogView*>(object));
    return nullptr;
}

} // namespace

LogViewAccessible::LogViewAccessible(LogView* view) : QAccessibleWidget(view, QAccessible::List) {}

LogViewAccessible::~LogViewAccessible() {
    forget_items();
}

void LogViewAccessible::install() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    Q_UNUSED(installed);
}

LogView* LogViewAccessible::view() const {
    return static_cast<LogView*>(widget());
}

int LogViewAccessible::widget_children() const {
    return QAccessibleWidget::childCount();
}

int LogViewAccessible::childCount() const {
    return widget_children() + int(view()->row_count());
}

QAccessibleInterface* LogViewAccessible::child(int index) const {
    const int widgets = widget_children();
    if (index < widgets)
        return index < 0 ? nullptr : QAccessibleWidget::child(index);
    // With 3 widgets, index 5 is row 2.
    const qsizetype row = index - widgets;
    if (row >= view()->row_count())
        return nullptr;
    if (const auto found = items_.constFind(row); found != items_.constEnd()) {
        // An id may outlive its interface; a new item then takes its place in the hash.
        if (QAccessibleInterface* item = QAccessible::accessibleInterface(*found))
            return item;
    }
    // Must come before the new item is registered, or that item would be deleted with the old ones
    // and the caller handed a dead pointer.
    if (items_.size() >= max_items)
        forget_items();
    auto* item = new LogRowAccessible(view(), row);
    items_.insert(row, QAccessible::registerAccessibleInterface(item));
    return item;
}

int LogViewAccessible::indexOfChild(const QAccessibleInterface* child) const {
    if (const auto* item = dynamic_cast<const LogRowAccessible*>(child)) {
        // Another log's row is no child of this one.
        return item->view() == view() && item->isValid() ? widget_children() + int(item->row())
                                                         : -1;
    }
    return QAccessibleWidget::indexOfChild(child);
}

void LogViewAccessible::forget_items() const {
    for (const QAccessible::Id id : std::as_const(items_)) {
        if (QAccessible::accessibleInterface(id))
            QAccessible::deleteAccessibleInterface(id);
    }
    items_.clear();
}
