/*
 * Holds the found nodes in rows_ and presents them to a view as a flat table that cannot be edited
 * in place. Each writer changes rows_ or moves_enabled_ and emits the matching model signal, after
 * which an attached view reads again through data() and flags(). A row's action decides the text,
 * tool tip and button of its last column, while moves_enabled_ applies to the buttons of the whole
 * table. Rows are only appended or cleared together, so a row number stays good until clear().
 */
#include "views/baud_search_results.h"

#include "services/value_checks.h"

BaudSearchResults::BaudSearchResults(QObject* parent) : QAbstractTableModel(parent) {}

void BaudSearchResults::clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

// The size before the append is the new row's number: with two rows present, row 2 is announced as
// both first and last. The rate is not compared with anything here; own_rate alone decides between
// a plain text and a button.
void BaudSearchResults::add(const KVX208_version& version, int rate, bool own_rate) {
    const int row = int(rows_.size());
    beginInsertRows(QModelIndex(), row, row);
    rows_.append({version, rate, own_rate ? Action::at_own_rate : Action::move, QString()});
    endInsertRows();
}

// A call without a failure empties the stored one, so an old reason does not outlive the state it
// belonged to.
void BaudSearchResults::set_action(int row, Action action, const QString& failure) {
    if (row < 0 || row >= rows_.size())
        return;
    rows_[row].action = action;
    rows_[row].failure = failure;
    changed(row, action_column, action_column);
}

void BaudSearchResults::set_moved(int row, const KVX208_version& version, int rate) {
    if (row < 0 || row >= rows_.size())
        return;
    // Replaces the whole row, any earlier failure included, hence the signal for all its columns.
    rows_[row] = {version, rate, Action::at_own_rate, QString()};
    changed(row, station_column, action_column);
}

void BaudSearchResults::set_moves_enabled(bool enabled) {
    if (enabled == moves_enabled_)
        return;
    moves_enabled_ = enabled;
    // Without rows the last index would be row -1, so nothing is signalled.
    if (!rows_.isEmpty())
        emit dataChanged(index(0, action_column), index(int(rows_.size()) - 1, action_column));
}

void BaudSearchResults::changed(int row, int first_column, int last_column) {
    emit dataChanged(index(row, first_column), index(row, last_column));
}

int BaudSearchResults::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : int(rows_.size());
}

int BaudSearchResults::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QString BaudSearchResults::station_text(const Row& row) const {
    // A node id that yields no number shows as 0.
    return QString::number(value_checks::node_number(row.version.node_id).value_or(0));
}

QString BaudSearchResults::action_text(const Row& row) const {
    switch (row.action) {
    case Action::at_own_rate:
        return tr("当前波特率");
    case Action::move:
        return tr("改为当前波特率");
    case Action::moving:
        return tr("正在修改…");
    case Action::failed:
        return tr("修改失败");
    case Action::no_answer:
        // The rate was sent; the node says nothing at the new one.
        return tr("修改后无应答");
    }
    return QString();
}

QVariant BaudSearchResults::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rows_.size())
        return QVariant();
    const Row& row = rows_[index.row()];
    const bool action = index.column() == action_column;
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case station_column:
            return station_text(row);
        case product_column:
            return row.version.product_name;
        case rate_column:
            return QString::number(row.rate);
        case action_column:
            return action_text(row);
        default:
            return QVariant();
        }
    case Qt::TextAlignmentRole:
        return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole:
        return action && row.action == Action::failed ? row.failure : QVariant();
    case Qt::AccessibleTextRole:
        // The button of each row says which node it moves.
        if (action && row.action == Action::move)
            return tr("{action}：站点 {station}，{rate} 波特")
                .replace(QStringLiteral("{action}"), action_text(row))
                .replace(QStringLiteral("{station}"), station_text(row))
                .replace(QStringLiteral("{rate}"), QString::number(row.rate));
        return QVariant();
    // Does not depend on moves_enabled_: a button that has to wait is still drawn as one, only
    // disabled.
    case button_role:
        return action && row.action == Action::move;
    default:
        return QVariant();
    }
}

QVariant BaudSearchResults::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case station_column:
        return tr("站点");
    case product_column:
        return tr("产品");
    case rate_column:
        return tr("波特率");
    case action_column:
        return tr("操作");
    default:
        return QVariant();
    }
}

// Without ItemIsEnabled, CellButtonDelegate::pressable() turns down mouse and keys alike.
Qt::ItemFlags BaudSearchResults::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    // A button waits while a search or a move holds the line.
    if (index.data(button_role).toBool() && !moves_enabled_)
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}
