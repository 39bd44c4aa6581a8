#pragma once

#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QTableWidget;

// The differences between a node and a parameter file, one row each: axis,
// parameter as the motor page names it, the node's value, the file's value.
// An empty list reads "no differences"; it is shown only after a read of the
// node succeeded.
class ParamCompareDialog : public QDialog {
    Q_OBJECT

public:
    explicit ParamCompareDialog(QWidget* parent = nullptr);

    // `heading` names the node and the file; each row holds four texts.
    void show_differences(const QString& heading, const QList<QStringList>& rows);

private:
    QLabel* heading_label = nullptr;
    QLabel* summary_label = nullptr;
    QTableWidget* table = nullptr;
};
