/*
 * Shows a list of differences as a read-only table under a heading and a count. The constructor
 * builds the empty widgets once; show_differences then fills them and may be called again on the
 * same dialog, so it resets what an earlier list left behind. Filling comes before measuring, and
 * measuring before the final resize.
 */
#include "views/param_compare_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Rows shown before the table scrolls: the dialog must fit the smallest window.
constexpr int max_visible_rows = 12;

} // namespace

ParamCompareDialog::ParamCompareDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("param_compare_dialog"));
    setWindowTitle(tr("与文件比较"));
    // The layout is installed on the dialog, so each widget added to it below becomes the dialog's
    // child and is deleted with it.
    auto* layout = new QVBoxLayout(this);
    heading_label = new QLabel;
    heading_label->setObjectName(QStringLiteral("param_compare_heading"));
    summary_label = new QLabel;
    summary_label->setObjectName(QStringLiteral("param_compare_summary"));
    table = new QTableWidget(0, 4);
    table->setObjectName(QStringLiteral("param_compare_table"));
    table->setAccessibleName(windowTitle());
    table->setHorizontalHeaderLabels({tr("轴"), tr("参数"), tr("节点的值"), tr("文件的值")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    auto* note = new QLabel(tr("重试次数和全局参数不能从节点读出，不做比较。"));
    note->setObjectName(QStringLiteral("param_compare_note"));
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    buttons->button(QDialogButtonBox::Close)->setText(tr("关闭"));
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(heading_label);
    layout->addWidget(summary_label);
    layout->addWidget(table);
    layout->addWidget(note);
    layout->addWidget(buttons);
}

void ParamCompareDialog::show_differences(const QString& heading, const QList<QStringList>& rows) {
    heading_label->setText(heading);
    summary_label->setText(
        rows.isEmpty() ? tr("没有差别。")
                       : tr("{count} 处差别。")
                             .replace(QStringLiteral("{count}"), QString::number(rows.size())));
    table->setRowCount(int(rows.size()));
    for (int r = 0; r < rows.size(); ++r) {
        for (int c = 0; c < 4; ++c) {
            // value(c) gives an empty text for a row with fewer than four entries, where an index
            // would go out of bounds. The table owns the item and deletes the one it replaces.
            auto* item = new QTableWidgetItem(rows[r].value(c));
            if (c >= 2)
                item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            table->setItem(r, c, item);
        }
    }
    table->setVisible(!rows.isEmpty());
    // The table's natural size: every column whole, up to a dozen rows.
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Twelve rows still show whole; the thirteenth brings the scroll bar and the height cap below.
    const bool long_list = rows.size() > max_visible_rows;
    table->setVerticalScrollBarPolicy(long_list ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // Measured in the fonts and margins the parent's style sheet gives.
    ensurePolished();
    table->resizeColumnsToContents();
    table->resizeRowsToContents();
    // Lifts the cap a long list may have set on an earlier call.
    table->setMaximumHeight(QWIDGETSIZE_MAX);
    // With a frame of 1, a header of 25 and rows of 24 pixels the cap is 2 + 25 + 288 = 315. Row 0
    // exists here, since a long list has at least 13 rows.
    if (long_list)
        table->setMaximumHeight(table->frameWidth() * 2 +
                                table->horizontalHeader()->sizeHint().height() +
                                max_visible_rows * table->rowHeight(0));
    adjustSize();
}
