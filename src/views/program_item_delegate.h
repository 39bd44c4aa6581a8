#pragma once

#include <QStyledItemDelegate>

class QComboBox;

// The editors of the program table, made only while a cell is edited: the
// command and option drop-downs, and the data editor of the row's option.
// Every change in an editor goes to the model at once, so what the user sees
// is what an operation captures, editor open or not.
class ProgramItemDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

    // A data editor of `value_type` showing `value`; null for a type outside
    // 0 to 3.
    static QWidget* get_table_item_by_value_type(int value_type, int value);

private:
    // Sends the editor's content to the model whenever the user changes it.
    void commit_on_change(QWidget* editor) const;
};
