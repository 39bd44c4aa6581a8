/*
 * Keeps the offline program as a vector of small rows and serves them to views as text, editor
 * values and flags. A row stores catalogue positions, and option_entry() turns them back into the
 * catalogue entry on which text, editability and captures depend. Both setData() and
 * append_steps() choose a command and option through set_choice(), which resets the row's data and
 * fixes its range maximum. Changes to the number or order of rows run between the begin and end
 * calls of QAbstractItemModel, so that views stay in step with rows_. capture() copies the rows
 * into records that later edits cannot alter.
 */
#include "views/program_table_model.h"

#include <QCoreApplication>

namespace {

// Texts go through translation in the offline page's context: the table is
// part of that page.

bool valid_axis(int axis) {
    // Callers store -1 for an axis that fails this, and test before narrowing to qint8: 300 would
    // otherwise wrap to 44.
    return axis >= 0 && axis <= 3;
}

} // namespace

ProgramTableModel::ProgramTableModel(const OfflineConfig& config, QObject* parent)
    : QAbstractTableModel(parent), config_(config) {}

int ProgramTableModel::rowCount(const QModelIndex& parent) const {
    // A table's cells have no children, so a valid parent must give 0.
    return parent.isValid() ? 0 : int(rows_.size());
}

int ProgramTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : column_count;
}

QString ProgramTableModel::axis_name(int axis) {
    switch (axis) {
    case 0:
        return QCoreApplication::translate("OfflineProgramWindow", "轴1");
    case 1:
        return QCoreApplication::translate("OfflineProgramWindow", "轴2");
    case 2:
        return QCoreApplication::translate("OfflineProgramWindow", "轴3");
    case 3:
        return QCoreApplication::translate("OfflineProgramWindow", "轴4");
    default:
        return {};
    }
}

// Returns a pointer into config_, or null for a row without a command or whose command has no
// options (option -1). Every reader of option data has to handle the null.
const OfflineOption* ProgramTableModel::option_entry(const Row& row) const {
    if (row.command < 0 || row.command >= config_.subcommands.size())
        return nullptr;
    const QList<OfflineOption>& options = config_.subcommands[row.command].offline_options;
    return row.option >= 0 && row.option < options.size() ? &options[row.option] : nullptr;
}

// `spoken`: for a screen reader, which reads "轴1+轴3" less well than a list.
QString ProgramTableModel::data_text(const Row& row, bool spoken) const {
    const OfflineOption* option = option_entry(row);
    if (!option)
        return {};
    switch (option->value_type) {
    case 0:
        return row.text;
    case 1:
        return axis_name(row.axis);
    // Bit k stands for axis k: axes 5 (binary 0101) gives "轴1+轴3", or "轴1, 轴3" when spoken. No
    // bits set gives an empty text.
    case 2: {
        QStringList names;
        for (int k = 0; k < 4; ++k)
            if ((row.axes >> k) & 1)
                names << axis_name(k);
        return names.join(spoken ? QStringLiteral(", ") : QStringLiteral("+"));
    }
    case 3:
        return QStringList{axis_name(row.axis), row.text}.join(spoken ? QStringLiteral(", ")
                                                                      : QStringLiteral(" "));
    default:
        return {};
    }
}

QVariant ProgramTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return {};
    const Row& row = rows_[size_t(index.row())];
    const OfflineOption* option = option_entry(row);
    const bool text_role = role == Qt::DisplayRole || role == Qt::AccessibleTextRole;
    switch (index.column()) {
    case number_column:
        return text_role ? QVariant(QString::number(index.row())) : QVariant();
    case command_column:
        if (row.command < 0)
            return {};
        if (text_role || role == Qt::ToolTipRole)
            return config_.subcommands[row.command].command_name;
        // The edit role gives the catalogue position, not the name; setData() takes the same
        // number back.
        return role == Qt::EditRole ? QVariant(int(row.command)) : QVariant();
    case option_column:
        if (!option)
            return {};
        if (text_role || role == Qt::ToolTipRole)
            return option->name;
        return role == Qt::EditRole ? QVariant(int(row.option)) : QVariant();
    case data_column:
        switch (role) {
        case Qt::DisplayRole:
            return data_text(row, false);
        case Qt::AccessibleTextRole:
            return data_text(row, true);
        // A missing option and a type outside 0 to 3 both read as -1, which flags() takes to mean
        // that the cell cannot be edited.
        case value_type_role:
            return option && option->value_type >= 0 && option->value_type <= 3 ? option->value_type
                                                                                : -1;
        case entry_text_role:
            return row.text;
        case axis_role:
            return int(row.axis);
        case axis_set_role:
            return int(row.axes);
        default:
            return {};
        }
    case range_column:
        if (!option || !text_role)
            return {};
        // The upper end comes from the row, since option->max may be -1, which is not a number to
        // show. A min of 1 and a range_max of 12 read "1-12".
        return QStringLiteral("%1-%2").arg(option->min).arg(row.range_max);
    case description_column:
        if (!option || !(text_role || role == Qt::ToolTipRole))
            return {};
        return option->description;
    default:
        return {};
    }
}

