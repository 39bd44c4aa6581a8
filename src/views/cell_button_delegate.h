#pragma once

#include <QPersistentModelIndex>
#include <QStyledItemDelegate>

class QAbstractItemView;
class QPushButton;
class QStyleOptionButton;

// Shows the cells whose `button_role` data is true as push buttons with
// their text, sized and painted as a QPushButton of that text would be in
// the view (style sheets included), disabled where the cell is. A click on
// one, or Space or Enter while it is the view's current cell, emits
// clicked(). They stay cells of the model, which assistive technology reads
// (Qt::AccessibleTextRole) where a widget placed in a cell is unknown to it.
class CellButtonDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Serves `view`, whose keys and mouse releases it watches.
    CellButtonDelegate(int button_role, QAbstractItemView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

signals:
    void clicked(const QModelIndex& index);

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool is_button(const QModelIndex& index) const;
    bool pressable(const QModelIndex& index) const;
    // What a QPushButton showing the cell's text in the cell's rect draws.
    void init_button(QStyleOptionButton* button, const QStyleOptionViewItem& option,
                     const QModelIndex& index) const;
    void release();

    int button_role_;
    QAbstractItemView* view_;
    // Never shown: the style, style sheet rules and font a button in the
    // view has, for painting and measuring the cells.
    QPushButton* model_button_;
    // The button held down by the mouse: drawn sunken while held.
    QPersistentModelIndex pressed_;
};
