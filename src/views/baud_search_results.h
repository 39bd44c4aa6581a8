#pragma once

#include "model/version.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>

// The nodes an all-baud search found, a row each: station, product, the rate
// it answered at, and in the last column what can be done about that rate.
// There a node at another rate offers "改为当前波特率" as a button (painted
// by CellButtonDelegate, see button_role); otherwise the column says how
// things stand ("当前波特率", or how a move went). Assistive technology reads
// the button's cell with the node it moves, so each row's is told apart.
class BaudSearchResults : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { station_column, product_column, rate_column, action_column, column_count };
    // True on a cell shown as a button; the button is pressable while the
    // cell is enabled (flags()).
    static constexpr int button_role = Qt::UserRole + 1;

    // What the last column of a row shows.
    enum class Action {
        at_own_rate, // "当前波特率"
        move,        // the button
        moving,      // "正在修改…"
        failed,      // "修改失败", the reason in the tool tip
        no_answer,   // "修改后无应答"
    };

    struct Row {
        KVX208_version version;
        int rate = 0;
        Action action = Action::move;
        QString failure;
    };

    explicit BaudSearchResults(QObject* parent = nullptr);

    void clear();
    // Appends a node found at `rate`; `own_rate`: the user's rate, when known.
    void add(const KVX208_version& version, int rate, bool own_rate);
    const Row& row(int row) const { return rows_[row]; }
    qsizetype size() const { return rows_.size(); }
    void set_action(int row, Action action, const QString& failure = QString());
    // The node now answers at `rate`, the user's.
    void set_moved(int row, const KVX208_version& version, int rate);
    // Whether the buttons can be pressed now.
    void set_moves_enabled(bool enabled);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    QString station_text(const Row& row) const;
    QString action_text(const Row& row) const;
    void changed(int row, int first_column, int last_column);

    QList<Row> rows_;
    bool moves_enabled_ = false;
};