QVariant ProgramTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    // Counts from 0, like the number column.
    if (orientation == Qt::Vertical)
        return QString::number(section);
    switch (section) {
    case number_column:
        return QCoreApplication::translate("OfflineProgramWindow", "序号");
    case command_column:
        return QCoreApplication::translate("OfflineProgramWindow", "命令");
    case option_column:
        return QCoreApplication::translate("OfflineProgramWindow", "选项");
    case data_column:
        return QCoreApplication::translate("OfflineProgramWindow", "数据");
    case range_column:
        return QCoreApplication::translate("OfflineProgramWindow", "数据范围");
    case description_column:
        return QCoreApplication::translate("OfflineProgramWindow", "说明");
    default:
        return {};
    }
}

Qt::ItemFlags ProgramTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    switch (index.column()) {
    case command_column:
    case option_column:
        return base | Qt::ItemIsEditable;
    case data_column:
        // Whether this cell can be edited changes with the row's option, so a new command or
        // option must also signal the data column; emit_row_changed() covers it.
        return data(index, value_type_role).toInt() >= 0 ? base | Qt::ItemIsEditable : base;
    default:
        return base;
    }
}

// Emits nothing, because the row may not be in the table yet: append_steps() fills a row before
// pushing it, while setData() signals the change itself.
void ProgramTableModel::set_choice(Row& row, int command, int option, std::optional<int> value,
                                   int row_count) const {
    row.command = qint16(command);
    row.option = qint16(option);
    // Everything is reset before the type is looked at, so nothing of the former option remains in
    // a field the new type does not use. Without an option the row stays this way, with range_max
    // 0.
    row.text.clear();
    row.axis = -1;
    row.axes = 0;
    row.range_max = 0;
    const OfflineOption* entry = option_entry(row);
    if (!entry)
        return;
    // A step's value and the catalogue default are packed the same way, so one switch unpacks
    // both.
    const int v = value.value_or(entry->default_value);
    switch (entry->value_type) {
    case 0:
        row.text = QString::number(v);
        break;
    case 1:
        row.axis = qint8(valid_axis(v) ? v : -1);
        break;
    case 2:
        // Only the low four bits name axes: 21 (binary 10101) is stored as 5, boxes 0 and 2.
        row.axes = quint8(v & 15);
        break;
    case 3:
        // Type 3 packs the axis above the low byte: 517 is 2 * 256 + 5, so axis 2 and the text
        // "5". 1029 would be axis 4, which is stored as -1, still with the text "5".
        row.axis = qint8(valid_axis(v >> 8) ? v >> 8 : -1);
        row.text = QString::number(v & 255);
        break;
    default:
        break;
    }
    // The row count stands in for "as many steps as the program has" at the
    // moment the option is set; the text is not refreshed later.
    row.range_max = entry->max == -1 ? row_count : entry->max;
}

// Runs through to the last column because data, range and description all follow from the option.
void ProgramTableModel::emit_row_changed(int row, int first_column) {
    emit dataChanged(index(row, first_column), index(row, description_column));
}

bool ProgramTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= int(rows_.size()))
        return false;
    Row& row = rows_[size_t(index.row())];
    switch (index.column()) {
    case command_column: {
        const int command = value.toInt();
        if (role != Qt::EditRole || command < 0 || command >= config_.subcommands.size())
            return false;
        // Choosing the command shown already changes nothing.
        if (command == row.command)
            return true;
        // A command without options gets -1, which leaves its option, data, range and description
        // cells empty.
        const int option = config_.subcommands[command].offline_options.isEmpty() ? -1 : 0;
        // The row is already in the table, so rowCount() includes it; append_steps() has to add 1
        // instead.
        set_choice(row, command, option, std::nullopt, rowCount());
        emit_row_changed(index.row(), command_column);
        return true;
    }
    case option_column: {
        const int option = value.toInt();
        if (role != Qt::EditRole || row.command < 0 || option < 0 ||
            option >= config_.subcommands[row.command].offline_options.size())
            return false;
        // Returning here keeps the data the user entered: set_choice() would put the option's
        // default back.
        if (option == row.option)
            return true;
        set_choice(row, row.command, option, std::nullopt, rowCount());
        emit_row_changed(index.row(), option_column);
        return true;
    }
    case data_column:
        switch (role) {
        case entry_text_role:
            // In this column an unchanged value reports success without a signal, so views do not
            // repaint for nothing.
            if (row.text == value.toString())
                return true;
            row.text = value.toString();
            break;
        case axis_role:
            if (row.axis == value.toInt())
                return true;
            row.axis = qint8(valid_axis(value.toInt()) ? value.toInt() : -1);
            break;
        case axis_set_role:
            // Compared after masking, as it is stored, so bits above the fourth do not count as a
            // change.
            if (row.axes == (value.toInt() & 15))
                return true;
            row.axes = quint8(value.toInt() & 15);
            break;
        default:
            return false;
        }
        // No other column is built from the data value, so signalling this one cell is enough.
        emit dataChanged(index, index);
        return true;
    default:
        return false;
    }
}

