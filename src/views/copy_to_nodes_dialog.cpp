/*
 * Lists the scanned nodes with a check box each, asks for the parameters to be copied to the
 * checked ones, and shows what came of each. The dialog writes nothing itself: the copy button
 * emits copy_requested_signal with the node addresses, and the results come back through
 * show_result() and, at the end, copy_finished(). In between, the running flag decides which
 * buttons work and whether closing also asks for a stop. Results find their row by the address
 * stored in the first column, not by row number or shown text.
 */
#include "views/copy_to_nodes_dialog.h"

#include "services/value_checks.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

CopyToNodesDialog::CopyToNodesDialog(const QString& source, const QList<KVX208_version>& stations,
                                     QWidget* parent)
    : QDialog(parent) {
    setObjectName(QStringLiteral("copy_to_nodes_dialog"));
    setWindowTitle(tr("复制到节点"));
    auto* layout = new QVBoxLayout(this);
    source_label = new QLabel(source);
    source_label->setObjectName(QStringLiteral("copy_source_label"));
    auto* hint = new QLabel(tr("勾选要写入的节点（上次扫描找到的），每个节点写入后读回比较。"));
    hint->setObjectName(QStringLiteral("copy_hint_label"));
    hint->setWordWrap(true);

    table = new QTableWidget(int(stations.size()), 2);
    table->setObjectName(QStringLiteral("copy_nodes_table"));
    table->setAccessibleName(windowTitle());
    table->setHorizontalHeaderLabels({tr("节点"), tr("结果")});
    table->verticalHeader()->hide();
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionMode(QAbstractItemView::NoSelection);
    table->horizontalHeader()->setStretchLastSection(true);
    for (int r = 0; r < stations.size(); ++r) {
        const KVX208_version& station = stations[r];
        // Without a number for the address, the address itself is shown, so the row still tells
        // which node it is.
        const std::optional<int> number = value_checks::node_number(station.node_id);
        // The product name goes in last, so a "{number}" inside it would be left as it is.
        auto* item =
            new QTableWidgetItem(tr("节点 {number}：{product}")
                                     .replace(QStringLiteral("{number}"),
                                              number ? QString::number(*number) : station.node_id)
                                     .replace(QStringLiteral("{product}"), station.product_name));
        // The address as the scan gave it: checked_nodes() hands it out and show_result() compares
        // with it, so the shown text can change freely.
        item->setData(Qt::UserRole, station.node_id);
        // Neither selectable nor editable: the check box is all the user can change in the row.
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
        table->setItem(r, 0, item);
        // Both cells of every row are filled here, which is why the other methods use item()
        // without a null check.
        table->setItem(r, 1, new QTableWidgetItem);
    }

    positions_box = new QCheckBox(tr("包括位置计数器"));
    positions_box->setObjectName(QStringLiteral("copy_positions_box"));
    positions_box->setChecked(false);

    start_button = new QPushButton(tr("复制"));
    start_button->setObjectName(QStringLiteral("copy_start_button"));
    stop_button = new QPushButton(tr("停止"));
    stop_button->setObjectName(QStringLiteral("copy_stop_button"));
    close_button = new QPushButton(tr("关闭"));
    close_button->setObjectName(QStringLiteral("copy_close_button"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(start_button);
    buttons->addWidget(stop_button);
    buttons->addWidget(close_button);

    layout->addWidget(source_label);
    layout->addWidget(hint);
    layout->addWidget(table);
    layout->addWidget(positions_box);
    layout->addLayout(buttons);

    connect(start_button, &QPushButton::clicked, this, [this] {
        // The list is taken once, at the click: boxes changed during the copy do not alter it.
        // With nothing checked the click does nothing.
        const QStringList nodes = checked_nodes();
        if (nodes.isEmpty())
            return;
        // Results of an earlier copy would read as results of this one, so the text goes from
        // every row, checked or not.
        for (int r = 0; r < table->rowCount(); ++r)
            table->item(r, 1)->setText(QString());
        // Set before the signal: a receiver that ends the copy within the emit calls
        // copy_finished(), and setting the flag afterwards would leave the dialog running for
        // good.
        set_running(true);
        emit copy_requested_signal(nodes, positions_box->isChecked());
    });
    connect(stop_button, &QPushButton::clicked, this, &CopyToNodesDialog::stop_requested_signal);
    connect(close_button, &QPushButton::clicked, this, &QDialog::reject);
    set_running(false);

    // Every row in view (a scan finds at most fifteen nodes); a long reason
    // wraps onto more lines of its row rather than being cut.
    table->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    // Measured in the fonts and margins the parent's style sheet gives.
    ensurePolished();
    // Room for a failure's reason in one line, mostly.
    table->setColumnWidth(1, qMax(table->fontMetrics().horizontalAdvance(tr("已写入，读回一致")),
                                  table->fontMetrics().averageCharWidth() * 40) +
                                 12);
    table->setCurrentItem(nullptr);
    // Last, as the size follows from the columns and row heights set above.
    adjustSize();
}

QStringList CopyToNodesDialog::checked_nodes() const {
    QStringList nodes;
    for (int r = 0; r < table->rowCount(); ++r) {
        const QTableWidgetItem* item = table->item(r, 0);
        if (item->checkState() == Qt::Checked)
            nodes << item->data(Qt::UserRole).toString();
    }
    return nodes;
}

// Every row with this address gets the result, as the loop goes on after a match; an address not
// in the table changes nothing.
void CopyToNodesDialog::show_result(const QString& node, int outcome, const QString& detail) {
    for (int r = 0; r < table->rowCount(); ++r) {
        if (table->item(r, 0)->data(Qt::UserRole).toString() != node)
            continue;
        const QString text = outcome_text(outcome, detail);
        QTableWidgetItem* item = table->item(r, 1);
        item->setText(text);
        item->setToolTip(text);
        // The outcome stays readable as a number beside its translated text.
        item->setData(Qt::UserRole, outcome);
    }
}

QString CopyToNodesDialog::outcome_text(int outcome, const QString& detail) {
    switch (Outcome(outcome)) {
    case Outcome::working:
        return tr("正在写入…");
    case Outcome::verified:
        return detail.isEmpty()
                   ? tr("已写入，读回一致")
                   : tr("已写入，读回一致（{note}）").replace(QStringLiteral("{note}"), detail);
    case Outcome::failed:
        return tr("失败：{why}").replace(QStringLiteral("{why}"), detail);
    case Outcome::stopped:
        return detail.isEmpty() ? tr("已停止")
                                : tr("已停止：{why}").replace(QStringLiteral("{why}"), detail);
    }
    // Reached only by a number that is no Outcome, such as 4, as working to stopped are 0 to 3:
    // the cell is then left blank.
    return QString();
}

// Results and check marks stay, so they can be read and the same nodes copied again.
void CopyToNodesDialog::copy_finished() {
    set_running(false);
}

void CopyToNodesDialog::set_running(bool now_running) {
    running = now_running;
    positions_box->setEnabled(!running);
    start_button->setEnabled(!running);
    stop_button->setEnabled(running);
}

void CopyToNodesDialog::done(int result) {
    // Closed while copying: the copy stops at its next exchange.
    if (running)
        emit stop_requested_signal();
    // QDialog's accept() and reject() end here, so the close button, Escape and the window's own
    // close all ask for the stop first. The flag stays set until copy_finished().
    QDialog::done(result);
}