void ProgramTableModel::append_steps(const std::vector<Step>& steps) {
    // With no steps the last row below would come before the first, which beginInsertRows() does
    // not accept.
    if (steps.empty())
        return;
    const int first = int(rows_.size());
    // The last row is inclusive: 3 steps added to 10 rows announce rows 10 to 12.
    beginInsertRows({}, first, first + int(steps.size()) - 1);
    rows_.reserve(rows_.size() + steps.size());
    for (const Step& step : steps) {
        Row row;
        // The row is not pushed yet, hence the + 1: after 10 rows the first new one counts 11, the
        // next 12. The count shows only where the option's max is -1. The step's positions are
        // stored unchecked, and data() subscripts the catalogue with the command, so callers must
        // pass valid ones.
        set_choice(row, step.command, step.option, step.value, int(rows_.size()) + 1);
        rows_.push_back(std::move(row));
    }
    endInsertRows();
}

void ProgramTableModel::remove_step(int row) {
    if (row < 0 || row >= int(rows_.size()))
        return;
    // Later rows move up and their numbers drop by one, but no dataChanged goes out for them here;
    // renumber() sends it.
    beginRemoveRows({}, row, row);
    rows_.erase(rows_.begin() + row);
    endRemoveRows();
}

void ProgramTableModel::swap_steps(int first, int second) {
    if (first > second)
        std::swap(first, second);
    // Pairs that are not neighbours or lie outside the table are ignored, whichever order they
    // came in.
    if (first < 0 || second != first + 1 || second >= int(rows_.size()))
        return;
    // Moving the upper row below the lower one is the swap.
    beginMoveRows({}, first, first, {}, second + 1);
    // The destination announced above is counted before the move, hence second + 1: for rows 2 and
    // 3 it is 4. Passing 3 would mean "in front of row 3", where row 2 already is, and Qt refuses
    // such a move.
    std::swap(rows_[size_t(first)], rows_[size_t(second)]);
    endMoveRows();
}

void ProgramTableModel::clear() {
    // A reset also invalidates the persistent indexes views hold, so none is left pointing at a
    // dropped row.
    beginResetModel();
    // clear() would keep the capacity: a 1,000-step program's worth.
    std::vector<Row>().swap(rows_);
    endResetModel();
}

void ProgramTableModel::renumber() {
    // An empty table has no last row to build an index from.
    if (!rows_.empty())
        emit dataChanged(index(0, number_column), index(int(rows_.size()) - 1, number_column),
                         {Qt::DisplayRole, Qt::AccessibleTextRole});
}

// A row outside the table and a row without a command both give -1.
int ProgramTableModel::command_of(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].command : -1;
}

int ProgramTableModel::option_of(int row) const {
    return row >= 0 && row < int(rows_.size()) ? rows_[size_t(row)].option : -1;
}

QList<ProgramRowCapture> ProgramTableModel::capture() const {
    QList<ProgramRowCapture> captures;
    captures.reserve(qsizetype(rows_.size()));
    for (const Row& row : rows_) {
        ProgramRowCapture capture;
        // By the names shown, as the user reads the row.
        if (row.command >= 0) {
            // The entry captured is the one the lookup returns for the shown name; if names
            // repeat, it need not be the one at the row's own position.
            const SubCommand& shown = config_.subcommands[row.command];
            if (const SubCommand* command =
                    get_subcommand_by_command_name(config_, shown.command_name)) {
                capture.command = *command;
                if (const OfflineOption* option = option_entry(row))
                    if (const OfflineOption* named =
                            get_offline_option_by_name(*command, option->name))
                        capture.option = *named;
            }
        }
        // The editor's content follows the row's own option, whether or not the lookups by name
        // above found anything.
        const OfflineOption* option = option_entry(row);
        const int type = option ? option->value_type : -1;
        if (type >= 0 && type <= 3) {
            capture.editor_type = type;
            // Only the fields the type uses are filled: type 2 leaves text empty and index -1,
            // type 0 leaves index and checked at their defaults.
            if (type == 0 || type == 3)
                capture.text = row.text;
            if (type == 1 || type == 3)
                capture.index = row.axis;
            if (type == 2)
                for (int k = 0; k < 4; ++k)
                    capture.checked[size_t(k)] = (row.axes >> k) & 1;
        }
        // Rows without a command are appended too, so capture i is row i.
        captures.append(capture);
    }
    return captures;
}
